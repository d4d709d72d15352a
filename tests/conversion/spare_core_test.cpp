// A conversion given a spare core decodes on libwebp's threads and, for an opaque lossy
// image, encodes each row as it is decoded. It must write the same bytes and report the
// same as one that is not, and hand a row to the encoder only once it is final.
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/converter.h"
#include "conversion/threaded_decoding.h"
#include "conversion/webp_decoder.h"
#include "tests/support/conversion_targets.h"
#include "tests/support/keep_output.h"
#include "tests/support/test_support.h"

namespace {

using namespace test_support;

struct ImageCase {
  const char* name;
  bool alpha;
  bool lossless;
  int width;
  int height;
  double kept;  // the share of the file that is kept: below 1, the rest is cut off
  std::size_t bytes_cut = 0;  // then this many more bytes cut off the end
  std::uint32_t riff_size_added = 0;  // the RIFF header claims more than the file holds
  bool converts() const { return kept == 1 && bytes_cut == 0 && riff_size_added == 0; }
};

void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.name; }

// Rows encoded as they decode (opaque lossy), decoded whole on two threads (lossy with
// alpha), and what takes the plain path (lossless); a file cut short fails the same way.
const ImageCase kImages[] = {
    {"OpaqueLossy", false, false, 300, 200, 1.0},     {"TallOpaqueLossy", false, false, 640, 1200, 1.0},
    {"LossyWithAlpha", true, false, 300, 200, 1.0},   {"Lossless", false, true, 300, 200, 1.0},
    {"OpaqueLossyCutShort", false, false, 640, 1200, 0.6},
    {"LossyWithAlphaCutShort", true, false, 640, 480, 0.8},
    // The last bytes of a lossy bitstream may not be needed to decode it, but the sizes in
    // its headers then claim more than the file holds: that is a damaged file either way.
    {"OpaqueLossyShortOfItsLastByte", false, false, 300, 200, 1.0, 1},
    {"OpaqueLossyShortOfItsLastThreeBytes", false, false, 300, 200, 1.0, 3},
    {"OpaqueLossyWithTooLargeARiffSize", false, false, 300, 200, 1.0, 0, 2},
};

std::vector<std::uint8_t> Fixture(const ImageCase& c) {
  std::vector<std::uint8_t> webp = EncodeWebP(Pattern(c.width, c.height, c.alpha), c.lossless);
  webp.resize(static_cast<std::size_t>(static_cast<double>(webp.size()) * c.kept) - c.bytes_cut);
  const std::uint32_t riff_size = (webp[4] | webp[5] << 8 | webp[6] << 16 | static_cast<std::uint32_t>(webp[7]) << 24) +
                                  c.riff_size_added;
  for (std::size_t i = 0; i < 4; ++i) webp[4 + i] = static_cast<std::uint8_t>(riff_size >> (8 * i));
  return webp;
}

// The output's bytes, or the reason there is none.
std::string Converted(const std::string& input, const std::string& output, TargetFormat format, bool spare_core) {
  PendingOutput pending = EncodeWebPInput(ReadWebPInput(input), output, format, spare_core);
  const Status status = CommitOutput(pending);
  if (!status.ok()) return "not converted: " + status.reason();
  const std::vector<std::uint8_t> bytes = ReadFile(output);
  return std::string(bytes.begin(), bytes.end());
}

class SpareCoreTest : public testing::TestWithParam<std::tuple<ImageCase, Target>> {};

TEST_P(SpareCoreTest, WritesWhatOneCoreWrites) {
  const auto& [image, target] = GetParam();
  TempDir dir;
  const std::string input = dir / "in.webp";
  WriteFile(input, Fixture(image));
  const std::string one_core = Converted(input, dir / "one", target.format, false);
  const KeepOutputOnFailure keep(dir / "two");
  const std::string two_cores = Converted(input, dir / "two", target.format, true);
  EXPECT_EQ(one_core.starts_with("not converted"), !image.converts()) << one_core.substr(0, 80);
  EXPECT_TRUE(one_core == two_cores) << "one core: " << one_core.size() << " bytes, two: " << two_cores.size()
                                     << " bytes (" << two_cores.substr(0, 60) << ")";
  // A failure leaves nothing behind on either path.
  const std::vector<std::string> written = image.converts() ? std::vector<std::string>{"in.webp", "one", "two"}
                                                             : std::vector<std::string>{"in.webp"};
  EXPECT_EQ(ListFolder(dir.path()), written);
}

