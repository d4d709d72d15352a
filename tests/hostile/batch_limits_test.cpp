// The batch under the limits that a process meets: a memory cgroup, a cap on its address
// space or data, a cap on its threads that another process fills, a full disk. Under
// each, the batch must give what converting the files one at a time on one core gives, on
// a pool of any size, and the process must go on.
//
// Each batch runs in a child process, which takes the limit. Nothing in the parent
// converts, so each child starts the worker pool itself: a pool started before a fork
// has no threads in the child.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch/batch_pipeline.h"
#include "platform/worker_pool.h"
#include "tests/support/batch_outcome.h"
#include "tests/support/child_process.h"
#include "tests/support/crafted_webp.h"
#include "tests/support/process_figures.h"
#include "tests/support/scratch_mounts.h"
#include "tests/support/skips.h"
#include "tests/support/test_support.h"

namespace {

using namespace test_support;
using Bytes = std::vector<std::uint8_t>;

// How a batch is run: the reference, one file at a time on one core, and batches on
// pools of every size a user's machine gives: one worker, two, a desktop's 7 and 15, and
// more than any machine here has, so that a small machine meets what a large one meets.
struct Way {
  std::string name;
  unsigned workers;  // the pool's
  bool one_at_a_time;
};

const Way kWays[] = {{"one at a time on one core", 1, true}, {"1 worker", 1, false},   {"2 workers", 2, false},
                     {"7 workers", 7, false},                {"15 workers", 15, false}, {"64 workers", 64, false}};

// In the child, before its pool is made.
void TakeWay(const Way& way) {
  if (!way.one_at_a_time) return;
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
    return;
  }
}

// The batch in the way given on `pool`, in the child, as one line.
std::string BatchOn(WorkerPool& pool, const Way& way, const std::vector<BatchFile>& files, TargetFormat format,
                    const std::string& dir) {
  BatchSettings settings = DefaultBatchSettings(pool);
  if (way.one_at_a_time) settings.files_in_flight = 1;
  return Outcome(ConvertBatch(pool, files, format, settings), dir);
}

// The same on a pool of the way's size, made now.
std::string BatchIn(const Way& way, const std::vector<BatchFile>& files, TargetFormat format, const std::string& dir) {
  WorkerPool pool(way.workers);
  return BatchOn(pool, way, files, format, dir);
}

void RemoveOutputs(const std::vector<BatchFile>& files) {
  for (const BatchFile& file : files) std::filesystem::remove(file.output);
}

std::string ChildResult(const ChildOutcome& child) {
  if (!child.exited) return "ended by signal " + std::to_string(child.signal);
  return child.report;
}

Bytes Flat(int width, int height, std::uint8_t shade) {
  const std::uint8_t colour[4] = {shade, 100, 50, 255};
  return FlatLosslessWebP(width, height, colour);
}

// Noise compresses badly and decodes slowly.
Bytes NoiseWebP(int width, int height) { return EncodeWebP(Noise(width, height, 7), false); }

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
}

std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A cgroup of its own beneath the process's, with a limit of one controller ("memory": its
// bytes; "pids": its tasks), removed with its owner: cgroup v1 or v2, whichever holds the
// controller. Where one cannot be made (no root, no such controller, one not delegated
// here), why() says so.
class ScratchCgroup {
 public:
  ScratchCgroup(const std::string& controller, std::uint64_t limit) {
    if (geteuid() != 0) {
      why_ = "making a cgroup takes root";
      return;
    }
    std::istringstream lines(ReadText("/proc/self/cgroup"));
    std::string parent;
    std::string limit_file;
    for (std::string line; std::getline(lines, line);) {
      const auto first = line.find(':');
      const auto second = line.find(':', first + 1);
      if (first == std::string::npos || second == std::string::npos) continue;
      const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
      const std::string path = line.substr(second + 1);
      if (controllers.find("," + controller + ",") != std::string::npos) {
        parent = "/sys/fs/cgroup/" + controller + path;
        limit_file = controller == "memory" ? "memory.limit_in_bytes" : "pids.max";
      } else if (controllers == ",," && limit_file.empty() &&
                 ReadText("/sys/fs/cgroup/cgroup.controllers").find(controller) != std::string::npos) {
        parent = "/sys/fs/cgroup" + path;
        limit_file = controller == "memory" ? "memory.max" : "pids.max";
      }
    }
    if (parent.empty()) {
      why_ = "no " + controller + " controller";
      return;
    }
    folder_ = parent + "/webp-batch-test-" + std::to_string(getpid());
    if (mkdir(folder_.c_str(), 0755) != 0) {
      why_ = "cannot make a cgroup in " + parent + ": " + std::strerror(errno);
      folder_.clear();
      return;
    }
    // cgroup v2 gives its children a controller only where the parent's subtree has it.
    if (!std::filesystem::exists(folder_ + "/" + limit_file))
      WriteText(parent + "/cgroup.subtree_control", "+" + controller + "\n");
    if (!std::filesystem::exists(folder_ + "/" + limit_file)) {
      why_ = "the " + controller + " controller is not delegated to " + parent;
      return;
    }
    if (controller == "memory") limit = (limit + 4095) / 4096 * 4096;  // whole pages, as the kernel keeps it
    WriteText(folder_ + "/" + limit_file, std::to_string(limit) + "\n");
    if (ReadText(folder_ + "/" + limit_file) != std::to_string(limit) + "\n") why_ = "the limit was not taken";
  }
  ~ScratchCgroup() {
    if (!folder_.empty()) rmdir(folder_.c_str());
  }
  ScratchCgroup(const ScratchCgroup&) = delete;
  ScratchCgroup& operator=(const ScratchCgroup&) = delete;

