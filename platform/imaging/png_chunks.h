#pragma once
// The framing of a PNG file: its signature, then chunks, each written as its length, its
// four-letter type, its data and the CRC of type and data.
#include <cstddef>
#include <cstdint>

#include "platform/imaging/output_file.h"

// PNG's integers are big-endian.
inline void PutBE32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

void WritePngSignature(OutputFile& file);
// Writes one chunk; `type` is four letters such as "IHDR", `size` stays below 2^31.
void WritePngChunk(OutputFile& file, const char* type, const std::uint8_t* data, std::size_t size);
