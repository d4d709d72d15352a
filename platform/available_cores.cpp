/*
 * Starts from the cores the scheduler lets the process use and lowers that to the tightest cgroup
 * CPU quota. AvailableCores passes the text of /proc/self/cgroup to CoresOfCgroupQuota, which
 * reads the quota files of each cgroup and its ancestors and gives their text to the v1 or v2
 * parser. Both parsers end in CoresOf. An empty optional means no limit throughout, so a missing
 * quota file leaves the count as it was.
 */
#include "platform/available_cores.h"

#include "platform/cgroup_hierarchy.h"

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Adding period - 1 rounds up: 150000 of 100000 gives 249999 / 100000 = 2 cores. The test for zero
// or less also catches v1's -1 and keeps the division from a zero period.
std::optional<unsigned> CoresOf(std::int64_t quota, std::int64_t period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  return static_cast<unsigned>(std::max<std::int64_t>(1, (quota + period - 1) / period));
}

// Empty when the file cannot be read, which both parsers turn into no quota.
std::string FirstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

}  // namespace

std::optional<unsigned> CoresOfCpuMax(const std::string& cpu_max) {
  std::istringstream fields(cpu_max);
  std::string quota;
  std::string period;
  if (!(fields >> quota >> period) || quota == "max") return std::nullopt;
  const auto q = CgroupNumber<std::int64_t>(quota);
  const auto p = CgroupNumber<std::int64_t>(period);
  return q && p ? CoresOf(*q, *p) : std::nullopt;
}

std::optional<unsigned> CoresOfCfsQuota(const std::string& quota, const std::string& period) {
  const auto q = CgroupNumber<std::int64_t>(quota);
  const auto p = CgroupNumber<std::int64_t>(period);
  return q && p ? CoresOf(*q, *p) : std::nullopt;
}

// On cgroup v2 the files lie under ROOT; on v1 the hierarchy holding "cpu" is mounted at
// ROOT/cpu,cpuacct (also reachable as ROOT/cpu).
std::optional<unsigned> CoresOfCgroupQuota(const std::string& root, const std::string& proc_self_cgroup) {
  std::optional<unsigned> cores;
  ForEachCgroup(proc_self_cgroup, [&](const std::string& controllers, const std::string& path) {
    if (controllers.empty()) {
      cores = Smaller(cores, SmallestUpTo<unsigned>(path, [&](const std::string& at) {
                        return CoresOfCpuMax(FirstLine(root + at + "/cpu.max"));
                      }));
    } else if (HasController(controllers, "cpu")) {
      cores = Smaller(cores, SmallestUpTo<unsigned>(path, [&](const std::string& at) {
                        const std::string folder = root + "/cpu" + at;
                        return CoresOfCfsQuota(FirstLine(folder + "/cpu.cfs_quota_us"),
                                               FirstLine(folder + "/cpu.cfs_period_us"));
                      }));
    }
  });
  return cores;
}

unsigned AvailableCores() {
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  cpu_set_t allowed;
  // If the call fails, the count from hardware_concurrency stands, raised to 1 above because that
  // function may return 0.
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)));
  std::ifstream file("/proc/self/cgroup");
  std::stringstream text;
  text << file.rdbuf();
  if (const auto quota = CoresOfCgroupQuota("/sys/fs/cgroup", text.str())) cores = std::min(cores, *quota);
  return cores;
}
