#pragma once
// The image data of a PNG file compressed in horizontal strips, on several threads at once
// where there are several workers, in memory that the strips bound rather than the image.
// The strips are cut from the image alone, so that the file's bytes are the same on any
// number of cores.
#include <libdeflate.h>

#include <cstddef>
#include <memory>

#include "platform/imaging/bitmap.h"
#include "platform/imaging/png_chunks.h"

// libdeflate's compressor, freed with its owner.
struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// Filters and compresses `bitmap` at `level`, `strip_rows` rows at a time, and writes the
// one zlib stream that the strips make to `idat`, in order. The bytes depend on the image,
// `level` and `strip_rows` alone. With one worker, or one strip, the strips are compressed
// one after another on the caller's thread; otherwise on the worker pool, at most
// 2 × `workers` strips out at once. Every strip is done before it returns.
// Fails with kOutOfMemory when memory is short, kEncoderFailed when a strip does not compress.
Status CompressPngStrips(const TGPBitmap& bitmap, bool opaque, int level, unsigned workers, int strip_rows,
                         IdatWriter& idat);
