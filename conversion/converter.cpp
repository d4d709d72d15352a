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

struct InputBytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size;
};

InputBytes ReadWhole(TFileStream& stream, std::size_t length) {
  std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[length]);
  if (data == nullptr) throw EOutOfMemory();
  const std::size_t read = stream.ReadFromStart(data.get(), length);
  return {std::move(data), read};
}

// libwebp says only that it failed; an image whose buffers cannot be had now is not a
// damaged file, and the files after it would fare no better.
Status WhyNotDecoded(const InputBytes& input) {
  if (!CanMapMemory(DecodingMemory(input.data.get(), input.size))) throw EOutOfMemory();
  if (IsAnimatedWebP(input.data.get(), input.size)) return Status::Failure(FailureKind::kAnimated);
  return Status::Failure(FailureKind::kUndecodable);
}

// Reads the whole stream, decodes it and lays a bitmap over the pixels, with copies of
// the file's colour profile and metadata. The compressed bytes are freed before the
// bitmap is made. Throws EOutOfMemory when the input, or the memory that the decoder
// needs for the image, cannot be had, and EFOpenError when the input is 2 GiB or longer.
DecodedImage DecodeWebPStream(TFileStream& stream) {
  const std::int64_t size = stream.Size();
  if (size >= kMaxInputSize) throw EFOpenError(stream.Path(), EFBIG);
  DecodedImage image;
  if (!BeginsLikeWebP(stream, size)) {
    image.status = Status::Failure(FailureKind::kUndecodable);
    return image;
  }
  InputBytes input = ReadWhole(stream, static_cast<std::size_t>(size));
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

DecodedImage DecodeWebPFile(const std::string& path) {
  TFileStream stream(path);
  return DecodeWebPStream(stream);
}

}  // namespace

Status ConvertWebPFile(const std::string& input, const std::string& output, TargetFormat format) {
  RequireDecoder();
  try {
    // The input is closed before the output is written.
    const DecodedImage image = DecodeWebPFile(input);
    if (!image.status.ok()) return image.status;
    const Status saved = image.bitmap->Save(output, EncoderFor(format));
    // Memory that the encoder cannot have ends the batch, as the decoder's does.
    if (saved.kind() == FailureKind::kOutOfMemory) throw EOutOfMemory();
    return saved;
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();  // the error the batch knows how to end on
  }
}
