/*
 * Frames bytes as PNG chunks and regroups a stream that arrives in parts of any size into IDAT
 * chunks. Between calls IdatWriter holds fewer than kChunkSize bytes not yet written, so its
 * caller must end with Finish() or lose them.
 */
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
  std::uint8_t length[4];
  PutBE32(length, static_cast<std::uint32_t>(head.size() + size));
  file.Write(length, sizeof length);
  std::uint32_t crc = 0;
  const auto write_checked = [&](const void* part, std::size_t part_size) {
    if (part_size == 0) return;  // IEND has no data, and no pointer to it
    // Each part continues the CRC of the parts before it, so head and data need not be joined in
    // memory.
    crc = libdeflate_crc32(crc, part, part_size);
    file.Write(part, part_size);
  };
  write_checked(type, 4);
  write_checked(head.data(), head.size());
  write_checked(data, size);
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
    // With 1048570 bytes gathered and 10 more arriving, 6 fill the chunk, Finish() writes it and
    // empties the buffer, and the other 4 begin the next.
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
