#include "encoding/png_chunks.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <new>

void WritePngSignature(OutputFile& file) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  file.Write(kSignature, sizeof kSignature);
}

void WritePngChunk(OutputFile& file, const char* type, const std::uint8_t* data, std::size_t size,
                   std::string_view head) {
  std::uint8_t start[8];
  PutBE32(start, static_cast<std::uint32_t>(head.size() + size));
  for (int i = 0; i < 4; ++i) start[4 + i] = static_cast<std::uint8_t>(type[i]);
  std::uint32_t crc = libdeflate_crc32(0, start + 4, 4);
  file.Write(start, sizeof start);
  if (!head.empty()) {
    crc = libdeflate_crc32(crc, head.data(), head.size());
    file.Write(head.data(), head.size());
  }
  if (size > 0) {  // IEND has no data, and no pointer to it
    crc = libdeflate_crc32(crc, data, size);
    file.Write(data, size);
  }
  std::uint8_t tail[4];
  PutBE32(tail, crc);
  file.Write(tail, sizeof tail);
}

IdatWriter::IdatWriter(OutputFile& file) : file_(file), buffer_(new (std::nothrow) std::uint8_t[kChunkSize]) {}

void IdatWriter::Write(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // Whole chunks of the data go out from where they are, without a copy.
    if (used_ == 0 && size >= kChunkSize) {
      WritePngChunk(file_, "IDAT", data, kChunkSize);
      data += kChunkSize;
      size -= kChunkSize;
      continue;
    }
    const std::size_t part = std::min(size, kChunkSize - used_);
    std::memcpy(buffer_.get() + used_, data, part);
    used_ += part;
    data += part;
    size -= part;
    if (used_ == kChunkSize) Finish();
  }
}

void IdatWriter::Finish() {
  if (used_ > 0) WritePngChunk(file_, "IDAT", buffer_.get(), used_);
  used_ = 0;
}
