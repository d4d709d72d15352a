#pragma once
// The framing of a PNG file: its signature, then chunks, each written as its length, its
// four-letter type, its data and the CRC of type and data.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "output/output_file.h"

// PNG's integers are big-endian.
inline void PutBE32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

void WritePngSignature(OutputFile& file);
// Writes one chunk of `head` then data[0, size); `type` is four letters such as "IHDR",
// the chunk's size stays below 2^31.
void WritePngChunk(OutputFile& file, const char* type, const std::uint8_t* data, std::size_t size,
                   std::string_view head = {});

// Writes a zlib stream that arrives in parts as IDAT chunks of up to 1 MiB: large chunks
// cost fewer headers, and readers take any size below 2^31.
class IdatWriter {
 public:
  static constexpr std::size_t kChunkSize = std::size_t{1} << 20;

  explicit IdatWriter(OutputFile& file);
  // False when memory for the chunk being gathered could not be had.
  bool ready() const { return buffer_ != nullptr; }
  void Write(const std::uint8_t* data, std::size_t size);
  // Writes the last chunk, which may be shorter.
  void Finish();

 private:
  OutputFile& file_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t used_ = 0;
};
