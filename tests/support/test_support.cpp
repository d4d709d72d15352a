/*
 * Builds images in memory, turns them into still or animated WebP bytes, reads results back and
 * measures how far two images differ. Pixels travel as an Image in BGRA order, so the output of
 * one function can feed the next: a generated image goes through EncodeWebP and DecodeWebP, then
 * into MaxDifference or MeanDifference. OverWhite flattens alpha first where the compared output
 * has none. The functions share no state; TempDir alone holds a resource, a folder that lives as
 * long as the object.
 */
#include "tests/support/test_support.h"

#include <QImage>
#include <QImageReader>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace test_support {

Image Noise(int width, int height, unsigned seed) {
  Image image{width, height, std::vector<std::uint8_t>(std::size_t{4} * width * height)};
  // The same seed gives the same bytes on every run, because the standard fixes this generator's
  // sequence. Alpha bytes draw no number from it.
  std::mt19937 random(seed);
  for (std::size_t i = 0; i < image.bgra.size(); ++i)
    image.bgra[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(random());
  return image;
}

Image Pattern(int width, int height, bool alpha) {
  Image image{width, height, std::vector<std::uint8_t>(std::size_t{4} * width * height)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &image.bgra[4 * (std::size_t{1} * y * width + x)];
      // The divisor is width - 1 so that the last column reaches 255: width 5 gives 0, 63, 127,
      // 191, 255. The max keeps a one-pixel side from dividing by zero.
      p[0] = static_cast<std::uint8_t>(255 * x / std::max(1, width - 1));
      p[1] = static_cast<std::uint8_t>(255 * y / std::max(1, height - 1));
      // Red is 192 on every third diagonal and 128 elsewhere, giving sharp edges among the
      // gradients.
      p[2] = static_cast<std::uint8_t>(128 + 64 * ((x + y) % 3 == 0));
      p[3] = alpha ? static_cast<std::uint8_t>(255 * (x + y) / std::max(1, width + height - 2)) : std::uint8_t{255};
    }
  }
  return image;
}

std::vector<std::uint8_t> EncodeWebP(const Image& image, bool lossless) {
  std::uint8_t* out = nullptr;
  const int stride = 4 * image.width;
  // Both calls return 0 on failure and otherwise allocate `out`, which must go back through
  // WebPFree. Lossless mode uses libwebp's defaults, which may change the colours of fully
  // transparent pixels.
  const std::size_t size =
      lossless ? WebPEncodeLosslessBGRA(image.bgra.data(), image.width, image.height, stride, &out)
               : WebPEncodeBGRA(image.bgra.data(), image.width, image.height, stride, 90, &out);
  if (size == 0) throw std::runtime_error("WebP encoding failed");
  std::vector<std::uint8_t> bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

namespace {

// Adds `frame`, shown from `timestamp_ms` on, losslessly.
void AddFrame(WebPAnimEncoder* encoder, const Image& frame, int timestamp_ms) {
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  WebPPicture picture;
  WebPPictureInit(&picture);
  // Set before the import, so that the pixels are stored as ARGB, which lossless coding needs, and
  // not converted to YUV.
  picture.use_argb = 1;
  picture.width = frame.width;
  picture.height = frame.height;
  WebPPictureImportBGRA(&picture, frame.bgra.data(), 4 * frame.width);
  WebPAnimEncoderAdd(encoder, &picture, timestamp_ms, &config);
  WebPPictureFree(&picture);
}

}  // namespace

std::vector<std::uint8_t> EncodeAnimatedWebP(const Image& frame) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(frame.width, frame.height, &options);
  AddFrame(encoder, frame, 0);
  Image second = frame;
  // Complementing every byte, alpha included, makes the second frame differ from the first, so the
  // encoder cannot merge them into one.
  for (auto& byte : second.bgra) byte = static_cast<std::uint8_t>(255 - byte);
  AddFrame(encoder, second, 100);
  // A null frame ends the input; its timestamp closes the second frame, which therefore lasts from
  // 100 to 200 ms.
  WebPAnimEncoderAdd(encoder, nullptr, 200, nullptr);
  WebPData data;
  WebPDataInit(&data);
  const bool ok = WebPAnimEncoderAssemble(encoder, &data) != 0;
  // Deleted before the check so that the throwing path releases it too; the assembled data is held
  // separately.
  WebPAnimEncoderDelete(encoder);
  if (!ok) throw std::runtime_error("animated WebP encoding failed");
  std::vector<std::uint8_t> bytes(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  return bytes;
}

Image DecodeWebP(const std::vector<std::uint8_t>& webp) {
  Image image;
  std::uint8_t* pixels = WebPDecodeBGRA(webp.data(), webp.size(), &image.width, &image.height);
  if (pixels == nullptr) throw std::runtime_error("libwebp cannot decode the fixture");
  image.bgra.assign(pixels, pixels + std::size_t{4} * image.width * image.height);
  WebPFree(pixels);
  return image;
}

Image ReadImageFile(const std::string& path) {
  QImage read(QString::fromStdString(path));
  if (read.isNull()) return {};
  // ARGB32 is stored as blue, green, red, alpha on little-endian machines.
  const QImage argb = read.convertToFormat(QImage::Format_ARGB32);
  Image image{argb.width(), argb.height(), {}};
  for (int y = 0; y < argb.height(); ++y) {
    const uchar* row = argb.constScanLine(y);
    // Copied row by row because Qt addresses pixels by scan line; four bytes per pixel leave no
    // padding in the result.
    image.bgra.insert(image.bgra.end(), row, row + 4 * argb.width());
  }
  return image;
}

std::string DetectFormat(const std::string& path) {
  return QImageReader(QString::fromStdString(path)).format().toStdString();
}

int MaxDifference(const Image& a, const Image& b) {
  int worst = 0;
  for (std::size_t i = 0; i < std::min(a.bgra.size(), b.bgra.size()); ++i)
    worst = std::max(worst, std::abs(a.bgra[i] - b.bgra[i]));
  return worst;
}

double MeanDifference(const Image& a, const Image& b) {
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < std::min(a.bgra.size(), b.bgra.size()); ++i) {
    // Alpha is left out of both sum and count: one pixel with colour differences 3, 0 and 6 gives
    // 3.
    if (i % 4 == 3) continue;
    sum += std::abs(a.bgra[i] - b.bgra[i]);
    ++count;
  }
  return count ? sum / static_cast<double>(count) : 0;
}

Image OverWhite(const Image& image) {
  Image blended = image;
  for (std::size_t i = 0; i < blended.bgra.size(); i += 4) {
    const int alpha = image.bgra[i + 3];
    // Adding 127 rounds to nearest: colour 100 at alpha 128 gives (12800 + 32385 + 127) / 255 =
    // 177.
    for (int c = 0; c < 3; ++c)
      blended.bgra[i + c] = static_cast<std::uint8_t>((image.bgra[i + c] * alpha + 255 * (255 - alpha) + 127) / 255);
    blended.bgra[i + 3] = 255;
  }
  return blended;
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators keep whitespace bytes; a file that cannot be opened gives an empty
  // vector, not an exception.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write fixture " + path);
}

bool Exists(const std::string& path) {
  std::error_code error;
  // The link itself is examined, not its target, so a dangling symbolic link counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qev-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable buffer, which then holds
  // the real folder name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports failures without throwing; an exception leaving a destructor
  // would end the process.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace test_support
