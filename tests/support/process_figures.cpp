/*
 * Reads the process's own figures from /proc/self and getrusage, afresh on each call, with no
 * state kept.
 */
#include "tests/support/process_figures.h"

#include <sys/resource.h>
#include <unistd.h>


#include <filesystem>
#include <fstream>

std::size_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  // Stays 0 when statm cannot be read.
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  // statm counts pages: 25 resident pages of 4096 bytes give 25 * 4 = 100 KiB.
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int OpenDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count - 1;  // the iterator's own
}
