/*
 * Saves a bitmap with the encoder that the identifier names, and commits the output file only when
 * encoding succeeds; otherwise the file's destructor discards it.
 */
#include "platform/imaging/bitmap.h"

#include "platform/imaging/encoders.h"
#include "platform/imaging/imaging_service.h"

bool TGPBitmap::IsOpaque() const {
  if (opaque_) return *opaque_;
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* pixel = row(y);
    // ANDing a row's alpha bytes leaves 0xFF only if each is 0xFF; a single 0xFE makes it 0xFE,
    // and the scan ends after that row.
    std::uint8_t all = 0xFF;
    for (int x = 0; x < width_; ++x) all &= pixel[4 * x + 3];
    if (all != 0xFF) return false;
  }
  return true;
}

Status TGPBitmap::Save(const std::string& path, const CLSID& encoder) const {
  OutputFile file(path);
  const Status encoded = Encode(encoder, file);
  return encoded.ok() ? file.Commit() : encoded;
}

Status TGPBitmap::Encode(const CLSID& encoder, OutputFile& file) const {
  if (!IsImagingStarted()) return Status::Failure(FailureKind::kImagingNotStarted);
  auto encode = encoder == ImageJpegEncoder ? EncodeJpeg
                : encoder == ImageBmpEncoder ? EncodeBmp
                : encoder == ImagePngEncoder ? EncodePng
                                             : nullptr;
  if (encode == nullptr) return Status::Failure(FailureKind::kNoEncoder);
  // With an error already kept, Commit writes nothing and returns that error as a Status.
  if (!file.good()) return file.Commit();
  Status encoded = encode(*this, IsOpaque(), file);
  // An encoder that stops because its file failed reports less than the file does.
  return file.good() ? encoded : file.Commit();
}
