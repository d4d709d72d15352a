#pragma once
// How much memory the process may still take: what the system has to give, and what the
// memory cgroups that hold the process still allow. Inside a cgroup the kernel does not
// refuse an allocation past the limit: it reclaims what it can, then kills the process.
#include <cstdint>
#include <optional>
#include <string>

// MemAvailable of /proc/meminfo: what can be had without swapping; 1 GiB when it cannot
// be read.
std::uint64_t SystemAvailableMemory();
// The same from the text of /proc/meminfo.
std::uint64_t AvailableMemoryOfMeminfo(const std::string& meminfo);

// What one cgroup v2 still allows, from `memory.max`, `memory.high` ("max" is none),
// `memory.current` and `memory.stat`: its least limit less what it holds but inactive_file,
// which the kernel reclaims first; 0 past a limit, nothing without one or on other text.
std::optional<std::uint64_t> HeadroomOfCgroupV2(const std::string& max, const std::string& high,
                                                const std::string& current, const std::string& stat);
// The same for cgroup v1: `memory.limit_in_bytes` (about 2^63 is none),
// `memory.usage_in_bytes` and a memory.stat that says total_inactive_file.
std::optional<std::uint64_t> HeadroomOfCgroupV1(const std::string& limit, const std::string& usage,
                                                const std::string& stat);

// The least that this process's cgroups and all their ancestors still allow, looked up
// under `root` (the cgroup file system's mount, "/sys/fs/cgroup") from the lines of
// `/proc/self/cgroup`; nothing when none sets a limit.
std::optional<std::uint64_t> CgroupMemoryHeadroom(const std::string& root, const std::string& proc_self_cgroup);

// The same for this process now.
std::optional<std::uint64_t> CgroupMemoryHeadroom();

// What conversions running at once may take together now, and what one may take at most.
struct MemoryShare {
  // Half the memory available, and half of what the cgroups still allow: enough for every
  // core on any file that fits the machine at all, while the rest of the desktop and the
  // page cache keep the other half.
  std::uint64_t budget;
  // All that the cgroups still allow; no limit without one.
  std::uint64_t cap;
};
MemoryShare MemoryShareNow();
