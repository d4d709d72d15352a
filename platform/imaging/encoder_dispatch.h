#pragma once
// The encoder that an identifier names: TGPBitmap::Encode (bitmap.h) encodes with it.
#include <cstdint>

#include "platform/imaging/encoder_ids.h"

// The most memory that the encoder named by `encoder` takes on the calling thread beside
// the pixels and the metadata, for an image of any size: its working buffers and the
// file's. What helper threads take (PNG strips) is taken from the bitmap's budget.
std::uint64_t EncoderMemory(const CLSID& encoder);
