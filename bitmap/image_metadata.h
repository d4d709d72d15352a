#pragma once
// What an image file carries beside its pixels, as the encoders write it.
#include <cstdint>
#include <vector>

struct ImageMetadata {
  std::vector<std::uint8_t> icc;   // ICC colour profile, whole; empty when none
  std::vector<std::uint8_t> exif;  // Exif data from its TIFF header on; empty when none
  std::vector<std::uint8_t> xmp;   // XMP packet, UTF-8; empty when none
};
