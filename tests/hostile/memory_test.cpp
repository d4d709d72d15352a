// The largest images the format allows: too large for the memory at hand, they end with
// "Out of memory" and leave nothing behind; otherwise they convert within a known bound.
#include <sched.h>
#include <sys/resource.h>

#include <set>
#include <string>
#include <tuple>

#include <QImageReader>
#include <gtest/gtest.h>

#include "conversion/converter.h"
#include "tests/hostile/child_process.h"
#include "tests/hostile/crafted_webp.h"
#include "tests/hostile/process_figures.h"
#include "tests/support/conversion_targets.h"
#include "tests/support/test_support.h"

namespace {

using namespace test_support;

constexpr int kLargest = 16383;
constexpr std::uint8_t kColour[4] = {40, 160, 220, 255};

std::string Convert(const std::string& input, const std::string& output, TargetFormat format) {
  try {
    const Status status = ConvertWebPFile(input, output, format);
    return status.ok() ? "converted" : "not converted: " + status.reason();
  } catch (const Exception& error) {
    return error.what();
  }
}

// Headroom left above what the process already maps: too little for the input or for
// any of the decoder's buffers, enough for its output buffer but not its working copy.
const std::size_t kHeadroomMiB[] = {64, 768, 1536};

class OutOfMemoryTest : public testing::TestWithParam<std::tuple<std::size_t, Target>> {};

TEST_P(OutOfMemoryTest, EndsWithOutOfMemoryAndWritesNothing) {
  if (UnderAddressSanitizer()) GTEST_SKIP() << "address-space limits mean nothing under AddressSanitizer";
  const auto& [headroom_mib, target] = GetParam();
  TempDir dir;
  const std::string input = dir / "x.webp";
  WriteFile(input, FlatLosslessWebP(kLargest, kLargest, kColour));

  const ChildOutcome child = RunInChild([&, headroom = headroom_mib, format = target.format] {
    const rlim_t limit = AddressSpaceInUse() + (rlim_t{headroom} << 20);
    const rlimit lowered{limit, limit};
    setrlimit(RLIMIT_AS, &lowered);
    return Convert(input, dir / "x.webp.out", format);
  });

  EXPECT_TRUE(child.exited) << "signal " << child.signal;
  EXPECT_EQ(child.report, "Out of memory");
  EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"x.webp"});
}

INSTANTIATE_TEST_SUITE_P(Limits, OutOfMemoryTest,
                         testing::Combine(testing::ValuesIn(kHeadroomMiB), testing::ValuesIn(kTargets)),
                         [](const auto& param) {
                           return std::to_string(std::get<0>(param.param)) + "MiB_" +
                                  TargetName(std::get<1>(param.param));
                         });

// An image that decodes in the memory at hand, but whose PNG encoding needs more than is
// left: the encoder's failure ends the batch with the same error as the decoder's. BMP,
// which needs next to nothing more, shows that the decoding fitted.
TEST(EncoderOutOfMemoryTest, EndsWithOutOfMemoryAndWritesNothing) {
  if (UnderAddressSanitizer()) GTEST_SKIP() << "address-space limits mean nothing under AddressSanitizer";
  constexpr int kSide = 3000;
  TempDir dir;
  const std::string input = dir / "x.webp";
  WriteFile(input, EncodeWebP(Pattern(kSide, kSide, false), false));
  const rlim_t pixels = rlim_t{4} * kSide * kSide;
  struct Case {
    Target target;
    const char* outcome;
  };
  for (const Case& c : {Case{kTargets[0], "Out of memory"}, Case{kTargets[2], "converted"}}) {
    SCOPED_TRACE(c.target.reader_format);
    const std::string output = input + c.target.extension;
    const ChildOutcome child = RunInChild([&] {
      // On one core the PNG encoder filters the whole image at once, far more than is left;
      // on several it works in small strips and would fit.
      cpu_set_t one_core;
      CPU_ZERO(&one_core);
      CPU_SET(sched_getcpu(), &one_core);
      sched_setaffinity(0, sizeof one_core, &one_core);
      // Room for the input, the decoded pixels and the decoder's own little.
      const rlim_t limit = AddressSpaceInUse() + pixels + (rlim_t{24} << 20);
      const rlimit lowered{limit, limit};
      setrlimit(RLIMIT_AS, &lowered);
      return Convert(input, output, c.target.format);
    });
    EXPECT_TRUE(child.exited) << "signal " << child.signal;
    EXPECT_EQ(child.report, c.outcome);
    EXPECT_EQ(Exists(output), std::string(c.outcome) == "converted");
  }
}

