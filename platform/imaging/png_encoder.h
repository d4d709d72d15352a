#pragma once
// How the PNG encoder shares out its work. EncodePng cuts the image into strips by its
// width alone and shares them among the machine's cores; tests choose their own.
#include "platform/imaging/bitmap.h"
#include "platform/imaging/output_file.h"

struct PngWork {
  unsigned workers;  // threads the strips are shared among; the bytes do not depend on it
  int strip_rows;    // rows that one worker filters and compresses at a time
};

// EncodePng sharing the work as `work` says. The file's bytes depend on the image and
// `strip_rows` alone. With one worker, or rows that fill one strip, the strips are
// compressed one after another on the caller's thread; otherwise on the worker pool, all
// done before it returns.
Status EncodePngWith(const TGPBitmap& bitmap, bool opaque, const PngWork& work, OutputFile& file);
