#pragma once
// How many cores the process may keep busy at once.
#include <optional>
#include <string>

// The cores this process may run on (its CPU affinity), fewer where a container's CPU
// quota allows less time than that; at least 1.
unsigned AvailableCores();

// The cores that a CPU quota gives, rounded up, from the text of a cgroup v2 `cpu.max`
// ("200000 100000"; "max 100000" is no quota). Nothing when there is no quota or the
// text is not understood.
std::optional<unsigned> CoresOfCpuMax(const std::string& cpu_max);

// The same from a cgroup v1 `cpu.cfs_quota_us` and `cpu.cfs_period_us` (a quota of -1
// is none).
std::optional<unsigned> CoresOfCfsQuota(const std::string& quota, const std::string& period);

// The smallest quota that the cgroups of this process set, looked up under `root` (the
// cgroup file system's mount, "/sys/fs/cgroup") from the lines of `/proc/self/cgroup`.
// A cgroup's quota binds its children too, so every ancestor is read.
std::optional<unsigned> CoresOfCgroupQuota(const std::string& root, const std::string& proc_self_cgroup);
