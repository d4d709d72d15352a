#pragma once
// The image data of a PNG file before compression: RGB rows when opaque, RGBA rows
// otherwise, top to bottom, each row filtered and led by the number of its filter.
#include <cstddef>
#include <cstdint>

#include "platform/imaging/bitmap.h"

// Bytes that WritePngScanlines fills for `bitmap`; 0 when that exceeds the address space.
std::size_t PngScanlinesSize(const TGPBitmap& bitmap, bool opaque);
// Fills `out` with PngScanlinesSize bytes, choosing for each row the filter that leaves
// its bytes the most predictable.
void WritePngScanlines(const TGPBitmap& bitmap, bool opaque, std::uint8_t* out);
