#pragma once
// Facts read from a WebP file's RIFF container without decoding it.
#include <cstddef>
#include <cstdint>

// True when the container's VP8X chunk says that the image is animated.
bool IsAnimatedWebP(const std::uint8_t* data, std::size_t size);

// The bytes that libwebp allocates at once to decode the image, by the size that its
// headers claim: the BGRA output, plus a working copy of the pixels for a lossless
// image or an alpha plane for a lossy one. 0 when the headers cannot be read.
std::uint64_t DecodingMemory(const std::uint8_t* data, std::size_t size);