INSTANTIATE_TEST_SUITE_P(Images, SpareCoreTest,
                         testing::Combine(testing::ValuesIn(kImages), testing::ValuesIn(kTargets)),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) + "_" +
                                  TargetName(std::get<1>(test.param));
                         });

// A 3×257 lossy image (found by the fuzzer) whose bitstream runs out before its last rows,
// with bytes after its chunk and its RIFF: libwebp decodes past the end as zeros, and
// those bytes must not take their place.
const std::uint8_t kBitstreamShortOfItsRows[] = {
    0x52, 0x49, 0x46, 0x46, 0xb8, 0x00, 0x00, 0x00, 0x57, 0x45, 0x42, 0x50, 0x56, 0x50, 0x38, 0x20,
    0xac, 0x00, 0x00, 0x00, 0x70, 0x09, 0x00, 0x9d, 0x01, 0x2a, 0x03, 0x00, 0x01, 0x01, 0x3e, 0x71,
    0x28, 0x0f, 0x47, 0xa4, 0xda, 0xa2, 0xa1, 0x21, 0x3e, 0x1d, 0xf0, 0x90, 0x0e, 0x09, 0x69, 0x02,
    0xe0, 0x00, 0x1d, 0x43, 0x1e, 0xbc, 0x70, 0x01, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f,
    0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f,
    0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0xfa, 0x01,
    0x4a, 0x01, 0x52, 0x7f, 0x6c, 0x62, 0xd8, 0xc7, 0xbf, 0xff, 0x31, 0xe1, 0x50, 0xd4, 0x36, 0x92,
    0xc3, 0x1f, 0xc8, 0xb1, 0x9c, 0x41, 0x10, 0x6d, 0x79, 0x5e, 0xd7, 0xf5, 0xf7, 0xe7, 0x3f, 0x14,
    0xb9, 0x6d, 0xa4, 0x74, 0x98, 0xf6, 0x84, 0x6f, 0x18, 0x4c, 0x9a, 0x3c, 0xef, 0xf7, 0xd1, 0x9f,
    0xbf, 0x6d, 0xdf, 0xc9, 0x7d, 0xb0, 0x0d, 0x57, 0xdb, 0xd3, 0x7e, 0x7e, 0xa6, 0xc9, 0x8a, 0x50,
    0x4f, 0xde, 0x08, 0xb7, 0x74, 0x91, 0x6f, 0xb7, 0xec, 0xb2, 0x33, 0x89, 0x3c, 0x91, 0xfe, 0x80,
    0xc2, 0x4b, 0x97, 0x9b, 0xeb, 0x57, 0x45, 0x7b, 0x80, 0x00, 0xfd, 0x44, 0x88, 0x30, 0x80, 0x90,
    0x09, 0xcb, 0xe2, 0x16, 0x17, 0xdf, 0x0d, 0xf0, 0xca, 0xce, 0xe3, 0x88, 0xc7, 0x95, 0xff, 0xf9,
    0x1d, 0x6f, 0x0e, 0x85, 0xc3, 0xe0, 0xd0, 0xff, 0xf2, 0x6e, 0xc1, 0x0b, 0xb4, 0x91, 0x56, 0x5e,
    0x26, 0x82, 0x09, 0xb0, 0x46, 0x5b, 0xee, 0x55, 0xff, 0x62, 0x36, 0x5d, 0xeb, 0xae, 0xd9, 0xaf,
    0xc4, 0xd0, 0x40, 0x3a, 0xb3, 0x27, 0xe2, 0x12, 0x01, 0xdf, 0xff, 0xfc, 0x9f, 0x37, 0xff, 0xf9,
    0x3a, 0x64, 0x98, 0xee, 0x5f, 0x35, 0xe1, 0xda, 0x0a, 0x04, 0xe3, 0xad, 0xf6, 0x22, 0xee, 0xa4,
    0x1d, 0xd5, 0xc3, 0x04, 0xbc, 0x0a, 0x9f, 0x16, 0xfc, 0x42, 0xe1, 0x95, 0x0b, 0xdf, 0x62, 0xe3,
    0x9f, 0x9b, 0xf6, 0xa5, 0x75, 0xf8, 0x7d, 0x7f, 0xc3, 0x2b, 0xd9, 0xbe, 0xb4, 0x4a, 0xbf, 0xc5,
    0xf3, 0xff, 0xdc, 0x94, 0xff, 0xef, 0xf9, 0xed, 0x4f, 0x1f, 0x1a, 0x13, 0x9b, 0xf6, 0xa5, 0x75,
    0xf8, 0x7d, 0x7f, 0xc3, 0x20, 0x2b, 0xd9, 0xbe, 0xb4, 0x4a, 0xbf, 0xc5, 0xf3, 0xff, 0xdc, 0x94,
    0xff, 0xef, 0xf9, 0xed, 0x4f, 0x1f, 0x1a, 0x13, 0x00,
};

