// The largest images the format allows: too large for the memory at hand, they end with
// "Out of memory" and leave nothing behind; otherwise they convert within a known bound.
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <QImageReader>
#include <gtest/gtest.h>

#include "conversion/converter.h"
#include "conversion/decoding_memory.h"
#include "conversion/webp_container.h"
#include "conversion/webp_decoder.h"
#include "encoding/png_encoder.h"
#include "tests/support/child_process.h"
#include "tests/support/crafted_webp.h"
#include "tests/support/process_figures.h"
#include "tests/support/conversion_targets.h"
#include "tests/support/skips.h"
#include "tests/support/test_support.h"

namespace {

using namespace test_support;

constexpr int kLargest = 16383;
constexpr std::uint8_t kColour[4] = {40, 160, 220, 255};

std::string Convert(const std::string& input, const std::string& output, TargetFormat format,
                    WorkerPool* pool = nullptr) {
  try {
    const Status status = ConvertWebPFile(input, output, format, pool);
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
  SKIP_UNLESS_HELD(Needs::kAddressSpaceLimit);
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
// left: the encoder's failure ends the conversion with the same error as the decoder's, and
// writes nothing. The PNG encoder works in strips of about 1 MiB of rows on any number of
// cores, so it needs a few MiB beyond the pixels (an IDAT chunk, a compressor, a strip's
// rows and its compressed piece), more than decoding a small lossy image needs beyond them
// and more than the BMP encoder (its output's buffer): the least headroom in which BMP
// converts leaves too little for PNG. The child keeps to one core, where the strips are
// compressed on the converting thread and no worker thread is started.
TEST(EncoderOutOfMemoryTest, EndsWithOutOfMemoryAndWritesNothing) {
  SKIP_UNLESS_HELD(Needs::kAddressSpaceLimit);
  constexpr int kSide = 1024;
  constexpr rlim_t kStep = rlim_t{128} << 10;
  TempDir dir;
  const std::string input = dir / "x.webp";
  ASSERT_EQ(RunInChild([&] {
              WriteFile(input, EncodeWebP(Pattern(kSide, kSide, false), false));
              return std::string("encoded");
            }).report,
            "encoded");
  const rlim_t pixels = rlim_t{4} * kSide * kSide;
  const auto convert_within = [&](rlim_t headroom, const Target& target) {
    const ChildOutcome child = RunInChild([&] {
      cpu_set_t one_core;
      CPU_ZERO(&one_core);
      CPU_SET(sched_getcpu(), &one_core);
      sched_setaffinity(0, sizeof one_core, &one_core);
      const rlim_t limit = AddressSpaceInUse() + headroom;
      const rlimit lowered{limit, limit};
      setrlimit(RLIMIT_AS, &lowered);
      return Convert(input, input + target.extension, target.format);
    });
    EXPECT_TRUE(child.exited) << "signal " << child.signal;
    return child.report;
  };
  rlim_t headroom = pixels;
  while (convert_within(headroom, kTargets[2]) != "converted") {
    headroom += kStep;
    ASSERT_LE(headroom, pixels + (rlim_t{64} << 20)) << "BMP did not convert with 64 MiB beyond the pixels";
  }
  EXPECT_EQ(convert_within(headroom, kTargets[0]), "Out of memory")
      << "PNG converted with " << ((headroom - pixels) >> 10) << " KiB beyond the pixels, as BMP did";
  EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"x.webp", "x.webp.bmp"}));
}

// libwebp takes an image in its RIFF file, as a lone image chunk, or as a bare bitstream,
// and needs the same memory for each: where that memory is short, each is "Out of memory"
// and none is called damaged.
TEST(ImageWithoutItsContainerTest, IsOutOfMemoryAsTheSameImageInItsFileIs) {
  SKIP_UNLESS_HELD(Needs::kAddressSpaceLimit);
  constexpr std::size_t kRiffHeader = 12;
  constexpr std::size_t kChunkHeader = 8;
  const std::vector<std::uint8_t> file = FlatLosslessWebP(8000, 8000, kColour);  // 244 MiB of pixels
  for (const std::size_t cut : {std::size_t{0}, kRiffHeader, kRiffHeader + kChunkHeader}) {
    SCOPED_TRACE(cut);
    TempDir dir;
    const std::string input = dir / "x.webp";
    WriteFile(input, std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(cut), file.end()));
    const ChildOutcome child = RunInChild([&] {
      const rlim_t limit = AddressSpaceInUse() + (rlim_t{200} << 20);
      const rlimit lowered{limit, limit};
      setrlimit(RLIMIT_AS, &lowered);
      return Convert(input, input + ".bmp", tfBMP);
    });
    EXPECT_TRUE(child.exited) << "signal " << child.signal;
    EXPECT_EQ(child.report, "Out of memory");
    EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"x.webp"});
  }
}

