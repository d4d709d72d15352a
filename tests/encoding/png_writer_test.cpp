// The PNG writer's files are well formed chunk by chunk, and two independent readers,
// libpng and Qt's, decode them to exactly the source pixels, for every filter type, for
// narrow and one-pixel images, and for data that does not compress; compressed as one
// strip, or in strips by one worker or several, the last strip ending short; the rows are
// filtered in strips exactly as in one pass over the image; and the bytes are the same
// however many workers share the strips.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "bitmap/bitmap.h"
#include "encoding/png_encoder.h"
#include "encoding/png_scanlines.h"
#include "imaging/imaging_service.h"
#include "tests/support/keep_output.h"
#include "tests/support/test_support.h"

namespace {

using namespace test_support;

constexpr std::size_t kLargestIdat = std::size_t{1} << 20;

enum class Content { kPattern, kFilterShowcase, kNoise };

struct Case {
  const char* name;
  int width;
  int height;
  bool alpha;
  Content content;
};

const Case kCases[] = {
    {"OnePixelOpaque", 1, 1, false, Content::kPattern},
    {"OnePixelAlpha", 1, 1, true, Content::kPattern},
    {"Width1Opaque", 1, 9, false, Content::kPattern},
    {"Width13Alpha", 13, 7, true, Content::kPattern},
    {"Width31Opaque", 31, 5, false, Content::kPattern},
    {"FiltersOpaque", 31, 40, false, Content::kFilterShowcase},
    {"FiltersAlpha", 13, 40, true, Content::kFilterShowcase},
    // Larger than the images that the writer compresses hardest.
    {"FiltersOpaqueLarge", 200, 120, false, Content::kFilterShowcase},
    // Compresses to more than its own size and spans two IDAT chunks.
    {"NoiseAlpha", 600, 600, true, Content::kNoise},
};

// How the strips are shared: among this many threads, the caller's included, so many rows each.
struct Sharing {
  unsigned threads;
  int strip_rows;
};

struct Work {
  const char* name;
  Sharing work;
};

const Work kWorks[] = {
    {"OneStrip", {1, 1 << 20}},
    // Strips in turn on the caller's thread.
    {"OneWorker", {1, 4}},
    // More strips than workers, most images' last strip shorter than the others.
    {"TwoWorkers", {2, 3}},
    {"FiveWorkersSingleRows", {5, 1}},
    // Pieces larger than an IDAT chunk, for the noise.
    {"ThreeWorkers", {3, 64}},
};

int Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Rows in PNG's byte order: every even row random, every odd row made so that one filter
// type, in turn, predicts all of it but a constant. Each filter is then the clear choice
// for some rows, and a fault in any of them shows in the decoded pixels.
std::vector<std::uint8_t> ShowcaseRows(int width, int height, int bpp, std::mt19937& random) {
  const int n = width * bpp;
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(n) * height);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = rows.data() + static_cast<std::size_t>(y) * n;
    if (y % 2 == 0) {
      for (int i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(random());
      continue;
    }
    const std::uint8_t* up = row - n;
    const int filter = (y / 2) % 5;
    for (int i = 0; i < n; ++i) {
      const int a = i >= bpp ? row[i - bpp] : 0;
      const int b = up[i];
      const int c = i >= bpp ? up[i - bpp] : 0;
      const int predicted = filter == 1   ? a
                            : filter == 2 ? b
                            : filter == 3 ? (a + b) / 2
                            : filter == 4 ? Paeth(a, b, c)
                                          : 0;
      row[i] = static_cast<std::uint8_t>(predicted + 7);
    }
  }
  return rows;
}

