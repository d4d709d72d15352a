#include "encoding/png_scanlines.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "encoding/wide_loops.h"

namespace {

enum Filter : std::uint8_t { kNone, kSub, kUp, kAverage, kPaeth, kFilterCount };

// A row's pixels in PNG's order: red, green, blue and, with four channels, alpha. The
// count is fixed at compile time, so that each count's loop vectorises.
template <std::size_t kChannels>
[[gnu::always_inline]] inline void ToPngPixels(const std::uint8_t* __restrict bgra, std::size_t width,
                                               std::uint8_t* __restrict out) {
  for (std::size_t x = 0; x < width; ++x) {
    out[kChannels * x] = bgra[4 * x + 2];
    out[kChannels * x + 1] = bgra[4 * x + 1];
    out[kChannels * x + 2] = bgra[4 * x];
    if constexpr (kChannels == 4) out[kChannels * x + 3] = bgra[4 * x + 3];
  }
}

// Each count's loop built for the wide vector unit as well, where there is one: clang
// makes no clones of a template.
WIDE_WHERE_AVAILABLE void ToRgb(const std::uint8_t* __restrict bgra, std::size_t width,
                                std::uint8_t* __restrict out) {
  ToPngPixels<3>(bgra, width, out);
}
WIDE_WHERE_AVAILABLE void ToRgba(const std::uint8_t* __restrict bgra, std::size_t width,
                                 std::uint8_t* __restrict out) {
  ToPngPixels<4>(bgra, width, out);
}

int PaethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The four predicting filters of row `cur` over row `prev`. Both rows are preceded by
// one pixel of zeros, which the filters take for the pixel left of the first. One loop
// a filter, so that each vectorises.
WIDE_WHERE_AVAILABLE void Filters(const std::uint8_t* __restrict cur,
                                  const std::uint8_t* __restrict prev, std::size_t n, std::size_t bpp,
                                  std::uint8_t* __restrict sub, std::uint8_t* __restrict up,
                                  std::uint8_t* __restrict average, std::uint8_t* __restrict paeth) {
  // Indexing cur[i - bpp] would wrap the unsigned index below zero for the first pixel.
  const std::uint8_t* __restrict left = cur - bpp;
  const std::uint8_t* __restrict up_left = prev - bpp;
  for (std::size_t i = 0; i < n; ++i) sub[i] = static_cast<std::uint8_t>(cur[i] - left[i]);
  for (std::size_t i = 0; i < n; ++i) up[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
  for (std::size_t i = 0; i < n; ++i)
    average[i] = static_cast<std::uint8_t>(cur[i] - ((left[i] + prev[i]) >> 1));
  for (std::size_t i = 0; i < n; ++i)
    paeth[i] = static_cast<std::uint8_t>(cur[i] - PaethPredictor(left[i], prev[i], up_left[i]));
}

// Sum of c·log2(c) over the counts c of each byte value among every `step`th byte: the
// larger, the lower the row's entropy, which predicts deflate's Huffman-coded size better
// than libpng's sum of absolute values; a sample predicts it as well as all the bytes.
float Predictability(const std::uint8_t* bytes, std::size_t n, std::size_t step,
                     const std::vector<float>& c_log_c) {
  // Four tables, so that runs of one value do not wait on one counter.
  std::uint32_t counts[4][256] = {};
  std::size_t i = 0;
  for (; i + 3 * step < n; i += 4 * step) {
    ++counts[0][bytes[i]];
    ++counts[1][bytes[i + step]];
    ++counts[2][bytes[i + 2 * step]];
    ++counts[3][bytes[i + 3 * step]];
  }
  for (; i < n; i += step) ++counts[0][bytes[i]];
  float sum = 0;
  for (int v = 0; v < 256; ++v) sum += c_log_c[counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v]];
  return sum;
}

}  // namespace

std::size_t PngRowSize(const TGPBitmap& bitmap, bool opaque) {
  return 1 + (opaque ? 3 : 4) * static_cast<std::size_t>(bitmap.width());
}

std::size_t PngScanlinesSize(const TGPBitmap& bitmap, bool opaque) {
  const std::size_t row = PngRowSize(bitmap, opaque);
  const auto height = static_cast<std::size_t>(bitmap.height());
  return height > std::numeric_limits<std::size_t>::max() / row ? 0 : row * height;
}

PngRowFilter::PngRowFilter(const TGPBitmap& bitmap, bool opaque)
    : bitmap_(bitmap),
      bpp_(opaque ? 3 : 4),
      n_(bpp_ * static_cast<std::size_t>(bitmap.width())),
      previous_(bpp_ + n_, 0),
      current_(bpp_ + n_, 0),
      filtered_((kFilterCount - 1) * n_),
      c_log_c_(n_ + 1, 0.0f) {
  for (std::size_t c = 2; c <= n_; ++c) c_log_c_[c] = static_cast<float>(c) * std::log2(static_cast<float>(c));
}

void PngRowFilter::Write(int first, int count, std::uint8_t* out) {
  const auto width = static_cast<std::size_t>(bitmap_.width());
  const auto to_bytes = bpp_ == 3 ? ToRgb : ToRgba;
  // A step prime to the pixel's size samples every channel alike.
  const std::size_t step = bpp_ - 1;
  // The pixel left of the first is zero in both rows, whatever was filtered before. The
  // row above the first is predicted from as in a pass over the whole image.
  if (first > 0) to_bytes(bitmap_.row(first - 1), width, previous_.data() + bpp_);
  else std::fill(previous_.begin(), previous_.end(), 0);

  const std::uint8_t* candidates[kFilterCount];
  for (int f = kSub; f < kFilterCount; ++f) candidates[f] = filtered_.data() + (f - 1) * n_;
  for (int y = first; y < first + count; ++y) {
    std::uint8_t* cur = current_.data() + bpp_;
    to_bytes(bitmap_.row(y), width, cur);
    candidates[kNone] = cur;
    Filters(cur, previous_.data() + bpp_, n_, bpp_, filtered_.data(), filtered_.data() + n_,
            filtered_.data() + 2 * n_, filtered_.data() + 3 * n_);
    float scores[kFilterCount];
    for (int f = kNone; f < kFilterCount; ++f) scores[f] = Predictability(candidates[f], n_, step, c_log_c_);
    const auto best = std::max_element(scores, scores + kFilterCount) - scores;  // the first of equals
    *out++ = static_cast<std::uint8_t>(best);
    std::memcpy(out, candidates[best], n_);
    out += n_;
    previous_.swap(current_);
  }
}
