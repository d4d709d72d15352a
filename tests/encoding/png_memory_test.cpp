// Memory that runs short for one allocation while a PNG is written, from any size up:
// the image is written whole, decoding to its pixels, or the writer says "Out of memory";
// a file is never called written when a part of it could not be made. Sizes are taken
// around one strip's rows, each a filter byte and four bytes a pixel, and the strips are
// compressed on the calling thread alone, where the failing allocation is.
#include <cstddef>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "bitmap/bitmap.h"
#include "encoding/png_encoder.h"
#include "tests/conversion/failing_allocation.h"
#include "tests/support/test_support.h"

namespace {

using namespace test_support;

constexpr int kWidth = 1024;
constexpr int kHeight = 1000;
constexpr int kStripRows = 300;
// One strip's rows as PNG filters them: more than the 1 MiB of an IDAT chunk.
constexpr std::size_t kStripBytes = kStripRows * (1 + 4 * std::size_t{kWidth});

struct Case {
  const char* name;
  std::size_t fails_from;  // the first allocation of at least so many bytes fails
};

const Case kCases[] = {
    {"AKibibyte", 1024},
    {"AStripsRows", kStripBytes},
    {"MoreThanAStripsRows", kStripBytes + 1},
    {"FarMoreThanAnyStrip", 8 * kStripBytes},
};

void PrintTo(const Case& test, std::ostream* out) { *out << test.name; }

class PngMemoryTest : public testing::TestWithParam<Case> {};

TEST_P(PngMemoryTest, WritesTheWholeImageOrSaysOutOfMemory) {
  Image source = Pattern(kWidth, kHeight, true);
  const TGPBitmap bitmap(kWidth, kHeight, 4 * std::size_t{kWidth}, source.bgra.data());
  TempDir dir;
  const std::string path = dir / "out.png";
  OutputFile file(path);
  WorkerPool pool(1);
  Status status = Status::Ok();
  bool failed = false;
  {
    const OneAllocationFails shortage(GetParam().fails_from);
    status = EncodePngWith(bitmap, false, kStripRows, {&pool}, file);
    failed = shortage.failed();
  }
  if (failed) {
    EXPECT_EQ(status.kind(), FailureKind::kOutOfMemory) << status.reason();
    return;
  }
  ASSERT_TRUE(status.ok()) << status.reason();
  ASSERT_TRUE(file.Commit().ok());
  EXPECT_TRUE(ReadImageFile(path) == source) << "the file does not decode to the image's pixels";
}

INSTANTIATE_TEST_SUITE_P(Shortages, PngMemoryTest, testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
