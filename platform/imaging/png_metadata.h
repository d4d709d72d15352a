#pragma once
// The chunks that carry an image's colour profile, Exif and XMP in a PNG file.
#include <libdeflate.h>

#include "platform/imaging/image_metadata.h"
#include "platform/imaging/output_file.h"

// Writes iCCP (the profile compressed by `compressor`), eXIf, and XMP as the iTXt chunk
// "XML:com.adobe.xmp", each only when present; they belong before IDAT. False when
// memory for a chunk cannot be had.
bool WritePngMetadata(OutputFile& file, const ImageMetadata& metadata, libdeflate_compressor* compressor);
