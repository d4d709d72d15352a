#pragma once
// Converts one WebP file into a PNG, JPEG or BMP file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/errors.h"
#include "platform/imaging/output_file.h"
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

// ConvertWebPFile in its three steps, so that a batch can read files ahead, convert
// several at once and give the outputs their names in list order. Each step throws what
// ConvertWebPFile throws at that point.

// An input file read whole, or why it cannot be decoded (then nothing of it is kept).
struct WebPInput {
  std::string path;
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  Status status = Status::Ok();
};

// Step 1: opens and reads `path`; a file whose first bytes cannot begin a WebP image is
// not read further.
WebPInput ReadWebPInput(const std::string& path);

// Memory that the next step needs at once for `input`, read from its headers: the input
// itself, the decoded pixels and the decoder's working memory. 0 for an input that
// cannot be decoded or whose headers say nothing.
std::uint64_t ConversionMemory(const WebPInput& input);

// An output written and not yet named, or why there is none.
struct PendingOutput {
  std::unique_ptr<OutputFile> file;
  Status status = Status::Ok();
};

// Step 2: decodes `input`, freeing its bytes as soon as they are decoded, and encodes the
// image into a file that takes the name `output` only in step 3. With `spare_core`, a core
// that would otherwise idle, a lossy image is decoded on two threads where the library
// offers them and, when known to be opaque, encoded row by row while it decodes; the
// result is the same.
PendingOutput EncodeWebPInput(WebPInput input, const std::string& output, TargetFormat format, bool spare_core);

// Step 3: gives the output its name, replacing an earlier file; or says why not.
Status CommitOutput(PendingOutput& pending);
