#pragma once
// The colour profile, Exif and XMP that a WebP file carries beside its image.
#include <cstddef>
#include <cstdint>

#include "platform/imaging/image_metadata.h"

// Each payload larger than this is left out, so that a file cannot make the conversion
// hold much more than its pixels.
inline constexpr std::size_t kMaxMetadataSize = std::size_t{16} << 20;

// Copies of the ICCP, EXIF and XMP chunks that the VP8X flags announce; the first of
// each kind counts. A malformed container gives nothing, and a profile that is not a
// whole RGB profile, or Exif data without a TIFF header, is left out.
ImageMetadata ReadWebPMetadata(const std::uint8_t* data, std::size_t size);
