#include "imaging/encoder_dispatch.h"

#include "encoding/encoders.h"
#include "imaging/imaging_service.h"

// With the file's 256 KiB buffer, rounded up. PNG: a strip's rows, three 512 KiB pieces,
// its and the metadata's compressors, a 1 MiB IDAT chunk. JPEG: libjpeg-turbo's 4:2:0 rows
// of blocks across 16383 pixels, and a blended row. BMP: its 1 MiB block of rows.
std::uint64_t EncoderMemory(const CLSID& encoder) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  if (encoder == ImageJpegEncoder) return 4 * kMiB;
  if (encoder == ImageBmpEncoder) return 2 * kMiB;
  return 8 * kMiB;
}

Status EncodeBitmap(const TGPBitmap& bitmap, const CLSID& encoder, OutputFile& file) {
  if (!IsImagingStarted()) return Status::Failure(FailureKind::kImagingNotStarted);
  auto encode = encoder == ImageJpegEncoder ? EncodeJpeg
                : encoder == ImageBmpEncoder ? EncodeBmp
                : encoder == ImagePngEncoder ? EncodePng
                                             : nullptr;
  if (encode == nullptr) return Status::Failure(FailureKind::kNoEncoder);
  if (!file.good()) return file.Commit();
  Status encoded = encode(bitmap, bitmap.IsOpaque(), file);
  // An encoder that stops because its file failed reports less than the file does.
  return file.good() ? encoded : file.Commit();
}
