#pragma once
// The image data of a PNG file before compression: RGB rows when opaque, RGBA rows
// otherwise, top to bottom, each row filtered and led by the number of its filter.
#include <cstddef>
#include <cstdint>

#include "platform/imaging/bitmap.h"

// Bytes of one row: its filter type and its pixels.
std::size_t PngRowSize(const TGPBitmap& bitmap, bool opaque);
// Bytes of all rows; 0 when that exceeds the address space.
std::size_t PngScanlinesSize(const TGPBitmap& bitmap, bool opaque);
// Fills `out` with the `count` rows from row `first` on, PngRowSize bytes each, choosing
// for each row the filter that leaves its bytes the most predictable. The rows come out
// the same whether the image is filtered in one call or in several.
void WritePngScanlines(const TGPBitmap& bitmap, bool opaque, int first, int count, std::uint8_t* out);
