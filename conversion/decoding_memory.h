#pragma once
// What libwebp allocates at once to decode an image, known from its headers.
#include <cstdint>

#include "conversion/webp_container.h"

// The bytes that libwebp allocates at once to decode the image, by the size that its
// headers claim and the kind of its bitstream (lossy, lossy with alpha, lossless): the
// BGRA output and the decoder's own buffers. 0 when the headers cannot be read.
std::uint64_t DecodingMemory(const WebPBytes& bytes);
