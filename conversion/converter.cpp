#include "conversion/converter.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "bitmap/bitmap.h"
#include "conversion/decoding_memory.h"
#include "conversion/file_bytes.h"
#include "conversion/threaded_decoding.h"
#include "conversion/webp_container.h"
#include "conversion/webp_decoder.h"
#include "conversion/webp_metadata.h"
#include "imaging/encoder_dispatch.h"
#include "platform/available_cores.h"
#include "platform/available_memory.h"
#include "platform/file_stream.h"
#include "platform/memory_probe.h"
#include "platform/worker_pool.h"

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

// Decoded pixels: libwebp's, given back to it, or our own.
struct PixelsDeleter {
  bool ours = false;
  void operator()(std::uint8_t* pixels) const {
    if (ours) std::free(pixels);
    else WebPDecoder().free(pixels);
  }
};
using Pixels = std::unique_ptr<std::uint8_t, PixelsDeleter>;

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

// The output encoded, not yet written out, or why not; memory it could not have is not
// yet an error.
PendingOutput EncodeBitmap(const TGPBitmap& bitmap, const std::string& output, TargetFormat format) {
  PendingOutput encoded{std::make_unique<OutputFile>(output)};
  encoded.status = EncodeBitmap(bitmap, EncoderFor(format), *encoded.file);
  return encoded;
}

PendingOutput Finish(PendingOutput encoded) {
  // Memory that the encoder cannot have ends the batch, as the decoder's does.
  if (encoded.status.kind() == FailureKind::kOutOfMemory) throw EOutOfMemory();
  if (!encoded.status.ok()) return {nullptr, encoded.status};
  // Written out here, on the thread that encoded it, so that naming it is all that is left.
  if (!encoded.file->Finish()) return {nullptr, encoded.file->Commit()};
  return {std::move(encoded.file), Status::Ok()};
}

// Pixel memory of our own for the image that `features` describes; zeroed, so that rows
// read before a failed decoding wrote them hold no stale bytes.
Pixels AllocatePixels(const WebPBitstreamFeatures& features) {
  const std::size_t size =
      std::size_t{4} * static_cast<std::size_t>(features.width) * static_cast<std::size_t>(features.height);
  return Pixels(static_cast<std::uint8_t*>(std::calloc(size, 1)), PixelsDeleter{true});
}

// Lossy rows carry no alpha unless an alpha chunk comes with them: libwebp makes every
// such pixel opaque, so the image is known opaque before it is decoded.
bool KnownOpaque(const WebPBitstreamFeatures& features) { return features.format == 1 && !features.has_alpha; }

// An encoding on a spare-core path, with what the encoder threw held until the file is
// known to decode.
struct Attempt {
  PendingOutput encoded;
  std::exception_ptr error;
};

Attempt TryEncoding(const TGPBitmap& bitmap, const std::string& output, TargetFormat format) {
  Attempt attempt;
  try {
    attempt.encoded = EncodeBitmap(bitmap, output, format);
  } catch (...) {
    attempt.error = std::current_exception();
  }
  return attempt;
}

// The bitmap over pixels of our own, with the file's colour profile and metadata.
TGPBitmap BitmapOver(std::uint8_t* pixels, const WebPBitstreamFeatures& features, const WebPInput& input,
                     MemoryBudget* memory) {
  TGPBitmap bitmap(features.width, features.height, std::size_t{4} * static_cast<std::size_t>(features.width), pixels);
  bitmap.SetMetadata(ReadWebPMetadata(input.data.get(), input.size));
  bitmap.ShareMemory(memory);
  return bitmap;
}

// What decoding on libwebp's threads takes beyond decoding on one: two more sets of the
// row caches, and what the threads' stacks come to use.
std::uint64_t SpareCoreMemory(int width) {
  constexpr std::uint64_t kCachesPerColumn = 2 * 320;
  return kCachesPerColumn * static_cast<std::uint64_t>(width) + (std::uint64_t{1} << 20);
}

// The output of a decoded file's attempt, or nothing where the plain path must decide:
// the encoder ran short of memory that one thread's decoding may leave it. The input is
// kept until then.
std::optional<PendingOutput> Settle(WebPInput& input, Attempt attempt) {
  bool short_of_memory = attempt.encoded.status.kind() == FailureKind::kOutOfMemory;
  if (attempt.error) {
    try {
      std::rethrow_exception(attempt.error);
    } catch (const std::bad_alloc&) {
      short_of_memory = true;
    } catch (...) {
    }
  }
  if (short_of_memory) return std::nullopt;
  input.data.reset();
  if (attempt.error) std::rethrow_exception(attempt.error);
  return Finish(std::move(attempt.encoded));
}

// The output of an image known to be opaque, encoded while another thread decodes it,
// each row as soon as it is there; what was encoded is discarded when the plain path
// must decide.
std::optional<PendingOutput> EncodeWhileDecoding(WebPInput& input, const std::string& output, TargetFormat format,
                                                 const WebPBitstreamFeatures& features, std::size_t bitstream_end,
                                                 MemoryBudget* memory) {
  const AdvancedDecoding& webp = *WebPDecoder().advanced;
  if (!ParsesAsWholeFile(webp, input.data.get(), input.size)) return std::nullopt;
  Pixels pixels = AllocatePixels(features);
  if (pixels == nullptr) return std::nullopt;
  TGPBitmap bitmap = BitmapOver(pixels.get(), features, input, memory);
  RowProgress progress;
  bitmap.FollowRows(&progress, true);
  bool decoded = false;
  Attempt attempt;
  {
    std::jthread decoder;
    try {
      decoder = std::jthread([&] {
        decoded = DecodeRowsWithThreads(webp, input.data.get(), bitstream_end, pixels.get(), features.width,
                                        features.height, progress);
      });
    } catch (...) {
      return std::nullopt;  // no thread to decode on: nothing waits for rows yet
    }
    attempt = TryEncoding(bitmap, output, format);
  }
  // What the encoder met counts only for a file that decodes, as on the plain path.
  if (!decoded) return std::nullopt;
  return Settle(input, std::move(attempt));
}

