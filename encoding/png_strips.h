#pragma once
// The image data of a PNG file compressed in horizontal strips, on several threads at once
// where there are several workers, in memory that the strips bound rather than the image.
// The strips are cut from the image alone, so that the file's bytes are the same on any
// number of cores.
#include <libdeflate.h>

#include <cstddef>
#include <memory>

#include "bitmap/bitmap.h"
#include "encoding/png_chunks.h"
#include "platform/memory_budget.h"

// libdeflate's compressor, freed with its owner.
struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// How the strips of an image are shared out.
struct PngWork {
  unsigned workers;  // threads the strips are shared among at most, the caller's included
  int strip_rows;    // rows that one thread filters and compresses at a time
  // Where the pool's threads take the memory they compress in; any, without one.
  MemoryBudget* memory = nullptr;
};

// Filters and compresses `bitmap` at `level`, `work.strip_rows` rows at a time, and
// writes the one zlib stream that the strips make to `idat`, in order. The bytes depend on
// the image, `level` and the strip rows alone. The caller's thread compresses strips and
// writes them; pool workers that are idle join it, as many as `work` allows and as fit in
// 16 MiB together, each only in memory it could take. Every strip is done, and no worker
// touches the image any more, before it returns.
// Fails with kOutOfMemory when memory is short, kEncoderFailed when a strip does not compress.
Status CompressPngStrips(const TGPBitmap& bitmap, bool opaque, int level, const PngWork& work, IdatWriter& idat);
