#include "tests/support/emulation.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

bool UnderUserModeEmulation() {
  // The emulator answers for the program when a process asks what it runs itself, but not
  // when another process asks: a child reads what the kernel runs in its parent.
  static const bool emulated = [] {
    char own[PATH_MAX] = {};
    if (readlink("/proc/self/exe", own, sizeof own - 1) < 0) return false;
    char parent[64] = {};
    std::snprintf(parent, sizeof parent, "/proc/%d/exe", static_cast<int>(getpid()));
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
      char seen[PATH_MAX] = {};
      const bool same = readlink(parent, seen, sizeof seen - 1) >= 0 && std::strcmp(seen, own) == 0;
      _exit(same ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
  }();
  return emulated;
}
