#include "conversion/webp_container.h"

#include <cstring>

namespace {
constexpr std::size_t kVp8xFlagsOffset = 20;  // "RIFF" size "WEBP" "VP8X" size, then flags
constexpr std::uint8_t kAnimationFlag = 0x02;
}  // namespace

bool IsAnimatedWebP(const std::uint8_t* data, std::size_t size) {
  return size > kVp8xFlagsOffset && std::memcmp(data, "RIFF", 4) == 0 &&
         std::memcmp(data + 8, "WEBPVP8X", 8) == 0 && (data[kVp8xFlagsOffset] & kAnimationFlag) != 0;
}
