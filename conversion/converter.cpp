#include "conversion/converter.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "conversion/threaded_decoding.h"
#include "conversion/webp_container.h"
#include "conversion/webp_decoder.h"
#include "conversion/webp_metadata.h"
#include "platform/available_cores.h"
#include "platform/file_stream.h"
#include "platform/imaging/bitmap.h"
#include "platform/memory_probe.h"
#include "platform/worker_arena.h"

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

// An output encoded and not yet finished, or why not; memory it could not have is not
// yet an error.
struct Encoded {
  std::unique_ptr<OutputFile> file;
  Status status = Status::Ok();
};

Encoded EncodeBitmap(const TGPBitmap& bitmap, const std::string& output, TargetFormat format) {
  Encoded encoded{std::make_unique<OutputFile>(output)};
  encoded.status = bitmap.Encode(EncoderFor(format), *encoded.file);
  return encoded;
}

PendingOutput Finish(Encoded encoded) {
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
  Encoded encoded;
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
TGPBitmap BitmapOver(std::uint8_t* pixels, const WebPBitstreamFeatures& features, const WebPInput& input) {
  TGPBitmap bitmap(features.width, features.height, std::size_t{4} * static_cast<std::size_t>(features.width), pixels);
  bitmap.SetMetadata(ReadWebPMetadata(input.data.get(), input.size));
  return bitmap;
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
                                                 const WebPBitstreamFeatures& features, std::size_t bitstream_end) {
  const AdvancedDecoding& webp = *WebPDecoder().advanced;
  if (!ParsesAsWholeFile(webp, input.data.get(), input.size)) return std::nullopt;
  Pixels pixels = AllocatePixels(features);
  if (pixels == nullptr) return std::nullopt;
  TGPBitmap bitmap = BitmapOver(pixels.get(), features, input);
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
                                                 const WebPBitstreamFeatures& features) {
  Pixels pixels = AllocatePixels(features);
  if (pixels == nullptr || !DecodeWithThreads(*WebPDecoder().advanced, input.data.get(), input.size, pixels.get(),
                                              features.width, features.height))
    return std::nullopt;
  const TGPBitmap bitmap = BitmapOver(pixels.get(), features, input);
  return Settle(input, TryEncoding(bitmap, output, format));
}

// The output made with a core beside this thread's, where libwebp has threads for the
// image: lossy images, since lossless decoding runs on one thread whatever it is told.
// Under a limit on the process's memory mappings the threads' stacks would take room
// that one thread's decoding has: a file that converts one way must not run short the other.
std::optional<PendingOutput> EncodeWithSpareCore(WebPInput& input, const std::string& output, TargetFormat format) {
  const DecoderState& decoder = WebPDecoder();
  WebPBitstreamFeatures features;
  if (!decoder.advanced || MappingsLimited() ||
      decoder.advanced->get_features(input.data.get(), input.size, &features, WEBP_DECODER_ABI_VERSION) !=
          VP8_STATUS_OK ||
      features.has_animation || features.format != 1 || features.width <= 0 || features.height <= 0)
    return std::nullopt;
  const ByteRange bitstream = LossyBitstream(input.data.get(), input.size);
  if (KnownOpaque(features) && DecodesAlikeInPieces(input.data.get(), bitstream))
    return EncodeWhileDecoding(input, output, format, features, bitstream.end);
  return EncodeAfterDecoding(input, output, format, features);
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

PendingOutput EncodeWebPInput(WebPInput input, const std::string& output, TargetFormat format, bool spare_core) {
  if (!input.status.ok()) return {nullptr, input.status};
  try {
    if (spare_core)
      if (std::optional<PendingOutput> written = EncodeWithSpareCore(input, output, format))
        return std::move(*written);
    const DecodedImage image = Decode(std::move(input));
    if (!image.status.ok()) return {nullptr, image.status};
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

Status ConvertWebPFile(const std::string& input, const std::string& output, TargetFormat format) {
  // Alone, it may borrow a second core; not under limits on mappings, where even the
  // pool that says whether threads can be lent may not fit.
  const bool spare_core = AvailableCores() > 1 && !MappingsLimited() && ThreadsToLend();
  PendingOutput pending = EncodeWebPInput(ReadWebPInput(input), output, format, spare_core);
  return CommitOutput(pending);
}
