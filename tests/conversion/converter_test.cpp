// Valid WebP files of every kind converted with each format code. Each output is read
// back by Qt's readers and compared with libwebp's own decoding of the same file.
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/converter.h"
#include "tests/support/byte_edits.h"
#include "tests/support/conversion_targets.h"
#include "tests/support/decoded_match.h"
#include "tests/support/keep_output.h"
#include "tests/support/test_support.h"

namespace {

using namespace test_support;

struct Size {
  int width;
  int height;
};

// From a single pixel and a single row up to 300x200; 13 and 31 make odd widths and heights, so
// rows don't fill whole pairs or words.
const Size kSizes[] = {{1, 1}, {13, 1}, {31, 13}, {300, 200}};
// Every format, and a code out of range, which writes PNG.
const Target kCodes[] = {kTargets[0], kTargets[1], kTargets[2],
                         {static_cast<TargetFormat>(7), ".png", "png"}};

void PrintTo(const Size& size, std::ostream* out) { *out << size.width << "x" << size.height; }

// with alpha, lossless, size, target
using ConversionCase = std::tuple<bool, bool, Size, Target>;

// Builds names such as "OpaqueLossy_13x1_Code7". The format's number is used, not its extension,
// because two of the targets may write PNG and test names must be unique.
std::string CaseName(const testing::TestParamInfo<ConversionCase>& info) {
  const auto& [alpha, lossless, size, target] = info.param;
  return std::string(alpha ? "Alpha" : "Opaque") + (lossless ? "Lossless" : "Lossy") + "_" +
         std::to_string(size.width) + "x" + std::to_string(size.height) + "_Code" +
         std::to_string(static_cast<int>(target.format));
}

// Looks at the fourth byte of each BGRA pixel. An image encoded with alpha still counts as opaque
// if every alpha byte is 255.
bool IsOpaque(const Image& image) {
  for (std::size_t i = 3; i < image.bgra.size(); i += 4)
    if (image.bgra[i] != 255) return false;
  return true;
}

// Opaque images are written without alpha; the others keep it.
void ExpectPixelLayout(const std::string& format, bool opaque, const std::vector<std::uint8_t>& file) {
  if (format == "png") {
    EXPECT_EQ(file.at(24), 8) << "bit depth";
    EXPECT_EQ(file.at(25), opaque ? 2 : 6) << "colour type: 2 RGB, 6 RGBA";
  } else if (format == "bmp") {
    EXPECT_EQ(GetLE(file, 28, 2), opaque ? 24u : 32u) << "bits per pixel";
    if (opaque) return;
    EXPECT_EQ(GetLE(file, 30, 4), 3u) << "compression: bit fields";
    EXPECT_GE(GetLE(file, 14, 4), 108u) << "header carries an alpha mask";
    EXPECT_EQ(GetLE(file, 66, 4), 0xFF000000u) << "alpha mask";
  }
}

class ConversionTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, OutputMatchesLibwebpDecoding) {
  const auto& [alpha, lossless, size, target] = GetParam();
  TempDir dir;
  const std::vector<std::uint8_t> webp = EncodeWebP(Pattern(size.width, size.height, alpha), lossless);
  const std::string input = dir / "in.webp";
  const std::string output = input + target.extension;
  WriteFile(input, webp);
  const Image decoded = DecodeWebP(webp);

  const Status status = ConvertWebPFile(input, output, target.format);
  // Stops here on failure, since the checks below read the output.
  ASSERT_TRUE(status.ok()) << status.reason();
  const KeepOutputOnFailure keep(output);
  EXPECT_EQ(ListFolder(dir.path()),
            (std::vector<std::string>{"in.webp", "in.webp" + std::string(target.extension)}));
  EXPECT_EQ(DecodedMismatch(output, target, decoded), "");
  // Opacity comes from the decoded pixels, not from the alpha parameter.
  ExpectPixelLayout(target.reader_format, IsOpaque(decoded), ReadFile(output));
}

// 2 x 2 x 4 x 4 gives 64 cases.
INSTANTIATE_TEST_SUITE_P(AllKinds, ConversionTest,
                         testing::Combine(testing::Bool(), testing::Bool(), testing::ValuesIn(kSizes),
                                          testing::ValuesIn(kCodes)),
                         CaseName);

// The image of a simple file behind an extended header and an odd-sized colour profile far
// longer than a read of the headers takes at once.
std::vector<std::uint8_t> WithProfileFirst(const std::vector<std::uint8_t>& file, int width, int height) {
  constexpr std::size_t kProfile = 10001;
  std::vector<std::uint8_t> out{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0, 0x20};
  out.resize(out.size() + 9);
  SetLE(out, 24, 3, static_cast<std::uint32_t>(width - 1));
  SetLE(out, 27, 3, static_cast<std::uint32_t>(height - 1));
  out.insert(out.end(), {'I', 'C', 'C', 'P', 0, 0, 0, 0});
  SetLE(out, out.size() - 4, 4, kProfile);
  out.resize(out.size() + kProfile + 1, 0x5A);
  out.insert(out.end(), file.begin() + 12, file.end());
  SetLE(out, 4, 4, static_cast<std::uint32_t>(out.size() - 8));
  return out;
}

// libwebp takes an image in its RIFF file, as a lone image chunk or as a bare bitstream:
// converting it is counted the same memory in every form, from its headers, and the file
// is read no further than its data reaches (not into bytes after the container).
TEST(OpenWebPInputTest, CountsTheSameImageAlikeInEveryForm) {
  for (const bool lossless : {false, true}) {
    SCOPED_TRACE(lossless ? "lossless" : "lossy");
    const std::vector<std::uint8_t> file = EncodeWebP(Pattern(300, 200, false), lossless);
    std::vector<std::uint8_t> trailed = file;
    trailed.insert(trailed.end(), 100, 0xAB);
    const std::vector<std::uint8_t> extended = WithProfileFirst(file, 300, 200);
    const struct {
      const char* name;
      std::vector<std::uint8_t> bytes;
      std::size_t read;
    } forms[] = {{"RIFF file", trailed, file.size()},
                 {"lone chunk", {file.begin() + 12, file.end()}, file.size() - 12},
                 {"bare bitstream", {file.begin() + 20, file.end()}, file.size() - 20},
                 {"profile first", extended, extended.size()}};
    TempDir dir;
    std::vector<std::uint64_t> beside_input;
    for (const auto& form : forms) {
      const std::string path = dir / "x.webp";
      WriteFile(path, form.bytes);
      const WebPSource source = OpenWebPInput(path, tfPNG);
      ASSERT_TRUE(source.status.ok()) << form.name << ": " << source.status.reason();
      EXPECT_EQ(source.size, form.read) << form.name;
      beside_input.push_back(source.memory - source.size);
    }
    EXPECT_GT(beside_input[0], std::uint64_t{4 * 300 * 200});
    EXPECT_EQ(beside_input, std::vector<std::uint64_t>(std::size(forms), beside_input[0]));
  }
}

}  // namespace
