/*
 * Takes the memory and descriptor figures afresh from the kernel on each call, while the sanitizer
 * answer is fixed at compile time and the emulation answer is found once, by forking, and then
 * kept.
 */
#include "tests/hostile/process_figures.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <filesystem>
#include <fstream>

std::size_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  // The second field of statm counts pages: with 4096-byte pages, 500 resident pages give 500 * 4
  // = 2000 KiB.
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

bool UnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
  return __has_feature(address_sanitizer);
#else
  return false;
#endif
}

int OpenDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count - 1;  // the iterator's own
}

bool UnderUserModeEmulation() {
  // The emulator answers for the program when a process asks what it runs itself, but not
  // when another process asks: a child reads what the kernel runs in its parent.
  static const bool emulated = [] {
    char own[PATH_MAX] = {};
    // readlink adds no terminator; the zeroed array and the byte held back supply it.
    if (readlink("/proc/self/exe", own, sizeof own - 1) < 0) return false;
    char parent[64] = {};
    // Built before the fork, since getpid in the child would name the child.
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
    // Only exit status 1 counts as emulated; a child ended by a signal gives false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
  }();
  return emulated;
}
