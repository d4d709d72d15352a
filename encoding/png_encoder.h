#pragma once
// How the PNG encoder shares out its work. EncodePng cuts the image into strips by its
// width alone and shares them among the machine's cores; tests choose their own.
#include "bitmap/bitmap.h"
#include "encoding/png_strips.h"
#include "output/output_file.h"

// EncodePng sharing the work as `work` says. The file's bytes depend on the image and
// `strip_rows` alone (CompressPngStrips).
Status EncodePngWith(const TGPBitmap& bitmap, bool opaque, const PngWork& work, OutputFile& file);
