// The batch under the limits that a process meets: a memory cgroup, a cap on its threads,
// a full disk, a cap on its address space. Under each, the batch must give what
// converting the files one at a time gives, and the process must go on.
//
// Each batch runs in a child process, which takes the limit. Nothing in the parent
// converts, so each child starts the worker pool itself: a pool started before a fork
// has no threads in the child.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filelist/batch_pipeline.h"
#include "tests/hostile/child_process.h"
#include "tests/hostile/crafted_webp.h"
#include "tests/hostile/process_figures.h"
#include "tests/hostile/scratch_mounts.h"
#include "tests/support/test_support.h"

namespace {

using namespace test_support;
using Bytes = std::vector<std::uint8_t>;

// What a batch did, as one line: its paths under `dir` shown as "DIR".
std::string Outcome(const BatchResult& result, const std::string& dir) {
  std::string text = std::to_string(result.converted) + " converted";
  for (const auto& [item, status] : result.passed_over)
    text += "; " + std::to_string(item) + " passed over: " + status.reason();
  if (result.error) {
    text += "; stopped at " + std::to_string(result.stopped_at) + ": ";
    try {
      std::rethrow_exception(result.error);
    } catch (const std::exception& error) {
      text += error.what();
    } catch (...) {
      text += "an unknown error";
    }
  }
  for (std::size_t at; (at = text.find(dir)) != std::string::npos;) text.replace(at, dir.size(), "DIR");
  return text;
}

BatchSettings OneAtATime() {
  BatchSettings settings = DefaultBatchSettings();
  settings.files_in_flight = 1;
  return settings;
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

// A memory cgroup of its own beneath the process's, with a limit, removed with its owner.
// cgroup v1 or v2, whichever holds the memory controller. Where one cannot be made (no
// root, no memory controller, one not delegated here), why() says so.
class ScratchMemoryCgroup {
 public:
  explicit ScratchMemoryCgroup(std::uint64_t limit) {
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
      if (controllers.find(",memory,") != std::string::npos) {
        parent = "/sys/fs/cgroup/memory" + path;
        limit_file = "memory.limit_in_bytes";
      } else if (controllers == ",," && limit_file.empty() &&
                 ReadText("/sys/fs/cgroup/cgroup.controllers").find("memory") != std::string::npos) {
        parent = "/sys/fs/cgroup" + path;
        limit_file = "memory.max";
      }
    }
    if (parent.empty()) {
      why_ = "no memory controller";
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
      WriteText(parent + "/cgroup.subtree_control", "+memory\n");
    if (!std::filesystem::exists(folder_ + "/" + limit_file)) {
      why_ = "the memory controller is not delegated to " + parent;
      return;
    }
    WriteText(folder_ + "/" + limit_file, std::to_string(limit) + "\n");
    if (ReadText(folder_ + "/" + limit_file) != std::to_string(limit) + "\n") why_ = "the limit was not taken";
  }
  ~ScratchMemoryCgroup() {
    if (!folder_.empty()) rmdir(folder_.c_str());
  }
  ScratchMemoryCgroup(const ScratchMemoryCgroup&) = delete;
  ScratchMemoryCgroup& operator=(const ScratchMemoryCgroup&) = delete;

  bool ready() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  // Moves the calling process into the group: what it allocates from then on counts.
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

// Inside a memory cgroup the kernel does not refuse an allocation: it kills the process.
// Four images that need 128 MiB each (64 MiB of pixels and the lossless decoder's as
// much), under a limit of 200 MiB: one at a time, each converts; so must the batch, and
// the process lives.
TEST(MemoryCgroup, FilesThatFitOneAtATimeConvertInTheBatch) {
  if (UnderAddressSanitizer())
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine, where the cgroup counts it";
  TempDir dir;
  std::vector<BatchFile> files;
  for (int i = 0; i < 4; ++i) {
    const std::string input = dir / (std::to_string(i) + ".webp");
    WriteFile(input, Flat(4096, 4096, static_cast<std::uint8_t>(40 * i)));
    files.push_back({input, input + ".png"});
  }
  const ScratchMemoryCgroup cgroup(200 * kMiB);
  if (!cgroup.ready()) GTEST_SKIP() << cgroup.why();

  for (const bool alone : {true, false}) {
    SCOPED_TRACE(alone ? "one at a time" : "as a batch");
    for (const BatchFile& file : files) std::filesystem::remove(file.output);
    const ChildOutcome child = RunInChild([&] {
      if (!cgroup.Enter()) return std::string("cannot enter the cgroup");
      return Outcome(ConvertBatch(files, tfPNG, alone ? OneAtATime() : DefaultBatchSettings()), dir.path());
    });
    EXPECT_EQ(ChildResult(child), "4 converted");
    for (const BatchFile& file : files) EXPECT_EQ(DetectFormat(file.output), "png") << file.output;
  }
}

// A file that needs more than the cgroup allows, even alone, is "Out of memory" and ends
// the batch there, as any error does; the process lives to say so.
TEST(MemoryCgroup, AFileBeyondTheLimitIsOutOfMemory) {
  TempDir dir;
  const std::vector<BatchFile> files = {{dir / "0.webp", dir / "0.webp.png"},
                                        {dir / "1.webp", dir / "1.webp.png"},
                                        {dir / "2.webp", dir / "2.webp.png"}};
  WriteFile(files[0].input, Flat(1000, 1000, 10));
  WriteFile(files[1].input, Flat(8192, 8192, 20));  // 512 MiB
  WriteFile(files[2].input, Flat(1000, 1000, 30));
  const ScratchMemoryCgroup cgroup(200 * kMiB);
  if (!cgroup.ready()) GTEST_SKIP() << cgroup.why();

  for (const bool alone : {true, false}) {
    SCOPED_TRACE(alone ? "one at a time" : "as a batch");
    const ChildOutcome child = RunInChild([&] {
      if (!cgroup.Enter()) return std::string("cannot enter the cgroup");
      return Outcome(ConvertBatch(files, tfPNG, alone ? OneAtATime() : DefaultBatchSettings()), dir.path());
    });
    EXPECT_EQ(ChildResult(child), "1 converted; stopped at 1: Out of memory");
    EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"0.webp", "0.webp.png", "1.webp", "2.webp"}));
  }
}

