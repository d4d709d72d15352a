#include "tests/support/syscall_stop.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// ptrace takes its data as a pointer, whatever it holds.
void* AsData(std::intptr_t value) { return reinterpret_cast<void*>(value); }

// Waits for the child's next stop. False once it has ended, without reaping it.
bool NextStop(pid_t child, int& status) {
  siginfo_t info{};
  if (waitid(P_PID, child, &info, WEXITED | WSTOPPED | WNOWAIT) != 0) return false;
  if (info.si_code == CLD_EXITED || info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return false;
  return waitpid(child, &status, 0) == child;
}

bool Entering(pid_t child, const std::vector<long>& calls) {
  __ptrace_syscall_info info{};
  if (ptrace(PTRACE_GET_SYSCALL_INFO, child, AsData(sizeof info), &info) <= 0 || info.op != PTRACE_SYSCALL_INFO_ENTRY)
    return false;
  return std::find(calls.begin(), calls.end(), static_cast<long>(info.entry.nr)) != calls.end();
}

}  // namespace

std::string AwaitTracer() {
  if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) return std::strerror(errno);
  raise(SIGSTOP);
  return {};
}

// The SIGSTOP that AwaitTracer raised is swallowed; any other signal reaches the child.
bool RunUntilEntering(pid_t child, const std::vector<long>& calls) {
  int status = 0;
  if (!NextStop(child, status)) return false;
  if (ptrace(PTRACE_SETOPTIONS, child, nullptr, AsData(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL)) == 0) {
    for (int signal = 0;;) {
      if (ptrace(PTRACE_SYSCALL, child, nullptr, AsData(signal)) != 0) break;
      if (!NextStop(child, status)) return false;
      const bool at_call = WSTOPSIG(status) == (SIGTRAP | 0x80);
      if (at_call && Entering(child, calls)) return true;
      signal = at_call ? 0 : WSTOPSIG(status);
    }
  }
  kill(child, SIGKILL);  // stopped for good otherwise
  return false;
}

void LetGo(pid_t child) { ptrace(PTRACE_DETACH, child, nullptr, nullptr); }
