#include "encoding/png_encoder.h"

#include <libdeflate.h>

#include <algorithm>
#include <memory>

#include "encoding/encoders.h"
#include "encoding/png_chunks.h"
#include "encoding/png_metadata.h"
#include "encoding/png_scanlines.h"
#include "encoding/png_strips.h"

namespace {

// libdeflate's level 6 writes photographs as small as zlib's default, in a third of the
// time; images with transparency, mostly drawings, need level 7's deeper search for long
// repeats; small images take 9: a millisecond or two, and a few bytes are much of them.
constexpr std::size_t kSmallImage = std::size_t{64} << 10;
int CompressionLevel(std::size_t scanlines, bool opaque) {
  if (scanlines <= kSmallImage) return 9;
  return opaque ? 6 : 7;
}

// About 512 KiB of rows a strip: small threads, many in the strips' memory, and little lost
// to a strip's fresh start (the wallpapers 0.4 % larger at most than as one stream). By the
// width alone, never the cores, so that the file's bytes are the same on any machine.
constexpr std::size_t kStripSize = std::size_t{512} << 10;
int StripRows(std::size_t row_size) { return static_cast<int>(std::max<std::size_t>(1, kStripSize / row_size)); }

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

}  // namespace

Status EncodePngWith(const TGPBitmap& bitmap, bool opaque, int strip_rows, const Resources& help, OutputFile& file) {
  const std::size_t size = PngScanlinesSize(bitmap, opaque);
  if (size == 0) return Status::OutOfMemory();
  const int level = CompressionLevel(size, opaque);
  Compressor compressor(libdeflate_alloc_compressor(level));
  IdatWriter idat(file);
  if (compressor == nullptr || !idat.ready()) return Status::OutOfMemory();

  WritePngSignature(file);
  WriteHeader(file, bitmap, opaque);
  const Status metadata = WritePngMetadata(file, bitmap.metadata(), compressor.get());
  if (!metadata.ok()) return metadata;
  compressor.reset();  // each strip's thread has its own
  const Status compressed = CompressPngStrips(bitmap, opaque, level, strip_rows, help, idat);
  if (!compressed.ok()) return compressed;
  idat.Finish();
  WritePngChunk(file, "IEND", nullptr, 0);
  return Status::Ok();
}

Status EncodePng(const TGPBitmap& bitmap, bool opaque, OutputFile& file) {
  return EncodePngWith(bitmap, opaque, StripRows(PngRowSize(bitmap, opaque)), bitmap.help(), file);
}