// The kinds of bitstream, whose decoding needs memory of different amounts.
struct BitstreamCase {
  const char* name;
  bool lossless;
  bool alpha;
};

const BitstreamCase kBitstreams[] = {
    {"Lossy", false, false}, {"LossyWithAlpha", false, true}, {"Lossless", true, false}};

void PrintTo(const BitstreamCase& c, std::ostream* out) { *out << c.name; }

class MemorySweepTest : public testing::TestWithParam<BitstreamCase> {};

// libwebp says only that it failed; whether for want of memory is judged by the memory
// that the image's kind of bitstream needs. Under every limit, from too little for the
// decoded pixels up to room for all that decoding takes, a sound image converts or ends
// the batch with "Out of memory", and is never called damaged.
TEST_P(MemorySweepTest, ASoundImageIsNeverCalledDamaged) {
  if (UnderAddressSanitizer()) GTEST_SKIP() << "address-space limits mean nothing under AddressSanitizer";
  constexpr int kWidth = 1536;
  constexpr int kHeight = 1024;
  constexpr rlim_t kStep = rlim_t{512} << 10;
  const BitstreamCase& c = GetParam();
  TempDir dir;
  const std::string input = dir / "x.webp";
  // Encoded in a child, so that the memory the encoder leaves in this process's heap
  // cannot serve the conversions below their limit.
  ASSERT_EQ(RunInChild([&] {
              WriteFile(input, EncodeWebP(Pattern(kWidth, kHeight, c.alpha), c.lossless));
              return std::string("encoded");
            }).report,
            "encoded");
  const rlim_t pixels = rlim_t{kWidth} * kHeight;

  std::set<std::string> outcomes;
  for (rlim_t headroom = 0; headroom <= 12 * pixels; headroom += kStep) {
    const ChildOutcome child = RunInChild([&] {
      const rlim_t limit = AddressSpaceInUse() + headroom;
      const rlimit lowered{limit, limit};
      setrlimit(RLIMIT_AS, &lowered);
      return Convert(input, dir / "x.webp.bmp", tfBMP);
    });
    ASSERT_TRUE(child.exited) << "signal " << child.signal;
    EXPECT_TRUE(child.report == "converted" || child.report == "Out of memory")
        << child.report << ", with " << (headroom >> 10) << " KiB of headroom";
    outcomes.insert(child.report);
  }
  EXPECT_EQ(outcomes, (std::set<std::string>{"Out of memory", "converted"})) << "the sweep missed the boundary";
}

INSTANTIATE_TEST_SUITE_P(Bitstreams, MemorySweepTest, testing::ValuesIn(kBitstreams),
                         [](const auto& param) { return std::string(param.param.name); });

class LargestImageTest : public testing::TestWithParam<Target> {};

// libwebp decodes a lossless image into a working copy of its own before it fills the
// output buffer, so both live at once; encoders add little to that.
TEST_P(LargestImageTest, ConvertsWithinTheDecodersMemory) {
  if (UnderAddressSanitizer()) GTEST_SKIP() << "memory figures mean nothing under AddressSanitizer";
  const Target& target = GetParam();
  TempDir dir;
  const std::string input = dir / "x.webp";
  const std::string output = input + target.extension;
  const auto webp = FlatLosslessWebP(kLargest, kLargest, kColour);
  WriteFile(input, webp);

  const ChildOutcome child = RunInChild([&, format = target.format] {
    const long before = ResidentKiB();
    const std::string outcome = Convert(input, output, format);
    return outcome + " " + std::to_string(PeakResidentKiB() - before);
  });

  ASSERT_TRUE(child.exited) << "signal " << child.signal;
  const auto space = child.report.rfind(' ');
  ASSERT_EQ(child.report.substr(0, space), "converted");
  const long peak_kib = std::stol(child.report.substr(space + 1));
  const long pixels_kib = long{kLargest} * kLargest * 4 / 1024;
  std::printf("peak memory of the conversion: %ld KiB, %.2f x the pixels\n", peak_kib,
              static_cast<double>(peak_kib) / static_cast<double>(pixels_kib));
  EXPECT_LE(peak_kib, static_cast<long>(webp.size() / 1024) + 2 * pixels_kib + 16 * 1024);

  QImageReader reader(QString::fromStdString(output));
  EXPECT_EQ(reader.format().toStdString(), target.reader_format);
  EXPECT_EQ(reader.size(), QSize(kLargest, kLargest));
}

INSTANTIATE_TEST_SUITE_P(Formats, LargestImageTest, testing::ValuesIn(kTargets),
                         [](const auto& param) { return TargetName(param.param); });

}  // namespace
