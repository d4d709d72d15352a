#pragma once
// WebP files written byte by byte, for images and headers that libwebp's encoder would
// take long to make or would never make.
#include <cstdint>
#include <vector>

// A lossless WebP of one colour (blue, green, red, alpha) in a few dozen bytes, at any
// size the format allows: every prefix code holds a single symbol, so no pixel takes a bit.
std::vector<std::uint8_t> FlatLosslessWebP(int width, int height, const std::uint8_t (&bgra)[4]);

// A lossless WebP that ends right after its header, which claims `width` × `height`.
std::vector<std::uint8_t> LosslessHeaderOnly(int width, int height);

// A lossy WebP whose frame header claims `width` × `height` and that ends right after it.
std::vector<std::uint8_t> LossyHeaderOnly(int width, int height);
