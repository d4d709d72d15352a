#pragma once
// The encoder that an identifier names, and encoding a bitmap with it.
#include <cstdint>

#include "bitmap/bitmap.h"
#include "imaging/encoder_ids.h"
#include "output/output_file.h"
#include "platform/status.h"

// Encodes `bitmap` with the encoder named by `encoder` into `file`, which is left for the
// caller to commit. Where the file itself failed, says why in the file's words.
Status EncodeBitmap(const TGPBitmap& bitmap, const CLSID& encoder, OutputFile& file);

// The most memory that the encoder named by `encoder` takes on the calling thread beside
// the pixels and the metadata, for an image of any size: its working buffers and the
// file's. What helper threads take (PNG strips) is taken from the bitmap's budget.
std::uint64_t EncoderMemory(const CLSID& encoder);
