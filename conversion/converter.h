#pragma once
// Converts one WebP file into a PNG, JPEG or BMP file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "output/output_file.h"
#include "platform/errors.h"
#include "platform/file_stream.h"
#include "platform/resources.h"
#include "platform/status.h"

// The output format; any value outside the three is taken as PNG.
enum TargetFormat : int { tfPNG = 0, tfJPEG = 1, tfBMP = 2 };

// The decoder library is missing, or lacks an entry point the conversion calls.
class EWebPLibraryError : public Exception {
 public:
  using Exception::Exception;
};

// Converts `input` into `output`, helped by `pool`'s idle workers and a spare core. Throws,
// writing nothing, EWebPLibraryError without the decoder, EFOpenError for an input not opened
// or of 2 GiB or more, and EOutOfMemory; a file not decoded or written is the result's failure.
Status ConvertWebPFile(const std::string& input, const std::string& output, TargetFormat format,
                       WorkerPool* pool = nullptr);

// ConvertWebPFile in its steps, so that a batch can read files ahead, convert several at
// once and give the outputs their names in list order. Each step throws what
// ConvertWebPFile throws at that point.

// An input file opened and sized from its headers, not yet read; or why it cannot be
// decoded (then it is not read at all).
struct WebPSource {
  std::unique_ptr<TFileStream> stream;
  std::size_t size = 0;      // bytes to read: the file, up to where its RIFF header ends it
  // What converting it takes at once: its bytes, the decoded pixels, the decoder's working
  // memory and the encoder's on its own thread.
  std::uint64_t memory = 0;
  Status status = Status::Ok();
};

// Step 1: opens `path` and reads its headers, nothing more; a file whose first bytes
// cannot begin a WebP image is not looked at further.
WebPSource OpenWebPInput(const std::string& path, TargetFormat format);

// An input file read, or why it cannot be decoded or read (then nothing of it is kept).
struct WebPInput {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  Status status = Status::Ok();
};

// Step 2: reads the file as far as `source` says.
WebPInput ReadWebPInput(WebPSource source);
// Steps 1 and 2 at once.
WebPInput ReadWebPInput(const std::string& path);

// An output written and not yet named, or why there is none.
struct PendingOutput {
  std::unique_ptr<OutputFile> file;
  Status status = Status::Ok();
};

// Step 3: decodes `input` and encodes the image into a file that takes the name `output`
// only in step 4. With a spare core, a lossy image decodes on libwebp's two threads (and
// an opaque one encodes as it decodes); the result is the same whatever help it has.
PendingOutput EncodeWebPInput(WebPInput input, const std::string& output, TargetFormat format, const Resources& help);

// Step 4: gives the output its name, replacing an earlier file; or says why not.
Status CommitOutput(PendingOutput& pending);