// The output of an image decoded whole with libwebp's threads into memory of our own;
// nothing where the plain path must decide.
std::optional<PendingOutput> EncodeAfterDecoding(WebPInput& input, const std::string& output, TargetFormat format,
                                                 const WebPBitstreamFeatures& features, MemoryBudget* memory) {
  Pixels pixels = AllocatePixels(features);
  if (pixels == nullptr || !DecodeWithThreads(*WebPDecoder().advanced, input.data.get(), input.size, pixels.get(),
                                              features.width, features.height))
    return std::nullopt;
  const TGPBitmap bitmap = BitmapOver(pixels.get(), features, input, memory);
  return Settle(input, TryEncoding(bitmap, output, format));
}

// The output made with a core beside this thread's, where libwebp has threads for the
// image: lossy images, since lossless decoding runs on one thread whatever it is told.
// Under a limit on the process's memory mappings the threads' stacks would take room
// that one thread's decoding has, and beyond the budget their caches would take memory
// that other files count on: a file that converts one way must not run short the other.
std::optional<PendingOutput> EncodeWithSpareCore(WebPInput& input, const std::string& output, TargetFormat format,
                                                 MemoryBudget* memory) {
  const DecoderState& decoder = WebPDecoder();
  WebPBitstreamFeatures features;
  if (!decoder.advanced || MappingsLimited() ||
      decoder.advanced->get_features(input.data.get(), input.size, &features, WEBP_DECODER_ABI_VERSION) !=
          VP8_STATUS_OK ||
      features.has_animation || features.format != 1 || features.width <= 0 || features.height <= 0)
    return std::nullopt;
  const MemoryLease lease(memory, SpareCoreMemory(features.width));
  if (memory != nullptr && !lease) return std::nullopt;
  const ByteRange bitstream = LossyBitstream(input.data.get(), input.size);
  if (KnownOpaque(features) && DecodesAlikeInPieces(input.data.get(), bitstream))
    return EncodeWhileDecoding(input, output, format, features, bitstream.end, memory);
  return EncodeAfterDecoding(input, output, format, features, memory);
}

}  // namespace

// Throws EFOpenError when the input is 2 GiB or longer.
WebPSource OpenWebPInput(const std::string& path, TargetFormat format) {
  RequireDecoder();
  WebPSource source{path, std::make_unique<TFileStream>(path)};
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
  return {path, nullptr, 0, 0,
          error != 0 ? Status::CannotRead(source.stream->Path(), error) : Status::Failure(FailureKind::kUndecodable)};
}

// The input is closed before the output is written. Throws EOutOfMemory when it does not
// fit in memory.
WebPInput ReadWebPInput(WebPSource source) {
  WebPInput input;
  input.path = std::move(source.path);
  input.status = source.status;
  if (source.stream == nullptr) return input;
  input.data.reset(new (std::nothrow) std::uint8_t[std::max<std::size_t>(source.size, 1)]);
  if (input.data == nullptr) throw EOutOfMemory();
  int error = 0;
  input.size = source.stream->ReadAt(input.data.get(), source.size, 0, error);
  if (error != 0) {
    input.data.reset();
    input.size = 0;
    input.status = Status::CannotRead(source.stream->Path(), error);
  }
  return input;
}

WebPInput ReadWebPInput(const std::string& path) { return ReadWebPInput(OpenWebPInput(path, tfPNG)); }

std::uint64_t ConversionMemory(const WebPInput& input, TargetFormat format) {
  const std::uint64_t decoding =
      input.data == nullptr ? 0 : DecodingMemory(BytesInMemory(input.data.get(), input.size));
  return input.size + decoding + EncoderMemory(EncoderFor(format));
}

PendingOutput EncodeWebPInput(WebPInput input, const std::string& output, TargetFormat format,
                              const ConversionHelp& help) {
  if (!input.status.ok()) return {nullptr, input.status};
  try {
    if (help.spare_core)
      if (std::optional<PendingOutput> written = EncodeWithSpareCore(input, output, format, help.memory))
        return std::move(*written);
    DecodedImage image = Decode(std::move(input));
    if (!image.status.ok()) return {nullptr, image.status};
    image.bitmap->ShareMemory(help.memory);
    return Finish(EncodeBitmap(*image.bitmap, output, format));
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

// Alone, it may borrow a second core, and helper threads for the encoder, in the memory
// that a batch of this one file would have; not under limits on mappings, where even the
// pool that says whether threads can be lent may not fit. A file that needs more than a
// memory cgroup allows is "Out of memory" without being read, as the kernel would kill
// the process for it.
Status ConvertWebPFile(const std::string& input, const std::string& output, TargetFormat format) {
  const bool spare_core = AvailableCores() > 1 && !MappingsLimited() && ThreadsToLend();
  WebPSource source = OpenWebPInput(input, format);
  const MemoryShare share = MemoryShareNow();  // with the pool's threads already counted
  if (source.memory > share.cap) throw EOutOfMemory();
  MemoryBudget budget(share.budget);
  budget.Take(source.memory);
  PendingOutput pending = EncodeWebPInput(ReadWebPInput(std::move(source)), output, format, {spare_core, &budget});
  return CommitOutput(pending);
}
