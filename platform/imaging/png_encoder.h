#pragma once
// How the PNG encoder shares out its work. EncodePng chooses this from the machine's cores
// and the image's size; tests choose their own.
#include "platform/imaging/bitmap.h"
#include "platform/imaging/output_file.h"

struct PngWork {
  unsigned workers;  // cores the strips are shared among
  int strip_rows;    // rows that one worker filters and compresses at a time
};

// EncodePng sharing the work as `work` says. With one worker, or rows that fill one strip,
// the image is compressed as one stream on the caller's thread; otherwise in strips on
// the worker pool, all done before it returns.
Status EncodePngWith(const TGPBitmap& bitmap, bool opaque, const PngWork& work, OutputFile& file);
