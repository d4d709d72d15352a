/*
 * Unless FollowRows already gave the answer, ANDs each row's alpha bytes, stopping at the first
 * row below 255.
 */
#include "bitmap/bitmap.h"

bool TGPBitmap::IsOpaque() const {
  if (opaque_) return *opaque_;
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* pixel = row(y);
    std::uint8_t all = 0xFF;
    for (int x = 0; x < width_; ++x) all &= pixel[4 * x + 3];
    if (all != 0xFF) return false;
  }
  return true;
}
