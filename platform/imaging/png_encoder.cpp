#include <libdeflate.h>

#include <algorithm>
#include <memory>
#include <new>

#include "platform/imaging/encoders.h"
#include "platform/imaging/png_chunks.h"
#include "platform/imaging/png_metadata.h"
#include "platform/imaging/png_scanlines.h"

namespace {

// libdeflate at level 6 writes photographs the size that zlib's default level does, in
// a third of its time. Images with transparency are mostly drawings, whose long repeats
// need the deeper search of level 7 to come out as small. Small images take level 9:
// there it costs a millisecond or two, and a few bytes are much of a small file.
constexpr std::size_t kSmallImage = std::size_t{64} << 10;
int CompressionLevel(std::size_t scanlines, bool opaque) {
  if (scanlines <= kSmallImage) return 9;
  return opaque ? 6 : 7;
}
// Large IDAT chunks cost fewer headers; readers take any size below 2^31.
constexpr std::size_t kIdatSize = std::size_t{1} << 20;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

void WriteHeader(OutputFile& file, const TGPBitmap& bitmap, bool opaque) {
  std::uint8_t header[13];
  PutBE32(header, static_cast<std::uint32_t>(bitmap.width()));
  PutBE32(header + 4, static_cast<std::uint32_t>(bitmap.height()));
  header[8] = 8;                // bits per channel
  header[9] = opaque ? 2 : 6;   // colour type: RGB or RGBA
  header[10] = 0;               // compression: deflate
  header[11] = 0;               // filter method: adaptive, five filter types
  header[12] = 0;               // no interlace
  WritePngChunk(file, "IHDR", header, sizeof header);
}

Status OutOfMemory() { return Status::Failure(FailureKind::kOutOfMemory); }

}  // namespace

Status EncodePng(const TGPBitmap& bitmap, bool opaque, OutputFile& file) {
  const std::size_t size = PngScanlinesSize(bitmap, opaque);
  if (size == 0) return OutOfMemory();
  std::unique_ptr<std::uint8_t[]> scanlines(new (std::nothrow) std::uint8_t[size]);
  Compressor compressor(libdeflate_alloc_compressor(CompressionLevel(size, opaque)));
  if (scanlines == nullptr || compressor == nullptr) return OutOfMemory();
  WritePngScanlines(bitmap, opaque, scanlines.get());

  // Only the pages that the compressed data fills are ever touched.
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), size);
  std::unique_ptr<std::uint8_t[]> zlib(new (std::nothrow) std::uint8_t[bound]);
  if (zlib == nullptr) return OutOfMemory();
  const std::size_t zlib_size =
      libdeflate_zlib_compress(compressor.get(), scanlines.get(), size, zlib.get(), bound);
  if (zlib_size == 0) return Status::Failure(FailureKind::kEncoderFailed, "PNG", "the compressed data did not fit");
  scanlines.reset();

  WritePngSignature(file);
  WriteHeader(file, bitmap, opaque);
  if (!WritePngMetadata(file, bitmap.metadata(), compressor.get())) return OutOfMemory();
  for (std::size_t offset = 0; offset < zlib_size && file.good(); offset += kIdatSize)
    WritePngChunk(file, "IDAT", zlib.get() + offset, std::min(kIdatSize, zlib_size - offset));
  WritePngChunk(file, "IEND", nullptr, 0);
  return Status::Ok();
}
