#pragma once
// The image data of a PNG file before compression: RGB rows when opaque, RGBA rows
// otherwise, top to bottom, each row filtered and led by the number of its filter.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitmap/bitmap.h"

// Bytes of one row: its filter type and its pixels.
std::size_t PngRowSize(const TGPBitmap& bitmap, bool opaque);
// Bytes of all rows; 0 when that exceeds the address space.
std::size_t PngScanlinesSize(const TGPBitmap& bitmap, bool opaque);

// Filters rows of one image, each by the filter that leaves its bytes the most predictable,
// in room made once for all the runs of rows that one thread filters. Throws std::bad_alloc
// when that room cannot be had.
class PngRowFilter {
 public:
  PngRowFilter(const TGPBitmap& bitmap, bool opaque);

  // Fills `out` with the `count` rows from row `first` on, PngRowSize bytes each. The rows
  // come out the same whether the image is filtered in one call or in several.
  void Write(int first, int count, std::uint8_t* out);

 private:
  const TGPBitmap& bitmap_;
  const std::size_t bpp_;  // 3 when opaque, 4 with alpha
  const std::size_t n_;  // bytes of a row's pixels
  std::vector<std::uint8_t> previous_;
  std::vector<std::uint8_t> current_;
  std::vector<std::uint8_t> filtered_;
  std::vector<float> c_log_c_;
};