// A damaged file is told as it is however little memory is left beside the file: a
// header that claims more than the file holds is not believed.
TEST(DamagedFileUnderAMemoryLimitTest, IsToldAsWithoutALimit) {
  SKIP_UNLESS_HELD(Needs::kAddressSpaceLimit);
  for (const auto& entry : std::filesystem::directory_iterator(DAMAGED_FIXTURES)) {
    if (entry.path().extension() != ".webp") continue;
    SCOPED_TRACE(entry.path().filename());
    const std::vector<std::uint8_t> kept = ReadFile(std::filesystem::path(entry.path()).replace_extension(".expected"));
    const std::string expected(kept.begin(), std::find(kept.begin(), kept.end(), '\n'));
    TempDir dir;
    const ChildOutcome child = RunInChild([&] {
      const rlim_t limit = AddressSpaceInUse() + (rlim_t{64} << 20);
      const rlimit lowered{limit, limit};
      setrlimit(RLIMIT_AS, &lowered);
      return Convert(entry.path(), dir / "x.bmp", tfBMP);
    });
    EXPECT_TRUE(child.exited) << "signal " << child.signal;
    EXPECT_EQ(child.report, expected);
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

// Converts `input` to BMP beside it in a child whose address space may grow by `headroom`
// bytes beyond what it maps when it starts.
ChildOutcome ConvertToBmpWithHeadroom(const std::string& input, rlim_t headroom) {
  return RunInChild([&] {
    const rlim_t limit = AddressSpaceInUse() + headroom;
    const rlimit lowered{limit, limit};
    setrlimit(RLIMIT_AS, &lowered);
    return Convert(input, input + ".bmp", tfBMP);
  });
}

class MemorySweepTest : public testing::TestWithParam<BitstreamCase> {};

// libwebp says only that it failed; whether for want of memory is judged by the memory
// that the image's kind of bitstream needs. Under every limit, from too little for the
// decoded pixels up to room for all that decoding takes, a sound image converts or ends
// the batch with "Out of memory", and is never called damaged.
TEST_P(MemorySweepTest, ASoundImageIsNeverCalledDamaged) {
  SKIP_UNLESS_HELD(Needs::kAddressSpaceLimit);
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
    const ChildOutcome child = ConvertToBmpWithHeadroom(input, headroom);
    ASSERT_TRUE(child.exited) << "signal " << child.signal;
    EXPECT_TRUE(child.report == "converted" || child.report == "Out of memory")
        << child.report << ", with " << (headroom >> 10) << " KiB of headroom";
    outcomes.insert(child.report);
  }
  EXPECT_EQ(outcomes, (std::set<std::string>{"Out of memory", "converted"})) << "the sweep missed the boundary";
}

INSTANTIATE_TEST_SUITE_P(Bitstreams, MemorySweepTest, testing::ValuesIn(kBitstreams),
                         [](const auto& param) { return std::string(param.param.name); });

// A lossless image one row high and as wide as the format allows, whose every row is
// much of what decoding it takes, and whose buffers but the largest fit in what the heap
// has free: a page's step finds each limit at which libwebp fails. Under each, up to the
// first that converts, it ends the batch with "Out of memory" and is never called damaged.
TEST(OneRowMemorySweepTest, ASoundImageIsNeverCalledDamaged) {
  SKIP_UNLESS_HELD(Needs::kAddressSpaceLimit);
  constexpr rlim_t kPage = 4096;
  constexpr rlim_t kEnough = rlim_t{64} << 20;
  TempDir dir;
  const std::string input = dir / "x.webp";
  WriteFile(input, FlatLosslessWebP(kLargest, 1, kColour));

  std::string outcome;
  for (rlim_t headroom = 0; outcome != "converted"; headroom += kPage) {
    ASSERT_LE(headroom, kEnough) << "not converted with 64 MiB of headroom";
    const ChildOutcome child = ConvertToBmpWithHeadroom(input, headroom);
    ASSERT_TRUE(child.exited) << "signal " << child.signal;
    outcome = child.report;
    ASSERT_TRUE(outcome == "converted" || outcome == "Out of memory")
        << outcome << ", with " << headroom << " bytes of headroom";
  }
}

// Sizes where a row or a column is all of the image, the largest, and a middling one.
const int kLosslessShapes[][2] = {{1, 1}, {kLargest, 1}, {1, kLargest}, {300, 200}, {kLargest, kLargest}};

// libwebp decodes a lossless image into a copy of its own, 4 bytes a pixel, beside the
// BGRA output it then fills: both are held at once, whatever the image's shape.
TEST(LosslessDecodingMemoryTest, HoldsTheOutputAndTheDecodersCopyAtOnce) {
  for (const auto& [width, height] : kLosslessShapes) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    const std::vector<std::uint8_t> file = FlatLosslessWebP(width, height, kColour);
    const std::uint64_t pixel_bytes =
        std::uint64_t{4} * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    EXPECT_GE(DecodingMemory(BytesInMemory(file.data(), file.size())), 2 * pixel_bytes);
  }
}

