#pragma once
// Facts read from a WebP file's RIFF container without decoding it.
#include <cstddef>
#include <cstdint>

// True when the container's VP8X chunk says that the image is animated.
bool IsAnimatedWebP(const std::uint8_t* data, std::size_t size);
