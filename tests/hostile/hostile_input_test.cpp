// Damaged and deceitful inputs, each converted to every format. A case either converts
// to exactly what libwebp decodes, or reports its reason and leaves nothing behind.
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/converter.h"
#include "tests/support/byte_edits.h"
#include "tests/support/conversion_targets.h"
#include "tests/support/crafted_webp.h"
#include "tests/support/decoded_match.h"
#include "tests/support/keep_output.h"
#include "tests/support/test_support.h"

namespace {

using namespace test_support;
using Bytes = std::vector<std::uint8_t>;

constexpr FailureKind kUndecodable = FailureKind::kUndecodable;
constexpr FailureKind kConverts = FailureKind::kNone;

// Byte offsets in a simple lossless file: "RIFF" size "WEBP" "VP8L" size.
constexpr std::size_t kRiffSize = 4;
constexpr std::size_t kFirstChunkSize = 16;
// In a file with an extended header: "VP8X" size flags, then the canvas size minus one.
constexpr std::size_t kCanvasWidth = 24;
constexpr std::size_t kSecondChunkSize = 12 + 18 + 4;

Bytes Lossless() { return EncodeWebP(Pattern(31, 13, true), true); }
// With alpha, libwebp writes an extended header, an alpha chunk and a lossy frame.
Bytes LossyWithAlpha() { return EncodeWebP(Pattern(31, 13, true), false); }

// Without the alpha, a simple file: the RIFF header and a lone "VP8 " chunk.
Bytes LossyOpaque() { return EncodeWebP(Pattern(31, 13, false), false); }

Bytes CutFront(const Bytes& bytes, std::size_t size) { return Bytes(bytes.begin() + size, bytes.end()); }

struct HostileCase {
  const char* name;
  Bytes (*content)();
  FailureKind failure;
  const char* file_name = "x.webp";
};

const HostileCase kCases[] = {
    {"RiffSizeBeyondFile", [] { return GrownLE32(Lossless(), kRiffSize, 4096); }, kUndecodable},
    {"RiffSizeMaximal", [] { return WithLE32(Lossless(), kRiffSize, 0xFFFFFFFF); }, kUndecodable},
    {"ChunkSizeBeyondFile", [] { return GrownLE32(Lossless(), kFirstChunkSize, 4096); }, kUndecodable},
    {"ChunkSizeMaximal", [] { return WithLE32(Lossless(), kFirstChunkSize, 0xFFFFFFFE); }, kUndecodable},
    {"AlphaChunkSizeBeyondFile", [] { return GrownLE32(LossyWithAlpha(), kSecondChunkSize, 4096); },
     kUndecodable},
    {"CanvasLargerThanImage",
     [] {
       Bytes bytes = LossyWithAlpha();
       for (std::size_t i = 0; i < 6; ++i) bytes.at(kCanvasWidth + i) = i % 3 == 2 ? 0 : 0x3F;
       return bytes;
     },
     kUndecodable},
    {"LosslessHeader16383NoData", [] { return LosslessHeaderOnly(16383, 16383); }, kUndecodable},
    {"LossyHeader16383NoData", [] { return LossyHeaderOnly(16383, 16383); }, kUndecodable},
    {"LosslessCutInRiffHeader", [] { return CutTo(Lossless(), 8); }, kUndecodable},
    {"LosslessCutInChunkHeader", [] { return CutTo(Lossless(), 16); }, kUndecodable},
    {"LosslessCutInImageHeader", [] { return CutTo(Lossless(), 23); }, kUndecodable},
    {"LosslessCutOneByteShort", [] { return CutTo(Lossless(), Lossless().size() - 1); }, kUndecodable},
    {"LossyCutInAlpha", [] { return CutTo(LossyWithAlpha(), kSecondChunkSize + 12); }, kUndecodable},
    {"LossyCutInFrame", [] { return CutTo(LossyWithAlpha(), LossyWithAlpha().size() * 3 / 4); },
     kUndecodable},
    {"LossyCutOneByteShort", [] { return CutTo(LossyWithAlpha(), LossyWithAlpha().size() - 1); },
     kUndecodable},
    {"TrailingBytes",
     [] {
       Bytes bytes = Lossless();
       bytes.insert(bytes.end(), 100, 0xAB);
       return bytes;
     },
     kConverts},
    // libwebp takes a lossless bitstream without its container, as the fuzzer found.
    {"BareLosslessBitstream", [] { return CutFront(Lossless(), kFirstChunkSize + 4); }, kConverts},
    // And a lone image chunk, or a bare lossy bitstream.
    {"LoneLosslessChunk", [] { return CutFront(Lossless(), kFirstChunkSize - 4); }, kConverts},
    {"BareLossyBitstream", [] { return CutFront(LossyOpaque(), kFirstChunkSize + 4); }, kConverts},
    {"NameWithSpacesLettersAndNewline", Lossless, kConverts, "a b \xC3\xA7\xC3\xBC\xE6\x97\xA5\nz.webp"},
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class HostileInputTest : public testing::TestWithParam<std::tuple<HostileCase, Target>> {};

TEST_P(HostileInputTest, ConvertsFaithfullyOrReportsAndLeavesNothing) {
  const auto& [c, target] = GetParam();
  TempDir dir;
  const std::string input = dir / c.file_name;
  const std::string output = input + target.extension;
  const Bytes content = c.content();
  WriteFile(input, content);

  const Status status = ConvertWebPFile(input, output, target.format);

  if (c.failure == kConverts) {
    ASSERT_TRUE(status.ok()) << status.reason();
    const KeepOutputOnFailure keep(output);
    EXPECT_EQ(DecodedMismatch(output, target, DecodeWebP(content)), "");
    EXPECT_EQ(ListFolder(dir.path()).size(), 2u);
  } else {
    EXPECT_EQ(status.kind(), c.failure) << status.reason();
    EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{c.file_name});
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInputTest,
                         testing::Combine(testing::ValuesIn(kCases), testing::ValuesIn(kTargets)),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param).name) + "_" +
                                  TargetName(std::get<1>(param.param));
                         });

}  // namespace