TEST(SpareCoreTest, ReadsNothingBeyondTheBitstreamsChunk) {
  TempDir dir;
  const std::string input = dir / "in.webp";
  WriteFile(input, std::vector<std::uint8_t>(std::begin(kBitstreamShortOfItsRows), std::end(kBitstreamShortOfItsRows)));
  for (const Target& target : kTargets) {
    SCOPED_TRACE(TargetName(target));
    EXPECT_TRUE(Converted(input, dir / "one", target.format, false) ==
                Converted(input, dir / "two", target.format, true));
  }
}

// A reader that copies each row the moment it is published sees the final pixels: a row
// published before libwebp has finished it (its filtering and upsampling need the rows
// below) would be copied early and differ.
TEST(ThreadedDecodingTest, PublishesEachRowOnlyWhenFinal) {
  ASSERT_TRUE(WebPDecoder().advanced) << "the system's libwebp offers advanced decoding";
  const int width = 512;
  const int height = 1536;
  const std::vector<std::uint8_t> webp = EncodeWebP(Pattern(width, height, false), false);
  const std::size_t row = std::size_t{4} * width;
  std::vector<std::uint8_t> pixels(row * height);
  std::vector<std::uint8_t> copied(row * height);
  RowProgress progress;
  bool decoded = false;
  {
    std::jthread reader([&] {
      for (int y = 0; y < height; ++y) {
        progress.WaitFor(y + 1);
        std::memcpy(copied.data() + row * y, pixels.data() + row * y, row);
      }
    });
    decoded = DecodeRowsWithThreads(*WebPDecoder().advanced, webp.data(), webp.size(), pixels.data(), width, height,
                                    progress);
  }
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(copied == DecodeWebP(webp).bgra);
}

// Cut short, it fails, and still publishes every row so that no reader waits for ever.
TEST(ThreadedDecodingTest, FailsOnAFileCutShortAndReleasesItsReaders) {
  ASSERT_TRUE(WebPDecoder().advanced);
  const int width = 256;
  const int height = 512;
  std::vector<std::uint8_t> webp = EncodeWebP(Pattern(width, height, false), false);
  webp.resize(webp.size() / 2);
  std::vector<std::uint8_t> pixels(std::size_t{4} * width * height);
  RowProgress progress;
  EXPECT_FALSE(DecodeRowsWithThreads(*WebPDecoder().advanced, webp.data(), webp.size(), pixels.data(), width, height,
                                     progress));
  progress.WaitFor(height);
}

}  // namespace
