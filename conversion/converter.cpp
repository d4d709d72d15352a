#include "conversion/converter.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "bitmap/bitmap.h"
#include "conversion/decoding_memory.h"
#include "conversion/encoded_output.h"
#include "conversion/file_bytes.h"
#include "conversion/spare_core_encoding.h"
#include "conversion/webp_container.h"
#include "conversion/webp_decoder.h"
#include "conversion/webp_metadata.h"
#include "imaging/encoder_dispatch.h"
#include "platform/available_cores.h"
#include "platform/available_memory.h"
#include "platform/file_stream.h"
#include "platform/memory_probe.h"

namespace {

// The length is held as a signed 32-bit count.
constexpr std::int64_t kMaxInputSize = std::int64_t{1} << 31;

void RequireDecoder() {
  const DecoderState& decoder = WebPDecoder();
  const std::string library = "The WebP decoder library \"" + decoder.library_name + "\"";
  // Loading is tried only where the program was started in its own folder, as the
  // desktop's menu and the launcher start it.
  if (decoder.module == nullptr)
    throw EWebPLibraryError(library +
                            " is not loaded. Start the program from the desktop's menu or with the "
                            "qev-webp-converter launcher, which start it in its own folder.");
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

// What decoding gives: the pixels and a bitmap over them, or why there are none.
struct DecodedImage {
  Pixels pixels;
  std::optional<TGPBitmap> bitmap;  // declared after the pixels, so released before them
  Status status = Status::Ok();
};

// libwebp says only that it failed; an image whose buffers cannot be had now is not a
// damaged file, and the files after it would fare no better.
Status WhyNotDecoded(const WebPInput& input) {
  if (!CanMapMemory(DecodingMemory(BytesInMemory(input.data.get(), input.size)))) throw EOutOfMemory();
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

PendingOutput EncodeOutput(const TGPBitmap& bitmap, const std::string& output, TargetFormat format) {
  PendingOutput encoded{std::make_unique<OutputFile>(output)};
  encoded.status = EncodeBitmap(bitmap, EncoderFor(format), *encoded.file);
  return encoded;
}

PendingOutput WriteOut(PendingOutput encoded) {
  // Memory that the encoder cannot have ends the batch, as the decoder's does.
  if (encoded.status.kind() == FailureKind::kOutOfMemory) throw EOutOfMemory();
  if (!encoded.status.ok()) return {nullptr, encoded.status};
  // Written out here, on the thread that encoded it, so that naming it is all that is left.
  if (!encoded.file->Finish()) return {nullptr, encoded.file->Commit()};
  return {std::move(encoded.file), Status::Ok()};
}

WebPSource OpenWebPInput(const std::string& path, TargetFormat format) {
  RequireDecoder();
  WebPSource source{std::make_unique<TFileStream>(path)};
  const std::int64_t size = source.stream->Size();
  if (size >= kMaxInputSize) throw EFOpenError(source.stream->Path(), EFBIG);
  int error = 0;
  const WebPBytes bytes = BytesOfFile(*source.stream, static_cast<std::size_t>(size), error);
  const std::span<const std::uint8_t> head = bytes.at(0, kWebPHeadSize);
  const bool webp = CanBeginWebP(head.data(), head.size());
  source.size = WebPDataEnd(head, bytes.size);
  if (webp) source.memory = source.size + DecodingMemory(bytes) + EncoderMemory(EncoderFor(format));
  if (error == 0 && webp) return source;
  // Not read at all: neither its bytes nor memory are counted.
  return {nullptr, 0, 0,
          error != 0 ? Status::CannotRead(source.stream->Path(), error) : Status::Failure(FailureKind::kUndecodable)};
}

// The input is closed before the output is written. Throws EOutOfMemory when it does not
// fit in memory.
WebPInput ReadWebPInput(WebPSource source) {
  WebPInput input;
  input.status = source.status;
  if (source.stream == nullptr) return input;
  input.data.reset(new (std::nothrow) std::uint8_t[std::max<std::size_t>(source.size, 1)]);
  if (input.data == nullptr) throw EOutOfMemory();
  int error = 0;
  input.size = source.stream->ReadAt(input.data.get(), source.size, 0, error);
  if (error != 0) return {nullptr, 0, Status::CannotRead(source.stream->Path(), error)};
  return input;
}

WebPInput ReadWebPInput(const std::string& path) { return ReadWebPInput(OpenWebPInput(path, tfPNG)); }

PendingOutput EncodeWebPInput(WebPInput input, const std::string& output, TargetFormat format, const Resources& help) {
  if (!input.status.ok()) return {nullptr, input.status};
  try {
    if (help.spare_core)
      if (std::optional<PendingOutput> written = EncodeWithSpareCore(input, output, format, help))
        return std::move(*written);
    DecodedImage image = Decode(std::move(input));
    if (!image.status.ok()) return {nullptr, image.status};
    image.bitmap->UseHelp({help.pool, help.memory, false});
    return WriteOut(EncodeOutput(*image.bitmap, output, format));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();  // the error the batch knows how to end on
  }
}

Status CommitOutput(PendingOutput& pending) {
  if (pending.file == nullptr) return pending.status;
  return std::exchange(pending.file, nullptr)->Commit();  // the file goes once committed
}

// Alone, it may borrow a second core and the encoder's helpers, in a one-file batch's memory;
// not under limits on mappings, which even the pool may not fit. A file needing more than a
// memory cgroup allows is "Out of memory" unread: the kernel would kill the process for it.
Status ConvertWebPFile(const std::string& input, const std::string& output, TargetFormat format, WorkerPool* pool) {
  const bool spare_core = pool != nullptr && pool->complete() && AvailableCores() > 1 && !MappingsLimited();
  WebPSource source = OpenWebPInput(input, format);
  const MemoryShare share = MemoryShareNow();  // with the pool's threads already counted
  if (source.memory > share.cap) throw EOutOfMemory();
  MemoryBudget budget(share.budget);
  const MemoryLease memory = MemoryLease::Beyond(budget, source.memory);
  PendingOutput pending = EncodeWebPInput(ReadWebPInput(std::move(source)), output, format, {pool, &budget, spare_core});
  return CommitOutput(pending);
}
