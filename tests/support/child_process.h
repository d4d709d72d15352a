#pragma once
// Runs part of a test in a forked child, so that resource limits, a crash or a kill hit
// the child and not the test.
#include <sys/types.h>

#include <functional>
#include <string>

struct ChildOutcome {
  bool exited = false;  // ended by returning from its body, not by a signal
  int signal = 0;       // the signal that ended it, if one did
  std::string report;   // what its body returned
};

class ChildProcess {
 public:
  // Forks; the child runs `body`, hands its result to the parent and exits.
  explicit ChildProcess(const std::function<std::string()>& body);
  // Kills and reaps a child that is still running.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the child to end.
  ChildOutcome Wait();

 private:
  pid_t pid_ = -1;
  int report_fd_ = -1;
};

// Runs `body` in a child and waits for it.
ChildOutcome RunInChild(const std::function<std::string()>& body);

// Users without privileges, as a desktop user is: nobody, and another one beside it.
inline constexpr uid_t kUser = 65534;
inline constexpr gid_t kUserGroup = 65534;
inline constexpr uid_t kOtherUser = 65533;
inline constexpr gid_t kOtherUserGroup = 65533;

// A user that no other process has, for a cap on a user's threads to count this test's
// threads alone, even beside another run of the suite on the same machine: made from the
// calling process's id, above the ids that real and system users take.
uid_t UserOfThisProcess();

// Drops every privilege for good, becoming `user` of `group`: the rest of the process is
// theirs. False when that fails, as it does for a process that is not root.
bool BecomeUser(uid_t user = kUser, gid_t group = kUserGroup);

// Another program of the same user, started idle, that once told takes every thread the
// cap on the user's threads leaves as soon as one is free, until it is killed with its owner.
class SlotTaker {
 public:
  SlotTaker();
  ~SlotTaker();
  SlotTaker(const SlotTaker&) = delete;
  SlotTaker& operator=(const SlotTaker&) = delete;

  // Returns once it holds every thread there was room for; false when it could not start.
  bool TakeAll();

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  int ready_ = -1;
};