class LargestImageTest : public testing::TestWithParam<Target> {};

// libwebp decodes a lossless image into a working copy of its own before it fills the
// output buffer, so both live at once; encoders add little to that.
TEST_P(LargestImageTest, ConvertsWithinTheDecodersMemory) {
  SKIP_UNLESS_HELD(Needs::kMemoryFigures);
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

// A PNG's strips are shared among helper threads, each with a compressor and buffers of
// its own: however many the pool has, they take at most 16 MiB beside what decoding
// alone takes (the file read, its pixels decoded, nothing written).
class PngPeakTest : public testing::TestWithParam<unsigned> {};

TEST_P(PngPeakTest, StaysWithinDecodingAlonePlus16MiBOnAnyPool) {
  SKIP_UNLESS_HELD(Needs::kMemoryFigures);
  TempDir dir;
  const std::string input = dir / "noise.webp";
  WriteFile(input, EncodeWebP(Noise(4096, 2048, 5), false));  // 64 strips of 1 MiB
  const auto peak_kib = [&](const std::function<std::string()>& work) {
    const ChildOutcome child = RunInChild([&] {
      const long before = ResidentKiB();
      const std::string outcome = work();
      return outcome + " " + std::to_string(PeakResidentKiB() - before);
    });
    EXPECT_TRUE(child.exited) << "signal " << child.signal;
    const auto space = child.report.rfind(' ');
    EXPECT_EQ(child.report.substr(0, space), "done");
    return std::stol(child.report.substr(space + 1));
  };
  const long decoding_kib = peak_kib([&] {
    WebPInput read = ReadWebPInput(input);
    int width = 0;
    int height = 0;
    std::uint8_t* pixels = WebPDecoder().decode(read.data.get(), read.size, &width, &height);
    WebPDecoder().free(pixels);
    return std::string(pixels != nullptr ? "done" : "not decoded");
  });
  const long png_kib = peak_kib([&] {
    WorkerPool pool(GetParam());
    const std::string outcome = Convert(input, dir / "noise.webp.png", tfPNG, &pool);
    return outcome == "converted" ? std::string("done") : outcome;
  });
  std::printf("%u workers: PNG %ld KiB, decoding alone %ld KiB\n", GetParam(), png_kib, decoding_kib);
  EXPECT_LE(png_kib, decoding_kib + 16 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Workers, PngPeakTest, testing::Values(1u, 2u, 15u, 64u),
                         [](const auto& param) { return std::to_string(param.param); });

// Strips chosen so large that one thread's take is more than half the 16 MiB: its rows
// and the piece it compresses them into, which for noise is as large as the rows, come to
// 8 MiB, a compressor beside. A second thread does not fit, so on any pool the writing
// thread compresses them alone, within 16 MiB beside the pixels; a helper would add its
// own rows and piece, and the window's pieces ahead, to well over it.
class PngLargeStripsPeakTest : public testing::TestWithParam<unsigned> {};

TEST_P(PngLargeStripsPeakTest, StayWithin16MiBBesideThePixelsOnAnyPool) {
  SKIP_UNLESS_HELD(Needs::kMemoryFigures);
  constexpr int kWidth = 4096;
  constexpr std::size_t kRowBytes = 1 + 3 * std::size_t{kWidth};  // opaque: a filter byte, then RGB
  constexpr int kStripRows = static_cast<int>((std::size_t{4} << 20) / kRowBytes);
  constexpr int kHeight = 12 * kStripRows;
  TempDir dir;
  // Made before the child starts, so that the child's peak counts the encoding alone.
  Image noise = Noise(kWidth, kHeight, 11);
  const ChildOutcome child = RunInChild([&] {
    const TGPBitmap bitmap(kWidth, kHeight, 4u * kWidth, noise.bgra.data());
    WorkerPool pool(GetParam());
    const long before = ResidentKiB();
    OutputFile file(dir / "noise.png");
    const Status status = EncodePngWith(bitmap, true, kStripRows, {&pool}, file);
    const long peak = PeakResidentKiB() - before;
    const bool done = status.ok() && file.Commit().ok();
    return std::string(done ? "done " : "not encoded ") + std::to_string(peak);
  });
  ASSERT_TRUE(child.exited) << "signal " << child.signal;
  const auto space = child.report.rfind(' ');
  ASSERT_EQ(child.report.substr(0, space), "done");
  const long peak_kib = std::stol(child.report.substr(space + 1));
  std::printf("%u workers: strips of %d rows, %ld KiB beside the pixels\n", GetParam(), kStripRows, peak_kib);
  EXPECT_LE(peak_kib, 16 * 1024) << "more threads than fit in 16 MiB";
}

INSTANTIATE_TEST_SUITE_P(Workers, PngLargeStripsPeakTest, testing::Values(1u, 2u, 15u, 64u),
                         [](const auto& param) { return std::to_string(param.param); });

}  // namespace