Image MakeImage(const Case& test) {
  std::mt19937 random(static_cast<unsigned>(test.width * 1000 + test.height));
  if (test.content == Content::kPattern) {
    Image image = Pattern(test.width, test.height, test.alpha);
    if (!test.alpha)
      for (std::size_t i = 3; i < image.bgra.size(); i += 4) image.bgra[i] = 255;
    return image;
  }
  Image image{test.width, test.height, std::vector<std::uint8_t>(4u * test.width * test.height)};
  const int bpp = test.alpha ? 4 : 3;
  std::vector<std::uint8_t> rgba;
  if (test.content == Content::kNoise) {
    rgba.resize(static_cast<std::size_t>(bpp) * test.width * test.height);
    for (auto& byte : rgba) byte = static_cast<std::uint8_t>(random());
  } else {
    rgba = ShowcaseRows(test.width, test.height, bpp, random);
  }
  for (std::size_t p = 0; p < image.bgra.size() / 4; ++p) {
    image.bgra[4 * p] = rgba[bpp * p + 2];
    image.bgra[4 * p + 1] = rgba[bpp * p + 1];
    image.bgra[4 * p + 2] = rgba[bpp * p];
    image.bgra[4 * p + 3] = test.alpha ? rgba[bpp * p + 3] : 255;
  }
  return image;
}

std::uint32_t BigEndian32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

struct Chunk {
  std::string type;
  std::vector<std::uint8_t> data;
};

// Splits a PNG file into its chunks, checking the signature and each chunk's CRC with
// zlib's own CRC; empty when any of them is wrong.
std::vector<Chunk> ReadChunks(const std::vector<std::uint8_t>& file) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file.size() < 8 || !std::equal(kSignature, kSignature + 8, file.begin())) return {};
  std::vector<Chunk> chunks;
  for (std::size_t at = 8; at < file.size();) {
    if (file.size() - at < 12) return {};
    const std::uint32_t length = BigEndian32(&file[at]);
    if (file.size() - at - 12 < length) return {};
    const std::uint8_t* type = &file[at + 4];
    const auto crc = static_cast<std::uint32_t>(crc32(0, type, 4 + length));
    if (crc != BigEndian32(type + 4 + length)) return {};
    chunks.push_back({std::string(type, type + 4), std::vector<std::uint8_t>(type + 4, type + 4 + length)});
    at += 12 + length;
  }
  return chunks;
}

// The image data inflated: every row, led by its filter type; empty when it does not
// inflate to the size the image has.
std::vector<std::uint8_t> Inflate(const std::vector<std::uint8_t>& zlib_stream, const Case& test) {
  const std::size_t row = 1 + static_cast<std::size_t>(test.width) * (test.alpha ? 4 : 3);
  std::vector<std::uint8_t> raw(row * test.height + 1);
  uLongf size = raw.size();
  if (uncompress(raw.data(), &size, zlib_stream.data(), zlib_stream.size()) != Z_OK) return {};
  if (size != row * test.height) return {};
  raw.resize(size);
  return raw;
}

// The filter type of every row.
std::set<int> FilterTypes(const std::vector<std::uint8_t>& rows, const Case& test) {
  std::set<int> types;
  for (std::size_t at = 0; at < rows.size(); at += rows.size() / test.height) types.insert(rows[at]);
  return types;
}

// libpng's reading of the file as blue, green, red, alpha.
Image ReadWithLibpng(const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return {};
  png.format = PNG_FORMAT_BGRA;
  Image image{static_cast<int>(png.width), static_cast<int>(png.height),
              std::vector<std::uint8_t>(PNG_IMAGE_SIZE(png))};
  if (!png_image_finish_read(&png, nullptr, image.bgra.data(), 0, nullptr)) return {};
  return image;
}

void PrintTo(const Case& test, std::ostream* out) { *out << test.name; }
void PrintTo(const Work& work, std::ostream* out) { *out << work.name; }

std::string TestName(const std::tuple<Case, Work>& param) {
  return std::string(std::get<0>(param).name) + "_" + std::get<1>(param).name;
}

class PngWriterTest : public testing::TestWithParam<std::tuple<Case, Work>> {
 protected:
  void SetUp() override { GdiplusStartup(); }
  void TearDown() override { GdiplusShutdown(); }

  TempDir dir_;
};

