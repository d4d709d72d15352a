#pragma once
// A PNG file's image data compressed in horizontal strips, on several workers at once
// where there are several, in memory that the strips bound, not the image; cut by the
// image alone, so that the file's bytes are the same on any number of cores.
#include <libdeflate.h>

#include <cstddef>
#include <memory>

#include "bitmap/bitmap.h"
#include "encoding/png_chunks.h"
#include "platform/resources.h"

// libdeflate's compressor, freed with its owner.
struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// `bitmap` filtered and compressed at `level`, `strip_rows` rows at a time (the bytes depend on
// those alone), by this thread and idle workers of `help.pool` as fit in 16 MiB, into `idat`.
// Fails with kOutOfMemory when memory is short, kEncoderFailed when a strip does not compress.
Status CompressPngStrips(const TGPBitmap& bitmap, bool opaque, int level, int strip_rows, const Resources& help,
                         IdatWriter& idat);
