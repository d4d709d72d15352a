#include "conversion/webp_container.h"

#include <cstring>

namespace {

constexpr std::size_t kRiffHeaderSize = 12;  // "RIFF" size "WEBP"
constexpr std::size_t kChunkHeaderSize = 8;  // fourcc size
constexpr std::size_t kVp8xFlagsOffset = 20;
constexpr std::uint8_t kAnimationFlag = 0x02;

std::uint32_t GetLE(const std::uint8_t* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

bool IsRiffWebP(const std::uint8_t* data, std::size_t size) {
  return size >= kRiffHeaderSize && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0;
}

}  // namespace

bool IsAnimatedWebP(const std::uint8_t* data, std::size_t size) {
  return size > kVp8xFlagsOffset && IsRiffWebP(data, size) && std::memcmp(data + 12, "VP8X", 4) == 0 &&
         (data[kVp8xFlagsOffset] & kAnimationFlag) != 0;
}

std::uint64_t DecodingMemory(const std::uint8_t* data, std::size_t size) {
  if (!IsRiffWebP(data, size)) return 0;
  bool alpha_plane = false;
  for (std::size_t at = kRiffHeaderSize; size - at >= kChunkHeaderSize + 10;) {
    const std::uint8_t* chunk = data + at;
    const std::uint8_t* payload = chunk + kChunkHeaderSize;
    if (std::memcmp(chunk, "VP8 ", 4) == 0) {
      // Frame tag (3 bytes) and start code (3 bytes), then 14-bit width and height.
      const std::uint64_t pixels = std::uint64_t{GetLE(payload + 6, 2) & 0x3FFF} * (GetLE(payload + 8, 2) & 0x3FFF);
      return pixels * 4 + (alpha_plane ? pixels : 0);
    }
    if (std::memcmp(chunk, "VP8L", 4) == 0) {
      // Signature byte, then width − 1 and height − 1 in 14 bits each.
      const std::uint32_t bits = GetLE(payload + 1, 4);
      const std::uint64_t pixels = std::uint64_t{(bits & 0x3FFF) + 1} * ((bits >> 14 & 0x3FFF) + 1);
      return pixels * 4 * 2;
    }
    alpha_plane = alpha_plane || std::memcmp(chunk, "ALPH", 4) == 0;
    const std::uint64_t next = at + kChunkHeaderSize + std::uint64_t{GetLE(chunk + 4, 4)} + (GetLE(chunk + 4, 4) & 1);
    if (next > size) return 0;
    at = static_cast<std::size_t>(next);
  }
  return 0;
}