  bool ready() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  // Moves the calling process into the group: what it takes from then on counts.
  bool Enter() const {
    const std::string pid = std::to_string(getpid()) + "\n";
    const int fd = open((folder_ + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
    const bool entered = fd >= 0 && write(fd, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
    if (fd >= 0) close(fd);
    return entered;
  }

 private:
  std::string folder_;
  std::string why_;
};

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Runs the batch in a child in the cgroup, each way; every way must give `expected`.
void ExpectInCgroupEachWay(const ScratchCgroup& cgroup, const std::vector<BatchFile>& files, TargetFormat format,
                           const std::string& dir, const std::string& expected) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    RemoveOutputs(files);
    const ChildOutcome child = RunInChild([&] {
      TakeWay(way);
      if (!cgroup.Enter()) return std::string("cannot enter the cgroup");
      return BatchIn(way, files, format, dir);
    });
    EXPECT_EQ(ChildResult(child), expected);
  }
}

// Inside a memory cgroup the kernel does not refuse an allocation: it kills the process.
// Four images that need 128 MiB each (64 MiB of pixels and the lossless decoder's as
// much), under a limit of 200 MiB: one at a time, each converts; so must the batch on a
// pool of any size, its PNG strips' helpers and all, and the process lives.
TEST(MemoryCgroup, FilesThatFitOneAtATimeConvertInTheBatch) {
  SKIP_UNLESS_HELD(Needs::kFreedMemoryReturned);
  TempDir dir;
  std::vector<BatchFile> files;
  for (int i = 0; i < 4; ++i) {
    const std::string input = dir / (std::to_string(i) + ".webp");
    WriteFile(input, Flat(4096, 4096, static_cast<std::uint8_t>(40 * i)));
    files.push_back({input, input + ".png"});
  }
  const ScratchCgroup cgroup("memory", 200 * kMiB);
  if (!cgroup.ready()) GTEST_SKIP() << cgroup.why();
  ExpectInCgroupEachWay(cgroup, files, tfPNG, dir.path(), "4 converted");
  for (const BatchFile& file : files) EXPECT_EQ(DetectFormat(file.output), "png") << file.output;
}

// Large lossy inputs, each read whole, under a limit that one at a time just fits in: no
// input may be read ahead before the memory for it is taken, and no file may decode on a
// spare core where that does not fit.
TEST(MemoryCgroup, LargeInputsAreNotReadAheadBeyondTheLimit) {
  SKIP_UNLESS_HELD(Needs::kFreedMemoryReturned);
  SKIP_UNLESS_HELD(Needs::kOwnMemoryAndThreads);
  TempDir dir;
  std::vector<BatchFile> files;
  const Bytes noise = NoiseWebP(2048, 2048);  // 16 MiB of pixels, a large input
  for (int i = 0; i < 3; ++i) {
    const std::string input = dir / (std::to_string(i) + ".webp");
    WriteFile(input, noise);
    files.push_back({input, input + ".jpg"});
  }
  // What one at a time on one core takes at most, with room for the page cache that the
  // cgroup also counts.
  const ChildOutcome measured = RunInChild([&] {
    TakeWay(kWays[0]);
    const long before = ResidentKiB();
    const std::string outcome = BatchIn(kWays[0], files, tfJPEG, dir.path());
    return outcome + " " + std::to_string(PeakResidentKiB() - before);
  });
  ASSERT_TRUE(measured.exited) << "signal " << measured.signal;
  const auto space = measured.report.rfind(' ');
  ASSERT_EQ(measured.report.substr(0, space), "3 converted");
  const std::uint64_t peak = std::stoull(measured.report.substr(space + 1)) * 1024;
  const ScratchCgroup cgroup("memory", peak + noise.size() + 24 * kMiB);
  if (!cgroup.ready()) GTEST_SKIP() << cgroup.why();
  ExpectInCgroupEachWay(cgroup, files, tfJPEG, dir.path(), "3 converted");
}

// A file that needs more than the cgroup allows, even alone, is "Out of memory" and ends
// the batch there, as any error does; the process lives to say so. What lies past the
// size that a file's RIFF header gives is not read, however large.
TEST(MemoryCgroup, AFileBeyondTheLimitIsOutOfMemoryAndWhatIsPastTheRiffIsNotRead) {
  TempDir dir;
  const std::vector<BatchFile> files = {{dir / "0.webp", dir / "0.webp.png"},
                                        {dir / "1.webp", dir / "1.webp.png"},
                                        {dir / "2.webp", dir / "2.webp.png"},
                                        {dir / "3.webp", dir / "3.webp.png"}};
  WriteFile(files[0].input, Flat(1000, 1000, 10));
  // Followed by 300 MiB of zeros, held sparse on the disk.
  WriteFile(files[1].input, Flat(100, 100, 20));
  std::filesystem::resize_file(files[1].input, 300 * kMiB);
  WriteFile(files[2].input, Flat(8192, 8192, 30));  // 512 MiB
  WriteFile(files[3].input, Flat(1000, 1000, 40));
  const ScratchCgroup cgroup("memory", 200 * kMiB);
  if (!cgroup.ready()) GTEST_SKIP() << cgroup.why();
  ExpectInCgroupEachWay(cgroup, files, tfPNG, dir.path(), "2 converted; stopped at 2: Out of memory");
  EXPECT_EQ(ListFolder(dir.path()),
            (std::vector<std::string>{"0.webp", "0.webp.png", "1.webp", "1.webp.png", "2.webp", "3.webp"}));
}

// Under a cap on the address space (ulimit -v) or on the data mappings (ulimit -d), set
// before the program starts: four images of which one at a time leaves room for one and
// a half. Every worker's stack counts against the cap in full, and so did the 64 MiB
// that the allocator reserves for each thread's arena: a pool of many threads must still
// leave an image the room one thread leaves it.
struct MappingCap {
  const char* name;
  int resource;
  const char* status_field;  // of /proc/self/status: what the cap counts
};

class MappingCapTest : public testing::TestWithParam<MappingCap> {};

std::uint64_t StatusBytes(const std::string& field) {
  std::istringstream lines(ReadText("/proc/self/status"));
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1)) << 10;
  return 0;
}

