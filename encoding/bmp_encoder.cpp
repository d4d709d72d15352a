#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "encoding/encoders.h"
#include "encoding/wide_loops.h"

namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;    // BITMAPINFOHEADER
constexpr std::uint32_t kV5HeaderSize = 124;     // BITMAPV5HEADER
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kSrgbColourSpace = 0x73524742;  // 'sRGB'
constexpr std::uint32_t kEmbeddedProfile = 0x4D424544;  // 'MBED': the profile follows the pixels
constexpr std::uint32_t kPixelsPerMetre = 3780;         // 96 dpi
// Sizes and offsets in the headers are 32-bit, so the whole file must stay below 4 GiB.
constexpr std::uint64_t kMaxFileSize = UINT32_MAX;
// Rows written at once: few writes, little memory.
constexpr std::uint64_t kBlockSize = std::uint64_t{1} << 20;

// The header's integers are little-endian, of kBytes bytes.
template <int kBytes>
void PutLE(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 8 * kBytes; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Blue, green, red of each pixel.
WIDE_WHERE_AVAILABLE void DropAlpha(
    const std::uint8_t* __restrict bgra, std::size_t width, std::uint8_t* __restrict bgr) {
  for (std::size_t x = 0; x < width; ++x) {
    bgr[3 * x] = bgra[4 * x];
    bgr[3 * x + 1] = bgra[4 * x + 1];
    bgr[3 * x + 2] = bgra[4 * x + 2];
  }
}

// A profile needs the V5 header, which also carries the alpha mask; opaque images
// without one keep the plain header that every reader knows. The caller has checked that
// the whole file fits the headers' 32-bit sizes, so no sum here wraps.
std::vector<std::uint8_t> Headers(std::uint32_t width, std::uint32_t height, bool opaque,
                                  std::uint32_t row_size, std::uint32_t profile_size) {
  const bool v5 = !opaque || profile_size != 0;
  const std::uint32_t info_size = v5 ? kV5HeaderSize : kInfoHeaderSize;
  const std::uint32_t pixels_offset = kFileHeaderSize + info_size;
  const std::uint32_t pixels_size = row_size * height;
  std::vector<std::uint8_t> out;
  out.reserve(pixels_offset);
  PutLE<2>(out, 0x4D42);                                 // "BM"
  PutLE<4>(out, pixels_offset + pixels_size + profile_size);  // file size
  PutLE<4>(out, 0);                                      // reserved
  PutLE<4>(out, pixels_offset);                          // offset of the pixels
  PutLE<4>(out, info_size);                              // header size
  PutLE<4>(out, width);                                  // width
  PutLE<4>(out, height);                                 // height; positive: bottom-up rows
  PutLE<2>(out, 1);                                      // planes
  PutLE<2>(out, opaque ? 24 : 32);                       // bits per pixel
  PutLE<4>(out, opaque ? kBiRgb : kBiBitfields);         // compression
  PutLE<4>(out, pixels_size);                            // size of the pixels
  PutLE<4>(out, kPixelsPerMetre);                        // horizontal resolution
  PutLE<4>(out, kPixelsPerMetre);                        // vertical resolution
  PutLE<4>(out, 0);                                      // colours used
  PutLE<4>(out, 0);                                      // important colours
  if (!v5) return out;
  PutLE<4>(out, opaque ? 0 : 0x00FF0000);                // red mask; unused for 24-bit rows
  PutLE<4>(out, opaque ? 0 : 0x0000FF00);                // green mask
  PutLE<4>(out, opaque ? 0 : 0x000000FF);                // blue mask
  PutLE<4>(out, opaque ? 0 : 0xFF000000);                // alpha mask
  PutLE<4>(out, profile_size ? kEmbeddedProfile : kSrgbColourSpace);  // colour space
  out.resize(out.size() + 36 + 12, 0);                   // end points, gamma: unused for both
  PutLE<4>(out, 4);                                      // intent: LCS_GM_IMAGES
  PutLE<4>(out, profile_size ? info_size + pixels_size : 0);  // profile offset from this header
  PutLE<4>(out, profile_size);                           // profile size
  PutLE<4>(out, 0);                                      // reserved
  return out;
}

}  // namespace

Status EncodeBmp(const TGPBitmap& bitmap, bool opaque, OutputFile& file) {
  // Computed in 64 bits and checked: WebP's sides of at most 16383 pixels and profiles
  // of at most 16 MiB stay near 1 GiB, but a bitmap can be made of any size.
  const auto width = static_cast<std::uint64_t>(bitmap.width());
  const auto height = static_cast<std::uint64_t>(bitmap.height());
  const std::uint64_t row_size = opaque ? (3 * width + 3) / 4 * 4 : 4 * width;
  const std::vector<std::uint8_t>& profile = bitmap.metadata().icc;
  if (kFileHeaderSize + kV5HeaderSize + row_size * height + profile.size() > kMaxFileSize)
    return Status::Failure(FailureKind::kEncoderFailed, "BMP", "the image is too large for a BMP file");
  const std::vector<std::uint8_t> headers =
      Headers(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), opaque,
              static_cast<std::uint32_t>(row_size), static_cast<std::uint32_t>(profile.size()));
  file.Write(headers.data(), headers.size());
  // The file holds the rows bottom-up. They are taken top-down, as a decoder that is still
  // at work hands them out, and each block of them is written where it belongs.
  const std::uint64_t pixels_at = headers.size();
  const std::uint64_t block_fits = kBlockSize / std::max<std::uint64_t>(row_size, 1);
  const int block_rows = static_cast<int>(std::clamp<std::uint64_t>(block_fits, 1, std::max<std::uint64_t>(height, 1)));
  std::vector<std::uint8_t> block(static_cast<std::size_t>(row_size) * static_cast<std::size_t>(block_rows), 0);
  for (int top = 0; top < bitmap.height() && file.good(); top += block_rows) {
    const int rows = std::min(block_rows, bitmap.height() - top);
    for (int i = 0; i < rows; ++i) {
      std::uint8_t* out = block.data() + static_cast<std::size_t>(rows - 1 - i) * row_size;
      if (opaque) DropAlpha(bitmap.row(top + i), width, out);
      else std::memcpy(out, bitmap.row(top + i), row_size);
    }
    const auto below = height - static_cast<std::uint64_t>(top + rows);
    file.WriteAt(pixels_at + below * row_size, block.data(), static_cast<std::size_t>(rows) * row_size);
  }
  if (!profile.empty()) file.WriteAt(pixels_at + height * row_size, profile.data(), profile.size());
  return Status::Ok();
}
