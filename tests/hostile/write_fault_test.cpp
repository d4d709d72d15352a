// Writing that fails part way, or a process killed while it writes: the output path keeps
// the earlier file byte for byte, and no partial or temporary file is left in the folder.
// Two processes converting to one output: each commit succeeds and publishes a whole file.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "conversion/converter.h"
#include "imaging/imaging_service.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_mounts.h"
#include "tests/support/conversion_targets.h"
#include "tests/support/test_support.h"

namespace {

using namespace test_support;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Noise compresses badly, so every format writes a large file slowly.
Bytes NoiseWebP(int width, int height) { return EncodeWebP(Noise(width, height, 11), false); }

std::string Convert(const std::string& input, const std::string& output, TargetFormat format) {
  try {
    const Status status = ConvertWebPFile(input, output, format);
    return status.ok() ? "converted" : status.reason();
  } catch (const Exception& error) {
    return error.what();
  }
}

// Where the file-size limit stops the writing: early on, or at the output's last byte,
// so that only the final flush fails.
enum class Cut { kEarly, kLastByte };

std::string CutName(Cut cut) { return cut == Cut::kEarly ? "Early" : "LastByte"; }
void PrintTo(Cut cut, std::ostream* out) { *out << CutName(cut); }

class FileSizeLimitTest : public testing::TestWithParam<std::tuple<Cut, Target, Place>> {};

// The limit (ulimit -f) raises SIGXFSZ, which ends a program that has not set it aside.
// The conversion of the user of a desktop program reports the failed write instead, and
// leaves the earlier output and no temporary file, also on a FUSE folder, where the
// output is written under a hidden name.
TEST_P(FileSizeLimitTest, ReportsTheReasonAndKeepsTheEarlierOutput) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user takes root";
  const auto& [cut, target, place] = GetParam();
  const PlaceFolder dir(place);
  if (!dir.ready()) GTEST_SKIP() << dir.why();
  const std::string input = dir / "x.webp";
  const std::string output = input + target.extension;
  WriteFile(input, NoiseWebP(256, 256));
  ASSERT_EQ(Convert(input, output, target.format), "converted");
  const auto full_size = static_cast<rlim_t>(fs::file_size(output));
  const Bytes earlier(5000, 0xEE);
  WriteFile(output, earlier);
  ASSERT_EQ(chown(output.c_str(), kUser, kUserGroup), 0);
  const rlim_t limit = cut == Cut::kEarly ? 4096 : full_size - 1;

  const ChildOutcome child = RunInChild([&, format = target.format] {
    // As a program started from a desktop has it, then as the program's start-up leaves it.
    signal(SIGXFSZ, SIG_DFL);
    GdiplusStartup();
    if (!BecomeUser()) return std::string("cannot become the unprivileged user");
    const rlimit lowered{limit, limit};
    setrlimit(RLIMIT_FSIZE, &lowered);
    return Convert(input, output, format);
  });

  ASSERT_TRUE(child.exited) << "signal " << child.signal;
  EXPECT_EQ(child.report, "cannot write \"" + output + "\": File too large");
  EXPECT_EQ(ReadFile(output), earlier);
  EXPECT_EQ(ListFolder(dir.path()).size(), 2u) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Cuts, FileSizeLimitTest,
                         testing::Combine(testing::Values(Cut::kEarly, Cut::kLastByte), testing::ValuesIn(kTargets),
                                          testing::Values(Place::kLocal, Place::kFuse)),
                         [](const auto& param) {
                           return CutName(std::get<0>(param.param)) + "_" + TargetName(std::get<1>(param.param)) +
                                  "_" + PlaceName(std::get<2>(param.param));
                         });

// The descriptor of a file in `folder` that process `pid` holds open, other than
// `except`; -1 when there is none.
int OpenFileIn(pid_t pid, const std::string& folder, const std::string& except) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fds, error)) {
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (!error && target.string().starts_with(folder + "/") && target.string() != except)
      return std::stoi(entry.path().filename().string());
  }
  return -1;
}

TEST(KilledWhileWriting, LeavesNeitherAPartialOutputNorATemporaryFile) {
  TempDir dir;
  const std::string input = dir / "x.webp";
  const std::string output = input + ".png";
  WriteFile(input, NoiseWebP(3000, 3000));
  const Bytes earlier(5000, 0xEE);
  WriteFile(output, earlier);

  ChildProcess child([&] { return Convert(input, output, tfPNG); });
  // Killed once the unnamed output holds bytes, or a while after it was opened if a writer
  // keeps its bytes to the end: either way in the middle of the output.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  int fd = -1;
  while (fd < 0 && Clock::now() < deadline) {
    fd = OpenFileIn(child.pid(), dir.path(), input);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(fd, 0) << "the conversion never opened its output";
  const std::string held = "/proc/" + std::to_string(child.pid()) + "/fd/" + std::to_string(fd);
  struct stat info {};
  for (const auto give_up = Clock::now() + std::chrono::seconds(2);
       Clock::now() < give_up && stat(held.c_str(), &info) == 0 && info.st_size == 0;)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  kill(child.pid(), SIGKILL);

  const ChildOutcome outcome = child.Wait();
  ASSERT_EQ(outcome.signal, SIGKILL) << "the conversion ended first: " << outcome.report;
  std::printf("killed with %lld bytes written\n", static_cast<long long>(info.st_size));
  EXPECT_EQ(ReadFile(output), earlier);
  EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"x.webp", "x.webp.png"}));
}

// The output's bytes. FUSE's path-based file systems may fail to open a name at the
// moment a rename replaces its file, which a local file system never does: the name is
// opened again then, and only what opens is judged.
Bytes ReadOutput(const std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ifstream in(path, std::ios::binary);
    if (in) return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

class SharedOutputTest : public testing::TestWithParam<Place> {};

// Two processes of one user convert one file to the same output over and over, as two
// windows of the program may: every conversion succeeds, and the output, read after
// each, is always the whole of it. On FUSE the outputs are written under hidden names.
TEST_P(SharedOutputTest, TwoProcessesConvertingToOneOutputPublishOnlyWholeFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user takes root";
  constexpr int kRounds = 40;
  const PlaceFolder dir(GetParam());
  if (!dir.ready()) GTEST_SKIP() << dir.why();
  const std::string input = dir / "big.webp";
  const std::string output = input + ".png";
  WriteFile(input, NoiseWebP(512, 512));
  ASSERT_EQ(Convert(input, output, tfPNG), "converted");
  const Bytes whole = ReadFile(output);
  fs::remove(output);

  const auto converter = [&] {
    if (!BecomeUser()) return std::string("cannot become the unprivileged user");
    int failed = 0;
    int partial = 0;
    std::string why;
    for (int round = 0; round < kRounds; ++round) {
      const std::string outcome = Convert(input, output, tfPNG);
      if (outcome != "converted") ++failed, why = " (" + outcome + ")";
      if (ReadOutput(output) != whole) ++partial;
    }
    return "failed conversions: " + std::to_string(failed) + why + ", partial files: " + std::to_string(partial);
  };
  ChildProcess first(converter);
  ChildProcess second(converter);
  EXPECT_EQ(first.Wait().report, "failed conversions: 0, partial files: 0");
  EXPECT_EQ(second.Wait().report, "failed conversions: 0, partial files: 0");
  EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"big.webp", "big.webp.png"}));
}

INSTANTIATE_TEST_SUITE_P(Places, SharedOutputTest, testing::Values(Place::kLocal, Place::kFuse),
                         [](const auto& param) { return PlaceName(param.param); });

}  // namespace