TEST_P(MappingCapTest, AFileThatFitsOneAtATimeFitsOnAnyPool) {
  SKIP_UNLESS_HELD(Needs::kAddressSpaceLimit);
  const MappingCap& cap = GetParam();
  TempDir dir;
  std::vector<BatchFile> files;
  for (int i = 0; i < 4; ++i) {
    const std::string input = dir / (std::to_string(i) + ".webp");
    WriteFile(input, Flat(3000, 3000, static_cast<std::uint8_t>(50 * i)));
    files.push_back({input, input + ".bmp"});
  }
  const std::uint64_t one_file = 4 * std::uint64_t{3000 * 3000} * 2;  // output and libwebp's copy
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    RemoveOutputs(files);
    const ChildOutcome child = RunInChild([&] {
      TakeWay(way);
      const rlim_t limit = StatusBytes(cap.status_field) + one_file * 3 / 2;
      const rlimit lowered{limit, limit};
      if (setrlimit(cap.resource, &lowered) != 0) return std::string("cannot set the cap");
      return BatchIn(way, files, tfBMP, dir.path());
    });
    EXPECT_EQ(ChildResult(child), "4 converted");
  }
  for (const BatchFile& file : files) EXPECT_EQ(DetectFormat(file.output), "bmp") << file.output;
}

INSTANTIATE_TEST_SUITE_P(Caps, MappingCapTest,
                         testing::Values(MappingCap{"AddressSpace", RLIMIT_AS, "VmSize"},
                                         MappingCap{"Data", RLIMIT_DATA, "VmData"}),
                         [](const auto& param) { return std::string(param.param.name); });


// Under a cap on the user's threads (ulimit -u, RLIMIT_NPROC; a cgroup's pids.max) that
// another process of the user fills, before the pool is made or once it is: the pool has
// what it could start, the threads a file would start beside it cannot be had, and the
// batch and a single conversion convert what one at a time converts, without a hang or
// an abort.
struct ThreadCapCase {
  const char* name;
  bool cgroup;       // pids.max rather than RLIMIT_NPROC
  int threads;       // that the child may start beside its own
  bool taker_first;  // before the pool is made
};

class ThreadCapTest : public testing::TestWithParam<ThreadCapCase> {};

