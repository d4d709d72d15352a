// A bitmap whose BMP file would pass 4 GiB, beyond what the headers' 32-bit sizes can
// say, is refused before anything is written. Every row of the bitmap is the same
// memory, so that no test needs gigabytes of pixels.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bitmap/bitmap.h"
#include "imaging/imaging_service.h"
#include "tests/support/save_bitmap.h"
#include "tests/support/test_support.h"

namespace {

using namespace test_support;

struct Case {
  const char* name;
  int width;
  int height;
  std::uint8_t alpha;
};

// 24-bit rows of 3 × 40000 bytes, and 32-bit rows that make exactly 4 GiB of pixels.
const Case kCases[] = {
    {"OpaqueRowsPastFourGiB", 40000, 40000, 255},
    {"AlphaRowsOfFourGiB", 32768, 32768, 128},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class BmpWriterTest : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override { GdiplusStartup(); }
  void TearDown() override { GdiplusShutdown(); }
};

TEST_P(BmpWriterTest, RefusesAFileBeyondFourGiBAndWritesNothing) {
  const Case& test = GetParam();
  std::vector<std::uint8_t> row(std::size_t{4} * test.width, test.alpha);
  const TGPBitmap bitmap(test.width, test.height, 0, row.data());
  TempDir dir;

  const Status status = SaveBitmap(bitmap, dir / "out.bmp", ImageBmpEncoder);

  EXPECT_EQ(status.reason(), "BMP encoder: the image is too large for a BMP file");
  EXPECT_TRUE(ListFolder(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, BmpWriterTest, testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
