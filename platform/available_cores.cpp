/*
 * Takes the cores of the affinity mask and lowers them to the cgroup quota where there is one.
 * Both cgroup versions end in CoresOfCfsQuota, which does the division. An empty result means no
 * limit or text not understood, and neither lowers the count.
 */
#include "platform/available_cores.h"

#include "platform/cgroup_hierarchy.h"

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <thread>

std::optional<unsigned> CoresOfCpuMax(const std::string& cpu_max) {
  std::istringstream fields(cpu_max);
  std::string quota;
  std::string period;
  if (!(fields >> quota >> period) || quota == "max") return std::nullopt;
  return CoresOfCfsQuota(quota, period);
}

std::optional<unsigned> CoresOfCfsQuota(const std::string& quota, const std::string& period) {
  const auto q = CgroupNumber<std::int64_t>(quota);
  const auto p = CgroupNumber<std::int64_t>(period);
  if (!q || !p || *q <= 0 || *p <= 0) return std::nullopt;
  // Rounds up: 150000 of 100000 gives 249999 / 100000 = 2 cores, and 50000 gives 1.
  return static_cast<unsigned>(std::max<std::int64_t>(1, (*q + *p - 1) / *p));
}

// On cgroup v2 the files lie under ROOT; on v1 the hierarchy holding "cpu" is mounted at
// ROOT/cpu,cpuacct (also reachable as ROOT/cpu).
std::optional<unsigned> CoresOfCgroupQuota(const std::string& root, const std::string& proc_self_cgroup) {
  return SmallestInCgroups<unsigned>(
      proc_self_cgroup, "cpu", [&](const std::string& at) { return CoresOfCpuMax(FileText(root + at + "/cpu.max")); },
      [&](const std::string& at) {
        const std::string folder = root + "/cpu" + at;
        return CoresOfCfsQuota(FileText(folder + "/cpu.cfs_quota_us"), FileText(folder + "/cpu.cfs_period_us"));
      });
}

unsigned AvailableCores() {
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  cpu_set_t allowed;
  // The mask replaces the hardware count, which stays only as the fallback when the call fails.
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)));
  const auto quota = CoresOfCgroupQuota("/sys/fs/cgroup", FileText("/proc/self/cgroup"));
  // A quota can only lower the count: with 8 cores allowed, a quota of 3 gives 3 and one of 16
  // leaves 8.
  if (quota) cores = std::min(cores, *quota);
  return cores;
}
