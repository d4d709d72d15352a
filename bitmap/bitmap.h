#pragma once
// A bitmap laid over the caller's pixel memory, which it never copies and never frees:
// 32-bit pixels in the byte order blue, green, red, alpha, rows from top to bottom.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "bitmap/image_metadata.h"
#include "bitmap/row_progress.h"
#include "platform/resources.h"

class TGPBitmap {
 public:
  // `scan0` must hold height rows of `stride` bytes and outlive the bitmap.
  TGPBitmap(int width, int height, std::size_t stride, std::uint8_t* scan0)
      : width_(width), height_(height), stride_(stride), scan0_(scan0) {}

  int width() const { return width_; }
  int height() const { return height_; }
  // Waits for the row while another thread still writes it.
  const std::uint8_t* row(int y) const {
    if (progress_ != nullptr) progress_->WaitFor(y + 1);
    return scan0_ + stride_ * static_cast<std::size_t>(y);
  }
  // True when every pixel's alpha is 255.
  bool IsOpaque() const;

  // The rows are still being written, from the top, as `progress` (which outlives the
  // bitmap) tells; whether the image is opaque is known before they are.
  void FollowRows(const RowProgress* progress, bool opaque) {
    progress_ = progress;
    opaque_ = opaque;
  }

  // What the encoder may use beside its own thread (which outlives the encoding); without
  // it, the encoder runs on its own thread alone.
  const Resources& help() const { return help_; }
  void UseHelp(const Resources& help) { help_ = help; }

  // The colour profile and metadata that Encode writes beside the pixels.
  const ImageMetadata& metadata() const { return metadata_; }
  void SetMetadata(ImageMetadata metadata) { metadata_ = std::move(metadata); }

 private:
  int width_;
  int height_;
  std::size_t stride_;
  std::uint8_t* scan0_;
  ImageMetadata metadata_;
  const RowProgress* progress_ = nullptr;
  Resources help_;
  std::optional<bool> opaque_;
};
