// How many workers the pool gets: the CPU affinity, and a container's CPU quota read from
// a cgroup tree laid out in a temporary folder as the kernel lays it out.
#include "platform/available_cores.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "tests/hostile/child_process.h"
#include "tests/support/test_support.h"

namespace {

using test_support::TempDir;
using test_support::WriteFile;

void WriteText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  WriteFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

TEST(AvailableCores, QuotasAreReadInTheirCoresRoundedUp) {
  const struct {
    const char* cpu_max;
    std::optional<unsigned> cores;
  } v2[] = {{"max 100000", std::nullopt}, {"200000 100000", 2u}, {"150000 100000", 2u}, {"50000 100000", 1u},
            {"100000", std::nullopt},     {"", std::nullopt},      {"x 100000", std::nullopt}};
  for (const auto& test : v2) EXPECT_EQ(CoresOfCpuMax(test.cpu_max), test.cores) << test.cpu_max;

  EXPECT_EQ(CoresOfCfsQuota("-1", "100000"), std::nullopt);
  EXPECT_EQ(CoresOfCfsQuota("300000", "100000"), 3u);
  EXPECT_EQ(CoresOfCfsQuota("10000", "100000"), 1u);
  EXPECT_EQ(CoresOfCfsQuota("", "100000"), std::nullopt);
}

TEST(AvailableCores, TheSmallestQuotaOfTheCgroupAndItsAncestorsBinds) {
  TempDir root;
  // cgroup v2: the parent allows 3 cores, the process's own group 6.
  WriteText(root / "cpu.max", "max 100000\n");
  WriteText(root / "user.slice/cpu.max", "300000 100000\n");
  WriteText(root / "user.slice/app/cpu.max", "600000 100000\n");
  EXPECT_EQ(CoresOfCgroupQuota(root.path(), "0::/user.slice/app\n"), 3u);
  EXPECT_EQ(CoresOfCgroupQuota(root.path(), "0::/\n"), std::nullopt);
  // cgroup v1, the cpu controller mounted with cpuacct and reached as "cpu".
  WriteText(root / "cpu/docker/c1/cpu.cfs_quota_us", "250000\n");
  WriteText(root / "cpu/docker/c1/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(CoresOfCgroupQuota(root.path(), "5:memory:/docker/c1\n3:cpu,cpuacct:/docker/c1\n0::/\n"), 3u);
  // A group without quota files has no quota.
  EXPECT_EQ(CoresOfCgroupQuota(root.path(), "3:cpu,cpuacct:/elsewhere\n"), std::nullopt);
}

TEST(AvailableCores, FollowTheProcesssAffinity) {
  EXPECT_GE(AvailableCores(), 1u);
  const ChildOutcome child = RunInChild([] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    return std::to_string(AvailableCores());
  });
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.report, "1");
}

}  // namespace