// A user of its own, so that no other test's processes count against its process cap.
constexpr uid_t kCappedUser = 65530;
constexpr gid_t kCappedGroup = 65530;

// Under a cap on the user's processes and threads (ulimit -u, RLIMIT_NPROC) the worker
// pool gets fewer threads than the cores, or none: the batch runs on what it has, or on
// its own thread, and converts what one at a time converts.
class ThreadCapTest : public testing::TestWithParam<int> {};

TEST_P(ThreadCapTest, TheBatchConvertsOnTheThreadsItCanHave) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user takes root; the cap does not bind root";
  const int threads = GetParam();  // that the child may start beside its own
  TempDir dir;
  ASSERT_EQ(chown(dir.path().c_str(), kCappedUser, kCappedGroup), 0);
  const std::vector<std::string> names = {"0.webp", "1.webp", "2.webp", "3.webp", "4.webp"};
  WriteFile(dir / names[0], EncodeWebP(Pattern(300, 200, true), false));
  WriteFile(dir / names[1], {'R', 'I', 'F', 'F', 1, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8'});
  WriteFile(dir / names[2], Flat(2000, 1500, 70));
  WriteFile(dir / names[3], EncodeWebP(Pattern(1200, 900, false), true));
  WriteFile(dir / names[4], EncodeWebP(Pattern(64, 48, false), false));
  std::vector<BatchFile> files;
  for (const std::string& name : names) files.push_back({dir / name, dir / name + ".png"});

  const ChildOutcome child = RunInChild([&] {
    if (!BecomeUser(kCappedUser, kCappedGroup)) return std::string("cannot become the capped user");
    const rlim_t tasks = 1 + static_cast<rlim_t>(threads);
    const rlimit cap{tasks, tasks};
    if (setrlimit(RLIMIT_NPROC, &cap) != 0) return std::string("cannot set the cap");
    return Outcome(ConvertBatch(files, tfPNG), dir.path());
  });

  EXPECT_EQ(ChildResult(child), "4 converted; 1 passed over: not a WebP image that can be decoded");
  for (const std::size_t i : {0, 2, 3, 4}) EXPECT_EQ(DetectFormat(files[i].output), "png") << files[i].output;
}

INSTANTIATE_TEST_SUITE_P(Threads, ThreadCapTest, testing::Values(0, 1),
                         [](const auto& param) { return std::to_string(param.param) + "More"; });

// A small disk that holds the first output but not the second: one at a time, the first
// is written and the second gets "No space left on device". The batch writes both at
// once, the second (quick to decode) before the first; yet it must end the same way.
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

  for (const bool alone : {true, false}) {
    SCOPED_TRACE(alone ? "one at a time" : "as a batch");
    for (const BatchFile& file : files) std::filesystem::remove(file.output);
    const ChildOutcome child = RunInChild(
        [&] { return Outcome(ConvertBatch(files, tfBMP, alone ? OneAtATime() : DefaultBatchSettings()), dir.path()); });
    EXPECT_EQ(ChildResult(child),
              "2 converted; 1 passed over: cannot write \"DIR/disk/1.webp.bmp\": No space left on device");
    EXPECT_EQ(ListFolder(disk), (std::vector<std::string>{"0.webp.bmp", "2.webp.bmp"}));
    EXPECT_EQ(DetectFormat(files[0].output), "bmp");
  }
}

}  // namespace
