// Reads that fail part way through a file, as on a failing disk or network share: the file
// is reported as one that cannot be read, in the system's words, never as one that cannot
// be decoded; nothing is written for it, and a batch goes on past it. The files are served
// by a FUSE file system of the tests' own (failing_reads_fs.c), whose reads fail where a
// file's name says.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch/batch_pipeline.h"
#include "conversion/converter.h"
#include "platform/available_cores.h"
#include "tests/support/batch_outcome.h"
#include "tests/support/conversion_targets.h"
#include "tests/support/decoded_match.h"
#include "tests/support/scratch_mounts.h"
#include "tests/support/test_support.h"

namespace {

using namespace test_support;
using Bytes = std::vector<std::uint8_t>;
using Names = std::vector<std::string>;

constexpr const Target& kPng = kTargets[0];

struct ReadCase {
  const char* name;
  // The offset from which reads of the file fail, given its size; negative where none does.
  std::int64_t (*fail_at)(std::size_t size);
};

// A sound file shows that the file system itself serves files as they are. The others
// fail at the first byte, past the RIFF header (the first 12 bytes read, the chunks'
// headers do not), and in the middle of the image's data, after its headers were read.
constexpr ReadCase kCases[] = {
    {"Sound", [](std::size_t) -> std::int64_t { return -1; }},
    {"FirstByte", [](std::size_t) -> std::int64_t { return 0; }},
    {"PastRiffHeader", [](std::size_t) -> std::int64_t { return 12; }},
    {"InImageData", [](std::size_t size) { return static_cast<std::int64_t>(size / 2); }},
};

void PrintTo(const ReadCase& read_case, std::ostream* out) { *out << read_case.name; }

// Noise compresses badly, so that its image data is long.
Bytes NoiseWebP() { return EncodeWebP(Noise(200, 200, 17), false); }

std::string Convert(const std::string& input, const std::string& output) {
  try {
    const Status status = ConvertWebPFile(input, output, tfPNG);
    return status.ok() ? "converted" : status.reason();
  } catch (const Exception& error) {
    return error.what();
  }
}

class FailingReadsTest : public testing::TestWithParam<ReadCase> {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_ / "files");
    std::filesystem::create_directory(out_);
    view_.emplace(FAILING_READS_FS, dir_ / "files", dir_ / "view");
    if (!view_->ready()) GTEST_SKIP() << view_->why();
  }

  bool sound() const { return GetParam().fail_at(0) < 0; }

  // Puts `bytes` on the file system as `stem`.webp, failing as the case says; its path there.
  std::string Serve(const std::string& stem, const Bytes& bytes) const {
    const std::int64_t fail_at = GetParam().fail_at(bytes.size());
    const std::string name = stem + (fail_at < 0 ? "" : ".eio-at-" + std::to_string(fail_at)) + ".webp";
    WriteFile(dir_ / ("files/" + name), bytes);
    return dir_ / ("view/" + name);
  }

  // What converting the case's file at `input` must say.
  std::string Expected(const std::string& input) const {
    return sound() ? "converted" : "cannot read \"" + input + "\": Input/output error";
  }

  TempDir dir_;
  const std::string out_ = dir_ / "out";  // outputs, on a local folder
  std::optional<FailingReadsView> view_;  // declared after the folder, so unmounted before it goes
};

TEST_P(FailingReadsTest, OneFileIsReportedAsUnreadableAndLeavesNothing) {
  const Bytes bytes = NoiseWebP();
  const std::string input = Serve("image", bytes);
  const std::string output = out_ + "/image.webp.png";

  EXPECT_EQ(Convert(input, output), Expected(input));
  if (sound()) {
    EXPECT_EQ(DecodedMismatch(output, kPng, DecodeWebP(bytes)), "");
  } else {
    EXPECT_EQ(ListFolder(out_), Names{}) << "an output or a temporary file was left behind";
  }
}

// The file between two sound ones, which differ from it and from each other in kind
// (lossless with alpha, lossy) so that no output can pass for another's.
TEST_P(FailingReadsTest, ABatchPassesOverTheFileAndConvertsTheOthers) {
  const Bytes first = EncodeWebP(Pattern(64, 48, true), true);
  const Bytes middle = NoiseWebP();
  const Bytes last = EncodeWebP(Pattern(40, 30, false), false);
  WriteFile(dir_ / "files/first.webp", first);
  WriteFile(dir_ / "files/last.webp", last);
  const std::string middle_input = Serve("middle", middle);
  const std::vector<BatchFile> files = {{dir_ / "view/first.webp", out_ + "/first.png"},
                                        {middle_input, out_ + "/middle.png"},
                                        {dir_ / "view/last.webp", out_ + "/last.png"}};

  WorkerPool pool(AvailableCores());
  const BatchResult result = ConvertBatch(pool, files, tfPNG);

  EXPECT_EQ(Outcome(result), sound() ? "3 converted" : "2 converted; 1 passed over: " + Expected(middle_input));
  EXPECT_EQ(DecodedMismatch(files[0].output, kPng, DecodeWebP(first)), "");
  EXPECT_EQ(DecodedMismatch(files[2].output, kPng, DecodeWebP(last)), "");
  if (sound()) {
    EXPECT_EQ(DecodedMismatch(files[1].output, kPng, DecodeWebP(middle)), "");
  } else {
    EXPECT_EQ(ListFolder(out_), (Names{"first.png", "last.png"})) << "something was written for the middle file";
  }
}

INSTANTIATE_TEST_SUITE_P(Reads, FailingReadsTest, testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
