#pragma once
// How the PNG encoder shares out its work. EncodePng cuts the image into strips by its
// width alone and shares them with the bitmap's pool; tests choose their own.
#include "bitmap/bitmap.h"
#include "encoding/png_strips.h"
#include "output/output_file.h"

// EncodePng in strips of `strip_rows` rows, with `help`. The file's bytes depend on the
// image and `strip_rows` alone (CompressPngStrips).
Status EncodePngWith(const TGPBitmap& bitmap, bool opaque, int strip_rows, const Resources& help, OutputFile& file);
