/*
 * Writes whichever of the profile, Exif and XMP the image has, each as one chunk. The profile is
 * compressed into memory first, since a chunk's length comes before its data; the other two go out
 * straight from the metadata. A profile that fails ends the work before either of them is written.
 */
#include "encoding/png_metadata.h"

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

Status WriteProfile(OutputFile& file, const std::vector<std::uint8_t>& icc, libdeflate_compressor* compressor) {
  // The most that the compressor can produce for this input, so the call below cannot run out of
  // room.
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor, icc.size());
  const std::unique_ptr<std::uint8_t[]> compressed(new (std::nothrow) std::uint8_t[bound]);
  if (compressed == nullptr) return Status::OutOfMemory();
  const std::size_t size = libdeflate_zlib_compress(compressor, icc.data(), icc.size(), compressed.get(), bound);
  if (size == 0) return Status::Failure(FailureKind::kEncoderFailed, "PNG", "the colour profile did not compress");
  WritePngChunk(file, "iCCP", compressed.get(), size, kProfileHead);
  return Status::Ok();
}

}  // namespace

Status WritePngMetadata(OutputFile& file, const ImageMetadata& metadata, libdeflate_compressor* compressor) {
  if (!metadata.icc.empty()) {
    const Status profile = WriteProfile(file, metadata.icc, compressor);
    if (!profile.ok()) return profile;
  }
  if (!metadata.exif.empty()) WritePngChunk(file, "eXIf", metadata.exif.data(), metadata.exif.size());
  // The length field counts the head too: 100 bytes of XMP make a chunk of 122.
  if (!metadata.xmp.empty()) WritePngChunk(file, "iTXt", metadata.xmp.data(), metadata.xmp.size(), kXmpHead);
  return Status::Ok();
}
