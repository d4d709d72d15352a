// What the memory cgroups of the process still allow, read from a cgroup tree laid out in
// a temporary folder as the kernel lays it out.
#include "platform/available_memory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "tests/support/test_support.h"

namespace {

using test_support::TempDir;
using test_support::WriteFile;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

void WriteText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  WriteFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::string Bytes(std::uint64_t mib) { return std::to_string(mib * kMiB) + "\n"; }

TEST(AvailableMemory, TheSystemHasSomeToGive) { EXPECT_GT(SystemAvailableMemory(), 0u); }

TEST(AvailableMemory, MemAvailableIsReadFromTheTextOfMeminfo) {
  constexpr std::uint64_t kFallback = std::uint64_t{1} << 30;
  const struct {
    const char* name;
    const char* meminfo;
    std::uint64_t expected;
  } cases[] = {
      {"as the kernel writes it",
       "MemTotal:       24576000 kB\nMemFree:         1000000 kB\nMemAvailable:   12345678 kB\nBuffers:  10 kB\n",
       std::uint64_t{12345678} << 10},
      {"before the kernel had it (Linux 3.13)", "MemTotal:       24576000 kB\nMemFree:  1000000 kB\n", kFallback},
      {"a name that only begins the same", "MemAvailableSoon:   5 kB\nMemAvailable:   7 kB\n", 7u << 10},
      {"no number", "MemAvailable:   kB\n", kFallback},
      {"empty", "", kFallback},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(AvailableMemoryOfMeminfo(test.meminfo), test.expected);
  }
}

TEST(AvailableMemory, ACgroupAllowsItsLeastLimitLessWhatItHoldsBeyondTheCacheItGivesBack) {
  const std::string stat = "anon 1000\nfile 200\nactive_file 52428800\ninactive_file 104857600\n";
  // memory.max 1 GiB, holding 512 MiB of which 100 MiB is inactive page cache.
  EXPECT_EQ(HeadroomOfCgroupV2(Bytes(1024), "max\n", Bytes(512), stat), 612 * kMiB);
  // memory.high binds too, the lower of the two.
  EXPECT_EQ(HeadroomOfCgroupV2(Bytes(1024), Bytes(600), Bytes(512), stat), 188 * kMiB);
  EXPECT_EQ(HeadroomOfCgroupV2("max\n", "max\n", Bytes(512), stat), std::nullopt);
  // Past its limit (memory.high may be crossed for a while): nothing is left.
  EXPECT_EQ(HeadroomOfCgroupV2(Bytes(1024), Bytes(300), Bytes(512), ""), 0u);
  // A cache larger than what is held, as a moment between two readings can give.
  EXPECT_EQ(HeadroomOfCgroupV2(Bytes(100), "max\n", Bytes(10), stat), 100 * kMiB);
  EXPECT_EQ(HeadroomOfCgroupV2("", "", "", ""), std::nullopt);
  EXPECT_EQ(HeadroomOfCgroupV2(Bytes(100), "max\n", "", ""), std::nullopt);
  EXPECT_EQ(HeadroomOfCgroupV2("lots\n", "max\n", Bytes(10), ""), std::nullopt);

  const std::string v1_stat = "cache 1000\ninactive_file 4096\ntotal_inactive_file 209715200\n";
  EXPECT_EQ(HeadroomOfCgroupV1(Bytes(1024), Bytes(512), v1_stat), 712 * kMiB);
  EXPECT_EQ(HeadroomOfCgroupV1("9223372036854771712\n", Bytes(512), v1_stat), std::nullopt);
  EXPECT_EQ(HeadroomOfCgroupV1(Bytes(128), Bytes(512), ""), 0u);
}

TEST(AvailableMemory, TheLeastThatTheCgroupAndItsAncestorsAllowBinds) {
  TempDir root;
  // cgroup v2: the process's own group allows 700 MiB more, its parent 300 MiB more.
  WriteText(root / "memory.stat", "inactive_file 0\n");
  WriteText(root / "user.slice/memory.max", Bytes(2048));
  WriteText(root / "user.slice/memory.high", "max\n");
  WriteText(root / "user.slice/memory.current", Bytes(1748));
  WriteText(root / "user.slice/memory.stat", "inactive_file 0\n");
  WriteText(root / "user.slice/app/memory.max", Bytes(1024));
  WriteText(root / "user.slice/app/memory.high", "max\n");
  WriteText(root / "user.slice/app/memory.current", Bytes(324));
  WriteText(root / "user.slice/app/memory.stat", "inactive_file 0\n");
  EXPECT_EQ(CgroupMemoryHeadroom(root.path(), "0::/user.slice/app\n"), 300 * kMiB);
  EXPECT_EQ(CgroupMemoryHeadroom(root.path(), "0::/\n"), std::nullopt);
  // The parent's limit lifted: the group's own binds.
  WriteText(root / "user.slice/memory.max", "max\n");
  EXPECT_EQ(CgroupMemoryHeadroom(root.path(), "0::/user.slice/app\n"), 700 * kMiB);

  // cgroup v1, the memory controller mounted at ROOT/memory; its root sets no limit.
  WriteText(root / "memory/memory.limit_in_bytes", "9223372036854771712\n");
  WriteText(root / "memory/memory.usage_in_bytes", Bytes(5000));
  WriteText(root / "memory/docker/memory.limit_in_bytes", Bytes(4096));
  WriteText(root / "memory/docker/memory.usage_in_bytes", Bytes(3096));
  WriteText(root / "memory/docker/c1/memory.limit_in_bytes", Bytes(512));
  WriteText(root / "memory/docker/c1/memory.usage_in_bytes", Bytes(256));
  WriteText(root / "memory/docker/c1/memory.stat", "total_inactive_file " + std::to_string(56 * kMiB) + "\n");
  EXPECT_EQ(CgroupMemoryHeadroom(root.path(), "4:memory:/docker/c1\n3:cpu,cpuacct:/docker/c1\n0::/\n"), 312 * kMiB);
  WriteText(root / "memory/docker/memory.usage_in_bytes", Bytes(3996));
  EXPECT_EQ(CgroupMemoryHeadroom(root.path(), "4:memory:/docker/c1\n0::/\n"), 100 * kMiB);
  // Where the hybrid layout keeps cgroup v2 beside v1, at ROOT/unified.
  WriteText(root / "unified/sub/memory.max", Bytes(50));
  WriteText(root / "unified/sub/memory.current", Bytes(10));
  EXPECT_EQ(CgroupMemoryHeadroom(root.path(), "4:memory:/docker/c1\n0::/sub\n"), 40 * kMiB);
  // Groups without limit files set no limit.
  EXPECT_EQ(CgroupMemoryHeadroom(root.path(), "4:memory:/elsewhere\n0::/elsewhere\n"), std::nullopt);
}

}  // namespace
