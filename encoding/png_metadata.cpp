#include "encoding/png_metadata.h"

#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "encoding/png_chunks.h"

namespace {

// The profile's name and its end, then compression method 0, deflate.
constexpr std::string_view kProfileHead{"ICC Profile\0\0", 13};
// The keyword and its end, then: not compressed, method 0, no language tag, no
// translated keyword.
constexpr std::string_view kXmpHead{"XML:com.adobe.xmp\0\0\0\0\0", 22};

// A buffer that begins with `head` and has `room` bytes after it; null when memory is short.
std::unique_ptr<std::uint8_t[]> BufferAfter(std::string_view head, std::size_t room) {
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[head.size() + room]);
  if (buffer != nullptr) std::memcpy(buffer.get(), head.data(), head.size());
  return buffer;
}

Status WriteProfile(OutputFile& file, const std::vector<std::uint8_t>& icc, libdeflate_compressor* compressor) {
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor, icc.size());
  std::unique_ptr<std::uint8_t[]> chunk = BufferAfter(kProfileHead, bound);
  if (chunk == nullptr) return Status::OutOfMemory();
  const std::size_t size =
      libdeflate_zlib_compress(compressor, icc.data(), icc.size(), chunk.get() + kProfileHead.size(), bound);
  if (size == 0) return Status::Failure(FailureKind::kEncoderFailed, "PNG", "the colour profile did not compress");
  WritePngChunk(file, "iCCP", chunk.get(), kProfileHead.size() + size);
  return Status::Ok();
}

Status WriteXmp(OutputFile& file, const std::vector<std::uint8_t>& xmp) {
  std::unique_ptr<std::uint8_t[]> chunk = BufferAfter(kXmpHead, xmp.size());
  if (chunk == nullptr) return Status::OutOfMemory();
  std::memcpy(chunk.get() + kXmpHead.size(), xmp.data(), xmp.size());
  WritePngChunk(file, "iTXt", chunk.get(), kXmpHead.size() + xmp.size());
  return Status::Ok();
}

}  // namespace

Status WritePngMetadata(OutputFile& file, const ImageMetadata& metadata, libdeflate_compressor* compressor) {
  if (!metadata.icc.empty()) {
    const Status profile = WriteProfile(file, metadata.icc, compressor);
    if (!profile.ok()) return profile;
  }
  if (!metadata.exif.empty()) WritePngChunk(file, "eXIf", metadata.exif.data(), metadata.exif.size());
  return metadata.xmp.empty() ? Status::Ok() : WriteXmp(file, metadata.xmp);
}
