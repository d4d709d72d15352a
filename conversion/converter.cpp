#include "conversion/converter.h"

#include <cerrno>
#include <new>
#include <utility>

#include "conversion/webp_container.h"
#include "conversion/webp_decoder.h"
#include "conversion/webp_metadata.h"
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

}  // namespace

const CLSID& EncoderFor(TargetFormat format) {
  switch (format) {
    case tfJPEG: return ImageJpegEncoder;
    case tfBMP: return ImageBmpEncoder;
    default: return ImagePngEncoder;
  }
}

void WebPFreeDeleter::operator()(std::uint8_t* pixels) const { WebPDecoder().free(pixels); }

Status DecodeWebPStream(TFileStream& stream, WebPPixels& pixels, std::optional<TGPBitmap>& bitmap) {
  const std::int64_t size = stream.Size();
  if (size >= kMaxInputSize) throw EFOpenError(stream.Path(), EFBIG);
  const auto length = static_cast<std::size_t>(size);
  std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[length]);
  if (data == nullptr) throw EOutOfMemory();
  const std::size_t read = stream.ReadFromStart(data.get(), length);

  int width = 0;
  int height = 0;
  pixels.reset(WebPDecoder().decode(data.get(), read, &width, &height));
  // libwebp says only that it failed; an image whose buffers cannot be had now is not
  // a damaged file, and the files after it would fare no better.
  if (pixels == nullptr && !CanMapMemory(DecodingMemory(data.get(), read))) throw EOutOfMemory();
  const bool animated = pixels == nullptr && IsAnimatedWebP(data.get(), read);
  ImageMetadata metadata = pixels != nullptr ? ReadWebPMetadata(data.get(), read) : ImageMetadata{};
  data.reset();
  if (animated) return Status::Failure("an animated WebP image, which cannot be converted");
  if (pixels == nullptr || width <= 0 || height <= 0)
    return Status::Failure("not a WebP image that can be decoded");
  bitmap.emplace(width, height, std::size_t{4} * static_cast<std::size_t>(width), pixels.get());
  bitmap->SetMetadata(std::move(metadata));
  return Status::Ok();
}

Status ConvertWebPFile(const std::string& input, const std::string& output, TargetFormat format) {
  RequireDecoder();
  WebPPixels pixels;
  std::optional<TGPBitmap> bitmap;  // declared after the pixels, so released before them
  try {
    {
      TFileStream stream(input);
      Status decoded = DecodeWebPStream(stream, pixels, bitmap);
      if (!decoded.ok()) return decoded;
    }
    return bitmap->Save(output, EncoderFor(format));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();  // the error the batch knows how to end on
  }
}
