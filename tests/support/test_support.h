#pragma once
// Fixtures and readers for the tests: images of known pixels, WebP files made from them
// by libwebp's own encoder, outputs read back by Qt's image readers, temporary folders.
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// Pixels as blue, green, red, alpha, rows top to bottom.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;
  bool operator==(const Image&) const = default;
};

// A smooth pattern; with `alpha`, transparency that varies from 0 to 255.
Image Pattern(int width, int height, bool alpha);
// Opaque noise from `seed`: it compresses badly and decodes slowly.
Image Noise(int width, int height, unsigned seed);
// Encodes with libwebp: lossless, or lossy at quality 90.
std::vector<std::uint8_t> EncodeWebP(const Image& image, bool lossless);
// An animated WebP of two frames.
std::vector<std::uint8_t> EncodeAnimatedWebP(const Image& frame);
// Decodes with libwebp, as the program's decoder does.
Image DecodeWebP(const std::vector<std::uint8_t>& webp);
// Reads a PNG, JPEG or BMP file with Qt's readers; an empty image when unreadable.
Image ReadImageFile(const std::string& path);
// The format Qt's reader detects from the content ("png", "jpeg", "bmp"), or "".
std::string DetectFormat(const std::string& path);
// Largest difference of any channel between two images of equal size.
int MaxDifference(const Image& a, const Image& b);
// Mean absolute difference over all colour channels.
double MeanDifference(const Image& a, const Image& b);
// `image` blended over white, alpha made 255.
Image OverWhite(const Image& image);

std::vector<std::uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool Exists(const std::string& path);
// Names of the entries of a folder, sorted.
std::vector<std::string> ListFolder(const std::string& path);

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace test_support
