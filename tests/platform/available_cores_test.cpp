// How many workers the pool gets: the CPU affinity, and a container's CPU quota read from
// a cgroup tree laid out in a temporary folder as the kernel lays it out.
#include "platform/available_cores.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/worker_pool.h"
#include "tests/support/child_process.h"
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

// The pool holds one worker for each core of the process's affinity, also beside a cap on
// the user's threads (ulimit -u) that would let it start many more. Each case sets the
// affinity in a child, whose pool is made on its first use there. A cap counts only the
// test's own threads where the child acts as a user of its own.
struct PoolCase {
  const char* name;
  unsigned cores;
  bool thread_cap;
};

void PrintTo(const PoolCase& test, std::ostream* out) { *out << test.name; }

class PoolSizeTest : public testing::TestWithParam<PoolCase> {};

// Threads beyond the pool's that the cap leaves room for.
constexpr unsigned kRoomBeyond = 32;

// Keeps the first `cores` of the cores that the process may run on.
bool RunOnlyOn(unsigned cores) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  cpu_set_t kept;
  CPU_ZERO(&kept);
  for (int cpu = 0; cpu < CPU_SETSIZE && static_cast<unsigned>(CPU_COUNT(&kept)) < cores; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &kept);
  return sched_setaffinity(0, sizeof kept, &kept) == 0;
}

TEST_P(PoolSizeTest, OneWorkerForEachCoreOfTheAffinity) {
  const unsigned cores = GetParam().cores;
  const bool thread_cap = GetParam().thread_cap;
  if (AvailableCores() < cores) GTEST_SKIP() << "the tests have " << AvailableCores() << " cores";
  if (thread_cap && geteuid() != 0) GTEST_SKIP() << "acting as a user of its own takes root";
  const ChildOutcome child = RunInChild([&] {
    if (!RunOnlyOn(cores)) return std::string("cannot set the affinity");
    if (thread_cap) {
      const uid_t user = UserOfThisProcess();
      if (!BecomeUser(user, user)) return std::string("cannot become a user of its own");
      const rlim_t threads = 1 + cores + kRoomBeyond;  // the child's own, the pool's and more
      const rlimit cap{threads, threads};
      if (setrlimit(RLIMIT_NPROC, &cap) != 0) return std::string("cannot cap the user's threads");
    }
    return "cores " + std::to_string(AvailableCores()) + ", workers " + std::to_string(WorkerPool(AvailableCores()).workers());
  });
  ASSERT_TRUE(child.exited) << "ended by signal " << child.signal;
  EXPECT_EQ(child.report, "cores " + std::to_string(cores) + ", workers " + std::to_string(cores));
}

INSTANTIATE_TEST_SUITE_P(Affinities, PoolSizeTest,
                         testing::Values(PoolCase{"OneCore", 1, false}, PoolCase{"TwoCores", 2, false},
                                         PoolCase{"ThreeCores", 3, false}, PoolCase{"OneCoreUnderAThreadCap", 1, true},
                                         PoolCase{"TwoCoresUnderAThreadCap", 2, true},
                                         PoolCase{"ThreeCoresUnderAThreadCap", 3, true}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
