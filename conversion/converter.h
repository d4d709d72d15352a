#pragma once
// Converts one WebP file into a PNG, JPEG or BMP file.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/errors.h"
#include "platform/file_stream.h"
#include "platform/imaging/bitmap.h"
#include "platform/status.h"

// The output format; any value outside the three is taken as PNG.
enum TargetFormat : int { tfPNG = 0, tfJPEG = 1, tfBMP = 2 };

// The encoder that writes `format`.
const CLSID& EncoderFor(TargetFormat format);

// The decoder library is missing, or lacks an entry point the conversion calls.
class EWebPLibraryError : public Exception {
 public:
  using Exception::Exception;
};

// Decoded pixels, given back to libwebp when released.
struct WebPFreeDeleter {
  void operator()(std::uint8_t* pixels) const;
};
using WebPPixels = std::unique_ptr<std::uint8_t, WebPFreeDeleter>;

// Reads the whole stream, decodes it into `pixels` and lays `bitmap` over them, with
// copies of the file's colour profile and metadata. The compressed bytes are freed
// before the bitmap is made. Returns why nothing was decoded.
// Throws EOutOfMemory when the input, or the memory that the decoder needs for the image,
// cannot be had, and EFOpenError when the input is 2 GiB or longer.
Status DecodeWebPStream(TFileStream& stream, WebPPixels& pixels, std::optional<TGPBitmap>& bitmap);

// Converts `input` into `output`. Throws EWebPLibraryError when the decoder is not there,
// EFOpenError when the input cannot be opened, EOutOfMemory when it does not fit in
// memory; in those cases nothing is written. A file that cannot be decoded or written is
// reported in the result, and leaves no output behind.
Status ConvertWebPFile(const std::string& input, const std::string& output, TargetFormat format);
