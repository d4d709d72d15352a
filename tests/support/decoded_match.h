#pragma once
// The one check of a conversion's output: an independent reader (Qt's) decodes it to
// libwebp's own decoding of the input, exactly for PNG and BMP, within the JPEG tolerance
// for JPEG.
#include <string>

#include "tests/support/conversion_targets.h"
#include "tests/support/test_support.h"

namespace test_support {

// What quality 75 with 4:2:0 chroma may change, measured on the fixtures (Pattern, the
// smooth gradients of the batch test; lossy and lossless, opaque and with alpha, 1×1 to
// 300×200): at worst 59 in one channel of one pixel, 12.8 on average. Pattern's red
// alternates from pixel to pixel and 4:2:0 halves colour resolution, so single pixels
// stray far. Swapped channels, flipped rows and transparency not laid over white stray
// by up to 255, and by far more on average.
inline constexpr int kJpegMaxDifference = 64;
inline constexpr double kJpegMeanDifference = 14.0;

// Why `output` is not of `target`'s format or not of `decoded`'s size; empty when it is.
std::string FormatOrSizeMismatch(const std::string& output, const Target& target, const Image& decoded);

// Why `output` does not match `decoded`, libwebp's decoding of the input: its format or
// size, or pixels beyond the tolerance; empty when it matches. JPEG is compared with
// `decoded` laid over white, as the encoder composites it.
std::string DecodedMismatch(const std::string& output, const Target& target, const Image& decoded);

}  // namespace test_support