TEST_P(PngWriterTest, IndependentReadersDecodeTheSourcePixelsExactly) {
  const auto& [test, work] = GetParam();
  Image source = MakeImage(test);
  const std::string path = dir_ / "out.png";
  const KeepOutputOnFailure keep(path);
  const TGPBitmap bitmap(test.width, test.height, 4u * test.width, source.bgra.data());
  OutputFile file(path);
  WorkerPool pool(work.work.threads);
  ASSERT_TRUE(EncodePngWith(bitmap, bitmap.IsOpaque(), work.work.strip_rows, {&pool}, file).ok());
  ASSERT_TRUE(file.Commit().ok());

  const std::vector<Chunk> chunks = ReadChunks(ReadFile(path));
  ASSERT_GE(chunks.size(), 3u) << "a bad signature, length or CRC";
  EXPECT_EQ(chunks.front().type, "IHDR");
  ASSERT_EQ(chunks.front().data.size(), 13u);
  EXPECT_EQ(BigEndian32(&chunks.front().data[0]), static_cast<std::uint32_t>(test.width));
  EXPECT_EQ(BigEndian32(&chunks.front().data[4]), static_cast<std::uint32_t>(test.height));
  EXPECT_EQ(chunks.front().data[8], 8) << "bit depth";
  EXPECT_EQ(chunks.front().data[9], test.alpha ? 6 : 2) << "colour type";
  EXPECT_EQ(chunks.back().type, "IEND");
  EXPECT_TRUE(chunks.back().data.empty());
  std::vector<std::uint8_t> image_data;
  for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].type, "IDAT");
    // Every chunk but the last is full, however the pieces fall.
    if (i + 2 < chunks.size()) {
      EXPECT_EQ(chunks[i].data.size(), kLargestIdat);
    }
    EXPECT_LE(chunks[i].data.size(), kLargestIdat);
    image_data.insert(image_data.end(), chunks[i].data.begin(), chunks[i].data.end());
  }
  if (test.content == Content::kNoise) {
    EXPECT_GT(chunks.size(), 3u) << "one IDAT chunk only";
  }
  const std::vector<std::uint8_t> rows = Inflate(image_data, test);
  ASSERT_FALSE(rows.empty()) << "the image data does not inflate";
  if (test.content == Content::kFilterShowcase) {
    EXPECT_EQ(FilterTypes(rows, test), (std::set<int>{0, 1, 2, 3, 4}));
  }
  // Rows filtered in strips are filtered as in one pass over the whole image: a strip that
  // did not predict its first row from the row above would still decode right, as Up
  // then scores like None and Paeth like Sub, but its bytes would differ.
  std::vector<std::uint8_t> in_one_pass(rows.size());
  PngRowFilter(bitmap, bitmap.IsOpaque()).Write(0, test.height, in_one_pass.data());
  EXPECT_TRUE(rows == in_one_pass) << "the filtered rows differ from those of one pass";

  const Image by_libpng = ReadWithLibpng(path);
  EXPECT_TRUE(by_libpng == source) << "libpng: largest difference " << MaxDifference(by_libpng, source);
  const Image by_qt = ReadImageFile(path);
  EXPECT_TRUE(by_qt == source) << "Qt: largest difference " << MaxDifference(by_qt, source);
}

// The strips are cut by `strip_rows` alone: one worker, taking them in turn, and any
// number sharing them on the pool write the same file.
TEST_P(PngWriterTest, TheSameBytesWhateverTheWorkers) {
  const auto& [test, work] = GetParam();
  Image source = MakeImage(test);
  const TGPBitmap bitmap(test.width, test.height, 4u * test.width, source.bgra.data());
  std::vector<std::uint8_t> first;
  for (const unsigned workers : {1u, 2u, 3u, 5u, 16u}) {
    const std::string path = dir_ / ("out" + std::to_string(workers) + ".png");
    OutputFile file(path);
    WorkerPool pool(workers);
    ASSERT_TRUE(EncodePngWith(bitmap, bitmap.IsOpaque(), work.work.strip_rows, {&pool}, file).ok());
    ASSERT_TRUE(file.Commit().ok());
    const std::vector<std::uint8_t> bytes = ReadFile(path);
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first) << workers << " workers: " << bytes.size() << " bytes, one worker: " << first.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Images, PngWriterTest, testing::Combine(testing::ValuesIn(kCases), testing::ValuesIn(kWorks)),
                         [](const auto& param) { return TestName(param.param); });

}  // namespace
