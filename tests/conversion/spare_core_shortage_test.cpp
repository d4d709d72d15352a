// The encoder short of memory on the spare-core path, where the input and the decoder's
// threads still hold memory that the plain path gives back before it encodes: the
// conversion goes on the plain path from the same input, which must still be held, and
// writes the image.
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/converter.h"
#include "tests/conversion/failing_allocation.h"
#include "tests/support/conversion_targets.h"
#include "tests/support/decoded_match.h"
#include "tests/support/test_support.h"

namespace {

using namespace test_support;

// Less than the buffer of the output's file, which every encoder takes first, and more
// than the spare-core path takes on the converting thread before it: there the encoder
// is the first to ask, and the only one whose failure the path itself catches. A
// failure anywhere else, or on the plain path, ends the conversion with "Out of memory".
constexpr std::size_t kEncodersFirstBuffer = std::size_t{64} << 10;

struct ShortageCase {
  const char* name;
  bool alpha;
};

void PrintTo(const ShortageCase& c, std::ostream* out) { *out << c.name; }

// Rows encoded as they decode (opaque), and decoded whole on two threads (with alpha).
const ShortageCase kImages[] = {{"OpaqueLossy", false}, {"LossyWithAlpha", true}};

class SpareCoreShortageTest : public testing::TestWithParam<std::tuple<ShortageCase, Target>> {};

TEST_P(SpareCoreShortageTest, ConvertsOnThePlainPathFromTheInputItKept) {
  const auto& [image, target] = GetParam();
  TempDir dir;
  const std::string input = dir / "in.webp";
  const std::string output = input + target.extension;
  const std::vector<std::uint8_t> webp = EncodeWebP(Pattern(300, 200, image.alpha), false);
  WriteFile(input, webp);
  WebPInput read = ReadWebPInput(input);
  PendingOutput pending;
  {
    const OneAllocationFails shortage(kEncodersFirstBuffer);
    pending = EncodeWebPInput(std::move(read), output, target.format, {.spare_core = true});
    EXPECT_TRUE(shortage.failed()) << "no allocation of " << kEncodersFirstBuffer << " bytes or more";
  }
  const Status status = CommitOutput(pending);
  ASSERT_TRUE(status.ok()) << status.reason();
  EXPECT_EQ(DecodedMismatch(output, target, DecodeWebP(webp)), "");
  EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"in.webp", "in.webp" + std::string(target.extension)}));
}

INSTANTIATE_TEST_SUITE_P(Images, SpareCoreShortageTest,
                         testing::Combine(testing::ValuesIn(kImages), testing::ValuesIn(kTargets)),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) + "_" +
                                  TargetName(std::get<1>(test.param));
                         });

}  // namespace
