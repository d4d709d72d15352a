#pragma once
// The pieces of a conversion that its plain path and its spare-core paths share: the
// decoded pixels and the output encoded from a bitmap over them.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "bitmap/bitmap.h"
#include "conversion/converter.h"
#include "conversion/webp_decoder.h"

// Decoded pixels: libwebp's, given back to it, or our own.
struct PixelsDeleter {
  bool ours = false;
  void operator()(std::uint8_t* pixels) const {
    if (ours) std::free(pixels);
    else WebPDecoder().free(pixels);
  }
};
using Pixels = std::unique_ptr<std::uint8_t, PixelsDeleter>;

// `bitmap` encoded into a file that is not yet written out, or why not; memory that the
// encoder could not have is not yet an error.
PendingOutput EncodeOutput(const TGPBitmap& bitmap, const std::string& output, TargetFormat format);

// The encoded file written out on this thread, so that naming it is all that is left.
// Throws EOutOfMemory for memory that the encoder could not have.
PendingOutput WriteOut(PendingOutput encoded);
