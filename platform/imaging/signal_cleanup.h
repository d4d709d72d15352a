#pragma once
// Removes a named temporary file when the program is ended by SIGINT, SIGTERM or
// SIGHUP, then lets the signal end it as it would have. One file at a time: the program
// writes one output at a time.
#include <string>

// From now until ForgetOnSignal(), a signal removes `name` in the folder open as
// `folder`. Signals that are ignored or handled elsewhere are left so.
void RemoveOnSignal(int folder, const std::string& name);
void ForgetOnSignal();
