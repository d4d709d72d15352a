#include "platform/available_memory.h"

#include "platform/cgroup_hierarchy.h"

#include <algorithm>
#include <limits>
#include <sstream>

namespace {

// v1 writes "no limit" as the largest page-aligned 64-bit value; anything this large is none.
constexpr std::uint64_t kNoLimit = std::uint64_t{1} << 62;

// A limit, or nothing for none ("max", or v1's all but infinite value) or text not understood.
std::optional<std::uint64_t> Limit(const std::string& text) {
  const auto value = CgroupNumber<std::uint64_t>(text);
  if (!value || *value >= kNoLimit) return std::nullopt;
  return value;
}

// The value of `key` in the text of a memory.stat; 0 when it is not there.
std::uint64_t StatValue(const std::string& stat, const std::string& key) {
  // Reads name and number pairs until one does not parse. The whole name must match, so asking for
  // inactive_file does not stop at total_inactive_file.
  std::istringstream lines(stat);
  std::string name;
  std::uint64_t value = 0;
  while (lines >> name >> value)
    if (name == key) return value;
  return 0;
}

// With a limit of 1000, 700 held and 200 reclaimable, 500 is kept and 500 is left. Both
// subtractions are capped by std::min because the values are unsigned: usage and statistics are
// read at different moments, so reclaimable may exceed what is held, and usage may stand above the
// limit, which gives 0 instead of wrapping round.
std::optional<std::uint64_t> Headroom(std::optional<std::uint64_t> limit, const std::string& held,
                                      std::uint64_t reclaimable) {
  const auto in_use = CgroupNumber<std::uint64_t>(held);
  if (!limit || !in_use) return std::nullopt;
  const std::uint64_t kept = *in_use - std::min(*in_use, reclaimable);
  return *limit - std::min(*limit, kept);
}

std::optional<std::uint64_t> HeadroomOfV2Folder(const std::string& folder) {
  return HeadroomOfCgroupV2(FileText(folder + "/memory.max"), FileText(folder + "/memory.high"),
                            FileText(folder + "/memory.current"), FileText(folder + "/memory.stat"));
}

}  // namespace

std::uint64_t SystemAvailableMemory() { return AvailableMemoryOfMeminfo(FileText("/proc/meminfo")); }

std::uint64_t AvailableMemoryOfMeminfo(const std::string& meminfo) {
  std::istringstream lines(meminfo);
  // Each line is parsed by itself, since some end in a unit and others do not, which would put a
  // plain run of pairs out of step. The shift turns KiB into bytes: 2048 becomes 2097152.
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string name;
    std::uint64_t kib = 0;
    if (fields >> name >> kib && name == "MemAvailable:") return kib << 10;
  }
  return std::uint64_t{1} << 30;
}

std::optional<std::uint64_t> HeadroomOfCgroupV2(const std::string& max, const std::string& high,
                                                const std::string& current, const std::string& stat) {
  // Whichever of the two limits is lower counts; if one is "max", the other stands alone.
  return Headroom(Smaller(Limit(max), Limit(high)), current, StatValue(stat, "inactive_file"));
}

std::optional<std::uint64_t> HeadroomOfCgroupV1(const std::string& limit, const std::string& usage,
                                                const std::string& stat) {
  return Headroom(Limit(limit), usage, StatValue(stat, "total_inactive_file"));
}

// On cgroup v2 the files lie under ROOT (or ROOT/unified, where v1 holds the other controllers);
// on v1 the hierarchy holding "memory" is mounted at ROOT/memory.
std::optional<std::uint64_t> CgroupMemoryHeadroom(const std::string& root, const std::string& proc_self_cgroup) {
  return SmallestInCgroups<std::uint64_t>(
      proc_self_cgroup, "memory",
      [&](const std::string& at) {
        return Smaller(HeadroomOfV2Folder(root + at), HeadroomOfV2Folder(root + "/unified" + at));
      },
      [&](const std::string& at) {
        const std::string folder = root + "/memory" + at;
        return HeadroomOfCgroupV1(FileText(folder + "/memory.limit_in_bytes"),
                                  FileText(folder + "/memory.usage_in_bytes"), FileText(folder + "/memory.stat"));
      });
}

std::optional<std::uint64_t> CgroupMemoryHeadroom() {
  return CgroupMemoryHeadroom("/sys/fs/cgroup", FileText("/proc/self/cgroup"));
}

// With 8 GiB available and 2 GiB of headroom, the budget is min(4, 1) = 1 GiB and the cap 2 GiB. A
// headroom of 0 makes both 0, unlike a missing one, which leaves the cap at the largest value.
MemoryShare MemoryShareNow() {
  MemoryShare share{SystemAvailableMemory() / 2, std::numeric_limits<std::uint64_t>::max()};
  if (const auto headroom = CgroupMemoryHeadroom()) {
    share.budget = std::min(share.budget, *headroom / 2);
    share.cap = *headroom;
  }
  return share;
}
