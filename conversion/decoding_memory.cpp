#include "conversion/decoding_memory.h"

#include "conversion/little_endian.h"
#include "conversion/webp_container.h"

namespace {

// What libwebp 1.2, which needs the most, allocates at once: the BGRA output; for a lossy
// image a few macroblock rows' caches, with alpha the alpha plane twice (the frame's and
// the alpha decoder's) and for compressed alpha the lossless buffers; for a lossless image
// those buffers. Less would let a failed decoding's check find memory that libwebp did
// not, and call a sound file damaged.
constexpr std::uint64_t kOutputPerPixel = 4;
constexpr std::uint64_t kLossyPerColumn = 320;  // about 280 bytes of caches a column, rounded up
constexpr std::uint64_t kAlphaPlanes = 2;

// The lossless decoder's buffers: 4 bytes a pixel, and 17 rows of cache.
std::uint64_t LosslessWorkingMemory(std::uint64_t width, std::uint64_t height) {
  return 4 * (width * height + 17 * width);
}

}  // namespace

std::uint64_t DecodingMemory(const WebPBytes& bytes) {
  std::uint64_t memory = 0;
  bool alpha_plane = false;
  bool lossless_alpha = false;
  ForEachWebPChunk(bytes, [&](const WebPChunk& chunk) {
    if (chunk.fourcc == "VP8 ") {
      // Frame tag (3 bytes) and start code (3 bytes), then 14-bit width and height.
      if (chunk.size < 10) return false;
      const std::uint64_t width = GetLE(chunk.payload + 6, 2) & 0x3FFF;
      const std::uint64_t height = GetLE(chunk.payload + 8, 2) & 0x3FFF;
      memory = kOutputPerPixel * width * height + kLossyPerColumn * width;
      if (alpha_plane) memory += kAlphaPlanes * width * height;
      if (lossless_alpha) memory += LosslessWorkingMemory(width, height);
      return false;
    }
    if (chunk.fourcc == "VP8L") {
      // Signature byte, then width − 1 and height − 1 in 14 bits each.
      if (chunk.size < 5) return false;
      const std::uint32_t bits = GetLE(chunk.payload + 1, 4);
      const std::uint64_t width = (bits & 0x3FFF) + 1;
      const std::uint64_t height = (bits >> 14 & 0x3FFF) + 1;
      memory = kOutputPerPixel * width * height + LosslessWorkingMemory(width, height);
      return false;
    }
    if (chunk.fourcc == "ALPH") {
      alpha_plane = true;
      // The lowest two bits of the header byte: 0 stored as is, 1 compressed losslessly.
      lossless_alpha = chunk.size >= 1 && (chunk.payload[0] & 3) == 1;
    }
    return true;
  });
  return memory;
}
