#pragma once
// The colour profile, Exif and XMP that a WebP file carries beside its image.
#include <cstddef>
#include <cstdint>

#include "bitmap/image_metadata.h"

// Copies of the ICCP, EXIF and XMP chunks that the VP8X flags announce; the first of
// each kind counts. A malformed container gives nothing; a payload over 16 MiB, a
// profile that is not a whole RGB profile and Exif data without a TIFF header are left out.
ImageMetadata ReadWebPMetadata(const std::uint8_t* data, std::size_t size);
