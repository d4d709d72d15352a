#pragma once
// Converts one WebP file into a PNG, JPEG or BMP file.
#include <string>

#include "platform/errors.h"
#include "platform/status.h"

// The output format; any value outside the three is taken as PNG.
enum TargetFormat : int { tfPNG = 0, tfJPEG = 1, tfBMP = 2 };

// The decoder library is missing, or lacks an entry point the conversion calls.
class EWebPLibraryError : public Exception {
 public:
  using Exception::Exception;
};

// Converts `input` into `output`. Throws EWebPLibraryError when the decoder is not there,
// EFOpenError when the input cannot be opened or is 2 GiB or longer, EOutOfMemory when
// the input, the decoder's or the encoder's memory cannot be had; in those cases nothing
// is written. A file that cannot be decoded or written is reported in the result, and
// leaves no output behind.
Status ConvertWebPFile(const std::string& input, const std::string& output, TargetFormat format);
