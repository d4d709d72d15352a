#pragma once
// A child process held by its parent, through ptrace, as it enters a system call, so that
// a test can act at that very point of the child's work and then let it go on. The child
// asks to be traced where the calls to watch begin.
#include <sys/types.h>

#include <string>
#include <vector>

// In the child: stops until its parent traces it. Empty once traced; otherwise why it
// cannot be (a seccomp filter, an emulator without ptrace).
std::string AwaitTracer();

// In the parent, for a child stopped in AwaitTracer: runs it until it enters one of the
// system calls numbered, where it stays stopped. False when it ended first; one that
// could not be traced is ended. An ended child is left for its owner to reap.
bool RunUntilEntering(pid_t child, const std::vector<long>& calls);

// Lets the stopped child go on, no longer traced.
void LetGo(pid_t child);
