#pragma once
// The chunks that carry an image's colour profile, Exif and XMP in a PNG file.
#include <libdeflate.h>

#include "bitmap/image_metadata.h"
#include "output/output_file.h"

// Writes iCCP (the profile compressed by `compressor`), eXIf, and XMP as the iTXt chunk
// "XML:com.adobe.xmp", each only when present; they belong before IDAT. Fails with
// kOutOfMemory when memory for a chunk cannot be had.
Status WritePngMetadata(OutputFile& file, const ImageMetadata& metadata, libdeflate_compressor* compressor);
