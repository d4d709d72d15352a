#include "conversion/spare_core_encoding.h"

#include <cstdlib>
#include <exception>
#include <new>
#include <thread>
#include <utility>

#include "conversion/encoded_output.h"
#include "conversion/threaded_decoding.h"
#include "conversion/webp_container.h"
#include "conversion/webp_decoder.h"
#include "conversion/webp_metadata.h"
#include "platform/memory_probe.h"

namespace {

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
  bool short_of_memory = false;  // the encoder's memory could not be had
};

Attempt TryEncoding(const TGPBitmap& bitmap, const std::string& output, TargetFormat format) {
  Attempt attempt;
  try {
    attempt.encoded = EncodeOutput(bitmap, output, format);
    attempt.short_of_memory = attempt.encoded.status.kind() == FailureKind::kOutOfMemory;
  } catch (const std::bad_alloc&) {
    attempt.short_of_memory = true;
  } catch (...) {
    attempt.error = std::current_exception();
  }
  return attempt;
}

// The bitmap over pixels of our own, with the file's colour profile and metadata.
TGPBitmap BitmapOver(std::uint8_t* pixels, const WebPBitstreamFeatures& features, const WebPInput& input,
                     const Resources& help) {
  TGPBitmap bitmap(features.width, features.height, std::size_t{4} * static_cast<std::size_t>(features.width), pixels);
  bitmap.SetMetadata(ReadWebPMetadata(input.data.get(), input.size));
  bitmap.UseHelp({help.pool, help.memory, false});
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
  if (attempt.short_of_memory) return std::nullopt;
  input.data.reset();
  if (attempt.error) std::rethrow_exception(attempt.error);
  return WriteOut(std::move(attempt.encoded));
}

// The output of an image known to be opaque, encoded while another thread decodes it,
// each row as soon as it is there; what was encoded is discarded when the plain path
// must decide.
std::optional<PendingOutput> EncodeWhileDecoding(WebPInput& input, const std::string& output, TargetFormat format,
                                                 const WebPBitstreamFeatures& features, std::size_t bitstream_end,
                                                 const Resources& help) {
  const AdvancedDecoding& webp = *WebPDecoder().advanced;
  if (!ParsesAsWholeFile(webp, input.data.get(), input.size)) return std::nullopt;
  Pixels pixels = AllocatePixels(features);
  if (pixels == nullptr) return std::nullopt;
  TGPBitmap bitmap = BitmapOver(pixels.get(), features, input, help);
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
                                                 const WebPBitstreamFeatures& features, const Resources& help) {
  Pixels pixels = AllocatePixels(features);
  if (pixels == nullptr || !DecodeWithThreads(*WebPDecoder().advanced, input.data.get(), input.size, pixels.get(),
                                              features.width, features.height))
    return std::nullopt;
  const TGPBitmap bitmap = BitmapOver(pixels.get(), features, input, help);
  return Settle(input, TryEncoding(bitmap, output, format));
}

}  // namespace

// Lossy images only: libwebp decodes lossless ones on one thread whatever it is told. Not
// under a limit on mappings, where the threads' stacks take room that one thread's decoding
// has, nor beyond the budget: a file that converts one way must not run short the other.
std::optional<PendingOutput> EncodeWithSpareCore(WebPInput& input, const std::string& output, TargetFormat format,
                                                 const Resources& help) {
  const DecoderState& decoder = WebPDecoder();
  WebPBitstreamFeatures features;
  if (!decoder.advanced || MappingsLimited() ||
      decoder.advanced->get_features(input.data.get(), input.size, &features, WEBP_DECODER_ABI_VERSION) !=
          VP8_STATUS_OK ||
      features.has_animation || features.format != 1 || features.width <= 0 || features.height <= 0)
    return std::nullopt;
  const MemoryLease lease(help.memory, SpareCoreMemory(features.width));
  if (help.memory != nullptr && !lease) return std::nullopt;
  const ByteRange bitstream = LossyBitstream(input.data.get(), input.size);
  if (KnownOpaque(features) && DecodesAlikeInPieces(input.data.get(), bitstream))
    return EncodeWhileDecoding(input, output, format, features, bitstream.end, help);
  return EncodeAfterDecoding(input, output, format, features, help);
}
