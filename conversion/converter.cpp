#include "conversion/converter.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "conversion/webp_container.h"
#include "conversion/webp_decoder.h"
#include "conversion/webp_metadata.h"
#include "platform/file_stream.h"
#include "platform/imaging/bitmap.h"
#include "platform/memory_probe.h"

namespace {

// The length is held as a signed 32-bit count.
constexpr std::int64_t kMaxInputSize = std::int64_t{1} << 31;

void RequireDecoder() {
  const DecoderState& decoder = WebPDecoder();
  const std::string library = "The WebP decoder library \"" + decoder.library_name + "\"";
  if (decoder.module == nullptr) throw EWebPLibraryError(library + " is not loaded");
  if (decoder.decode == nullptr)
    throw EWebPLibraryError(library + " has no entry point \"WebPDecodeBGRA\"");
  if (decoder.free == nullptr) throw EWebPLibraryError(library + " has no entry point \"WebPFree\"");
}

const CLSID& EncoderFor(TargetFormat format) {
  switch (format) {
    case tfJPEG: return ImageJpegEncoder;
    case tfBMP: return ImageBmpEncoder;
    default: return ImagePngEncoder;
  }
}

// Decoded pixels, given back to libwebp when released.
struct WebPFreeDeleter {
  void operator()(std::uint8_t* pixels) const { WebPDecoder().free(pixels); }
};

// What decoding gives: the pixels and a bitmap over them, or why there are none.
struct DecodedImage {
  std::unique_ptr<std::uint8_t, WebPFreeDeleter> pixels;
  std::optional<TGPBitmap> bitmap;  // declared after the pixels, so released before them
  Status status = Status::Ok();
};

// The first bytes tell most files that are not WebP images, before the rest is read.
bool BeginsLikeWebP(TFileStream& stream, std::int64_t size) {
  std::uint8_t head[kWebPHeadSize];
  const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(size, kWebPHeadSize));
  return CanBeginWebP(head, stream.ReadFromStart(head, wanted));
}

// libwebp says only that it failed; an image whose buffers cannot be had now is not a
// damaged file, and the files after it would fare no better.
Status WhyNotDecoded(const WebPInput& input) {
  if (!CanMapMemory(DecodingMemory(input.data.get(), input.size))) throw EOutOfMemory();
  if (IsAnimatedWebP(input.data.get(), input.size)) return Status::Failure(FailureKind::kAnimated);
  return Status::Failure(FailureKind::kUndecodable);
}

// Decodes the input and lays a bitmap over the pixels, with copies of the file's colour
// profile and metadata. The compressed bytes are freed before the bitmap is made.
DecodedImage Decode(WebPInput input) {
  DecodedImage image;
  int width = 0;
  int height = 0;
  image.pixels.reset(WebPDecoder().decode(input.data.get(), input.size, &width, &height));
  if (image.pixels == nullptr) {
    image.status = WhyNotDecoded(input);
    return image;
  }
  ImageMetadata metadata = ReadWebPMetadata(input.data.get(), input.size);
  input.data.reset();
  if (width <= 0 || height <= 0) {
    image.status = Status::Failure(FailureKind::kUndecodable);
    return image;
  }
  image.bitmap.emplace(width, height, std::size_t{4} * static_cast<std::size_t>(width), image.pixels.get());
  image.bitmap->SetMetadata(std::move(metadata));
  return image;
}

}  // namespace

// The input is closed before the output is written. Throws EFOpenError when the input is
// 2 GiB or longer, EOutOfMemory when it does not fit in memory.
WebPInput ReadWebPInput(const std::string& path) {
  RequireDecoder();
  WebPInput input;
  input.path = path;
  TFileStream stream(path);
  const std::int64_t size = stream.Size();
  if (size >= kMaxInputSize) throw EFOpenError(stream.Path(), EFBIG);
  if (!BeginsLikeWebP(stream, size)) {
    input.status = Status::Failure(FailureKind::kUndecodable);
    return input;
  }
  input.data.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(size)]);
  if (input.data == nullptr) throw EOutOfMemory();
  input.size = stream.ReadFromStart(input.data.get(), static_cast<std::size_t>(size));
  return input;
}

std::uint64_t ConversionMemory(const WebPInput& input) {
  if (input.data == nullptr) return 0;
  return input.size + DecodingMemory(input.data.get(), input.size);
}

PendingOutput EncodeWebPInput(WebPInput input, const std::string& output, TargetFormat format) {
  if (!input.status.ok()) return {nullptr, input.status};
  try {
    const DecodedImage image = Decode(std::move(input));
    if (!image.status.ok()) return {nullptr, image.status};
    auto file = std::make_unique<OutputFile>(output);
    Status encoded = image.bitmap->Encode(EncoderFor(format), *file);
    // Memory that the encoder cannot have ends the batch, as the decoder's does.
    if (encoded.kind() == FailureKind::kOutOfMemory) throw EOutOfMemory();
    if (!encoded.ok()) return {nullptr, encoded};
    // Written out here, on the thread that encoded it, so that naming it is all that is left.
    if (!file->Finish()) return {nullptr, file->Commit()};
    return {std::move(file), Status::Ok()};
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();  // the error the batch knows how to end on
  }
}

Status CommitOutput(PendingOutput& pending) {
  if (pending.file == nullptr) return pending.status;
  Status committed = pending.file->Commit();
  pending.file.reset();
  return committed;
}

Status ConvertWebPFile(const std::string& input, const std::string& output, TargetFormat format) {
  PendingOutput pending = EncodeWebPInput(ReadWebPInput(input), output, format);
  return CommitOutput(pending);
}