TEST_P(ThreadCapTest, TheBatchConvertsOnTheThreadsItCanHave) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user and capping its tasks take root";
  SKIP_UNLESS_HELD(Needs::kOwnMemoryAndThreads);
  const ThreadCapCase& test = GetParam();
  const uid_t user = UserOfThisProcess();
  TempDir dir;
  ASSERT_EQ(chown(dir.path().c_str(), user, user), 0);
  const std::vector<std::string> names = {"0.webp", "1.webp", "2.webp", "3.webp", "4.webp"};
  WriteFile(dir / names[0], EncodeWebP(Pattern(300, 200, true), false));
  WriteFile(dir / names[1], {'R', 'I', 'F', 'F', 1, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8'});
  WriteFile(dir / names[2], Flat(2000, 1500, 70));
  WriteFile(dir / names[3], EncodeWebP(Pattern(1200, 900, false), true));
  WriteFile(dir / names[4], EncodeWebP(Pattern(1200, 900, false), false));  // lossy, opaque: a spare core's
  std::vector<BatchFile> files;
  for (const std::string& name : names) files.push_back({dir / name, dir / name + ".png"});
  // The child and its taker, and the threads beside them.
  const std::uint64_t tasks = 2 + static_cast<std::uint64_t>(test.threads);
  std::optional<ScratchCgroup> cgroup;
  if (test.cgroup) {
    cgroup.emplace("pids", tasks);
    if (!cgroup->ready()) GTEST_SKIP() << cgroup->why();
  }

  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    RemoveOutputs(files);
    const ChildOutcome child = RunInChild([&] {
      TakeWay(way);
      if (cgroup && !cgroup->Enter()) return std::string("cannot enter the cgroup");
      if (!BecomeUser(user, user)) return std::string("cannot become the capped user");
      const rlimit cap{tasks, tasks};
      if (!cgroup && setrlimit(RLIMIT_NPROC, &cap) != 0) return std::string("cannot set the cap");
      SlotTaker taker;
      std::optional<WorkerPool> pool;
      if (!test.taker_first) pool.emplace(way.workers);
      if (!taker.TakeAll()) return std::string("the other process did not start");
      if (!pool) pool.emplace(way.workers);
      // One file alone, as ConvertWebPFile converts it, then the batch.
      const Status single = ConvertWebPFile(files[4].input, files[4].output, tfPNG, &*pool);
      std::filesystem::remove(files[4].output);
      return "single: " + (single.ok() ? std::string("converted") : single.reason()) + "; " +
             BatchOn(*pool, way, files, tfPNG, dir.path());
    });
    EXPECT_EQ(ChildResult(child), "single: converted; 4 converted; 1 passed over: not a WebP image that can be decoded");
  }
  for (const std::size_t i : {0, 2, 3, 4}) EXPECT_EQ(DetectFormat(files[i].output), "png") << files[i].output;
}

INSTANTIATE_TEST_SUITE_P(Threads, ThreadCapTest,
                         testing::Values(ThreadCapCase{"NoneLeftBeforeThePool", false, 0, true},
                                         ThreadCapCase{"TwelveTakenBeforeThePool", false, 12, true},
                                         ThreadCapCase{"TwelveTakenAfterThePool", false, 12, false},
                                         ThreadCapCase{"PidsCgroupTakenAfterThePool", true, 12, false}),
                         [](const auto& param) { return std::string(param.param.name); });

// A small disk that holds the first output but not the second: one at a time, the first
// is written and the second gets "No space left on device". The batch writes both at
// once, the second (quick to decode) before the first; yet it must end the same way, on a
// pool of any size.
TEST(FullDisk, AnOutputThatFitsAloneIsWrittenAsOneAtATimeWritesIt) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting takes root";
  TempDir dir;
  const std::string disk = dir / "disk";
  const SmallDisk small(disk, "18m");
  if (!small.ready()) GTEST_SKIP() << small.why();
  const std::vector<std::string> names = {"0.webp", "1.webp", "2.webp"};
  WriteFile(dir / names[0], NoiseWebP(2000, 2000));       // 12 MB as BMP, slow to decode
  WriteFile(dir / names[1], Flat(2000, 2000, 90));        // 12 MB as BMP, quick to decode
  WriteFile(dir / names[2], Flat(200, 200, 60));          // fits beside the first
  std::vector<BatchFile> files;
  for (const std::string& name : names) files.push_back({dir / name, disk + "/" + name + ".bmp"});

  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    RemoveOutputs(files);
    const ChildOutcome child = RunInChild([&] {
      TakeWay(way);
      return BatchIn(way, files, tfBMP, dir.path());
    });
    EXPECT_EQ(ChildResult(child),
              "2 converted; 1 passed over: cannot write \"DIR/disk/1.webp.bmp\": No space left on device");
    EXPECT_EQ(ListFolder(disk), (std::vector<std::string>{"0.webp.bmp", "2.webp.bmp"}));
    EXPECT_EQ(DetectFormat(files[0].output), "bmp");
  }
}

}  // namespace
