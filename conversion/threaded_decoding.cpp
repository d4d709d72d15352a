/*
 * Runs libwebp's advanced decoder into BGRA memory that the caller owns, over the whole input at
 * once or over growing prefixes of it. With prefixes, the count of finished rows goes to a
 * RowProgress, on which a reading thread may be blocked. Failures come back as false, leaving the
 * caller to choose another path.
 */
#include "conversion/threaded_decoding.h"

#include <memory>

namespace {

// Pieces of the input that the incremental decoder is given one more at a time: after
// each, the rows it completed are handed on.
constexpr std::size_t kPieces = 32;

bool Configure(const AdvancedDecoding& webp, WebPDecoderConfig& config, std::uint8_t* pixels, int width,
               int height) {
  if (!webp.init_config(&config, WEBP_DECODER_ABI_VERSION)) return false;
  config.options.use_threads = 1;
  config.output.colorspace = MODE_BGRA;
  // libwebp writes straight into the caller's pixels and does not free them.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = pixels;
  config.output.u.RGBA.stride = 4 * width;
  config.output.u.RGBA.size = std::size_t{4} * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  return true;
}

}  // namespace

bool DecodeWithThreads(const AdvancedDecoding& webp, const std::uint8_t* data, std::size_t size,
                       std::uint8_t* pixels, int width, int height) {
  WebPDecoderConfig config;
  return Configure(webp, config, pixels, width, height) && webp.decode(data, size, &config) == VP8_STATUS_OK;
}

bool ParsesAsWholeFile(const AdvancedDecoding& webp, const std::uint8_t* data, std::size_t size) {
  WebPDecoderConfig config;
  // Cropping to the top left pixel keeps the output to these four bytes, while libwebp still
  // parses the headers against the full size.
  std::uint8_t pixel[4];
  if (!Configure(webp, config, pixel, 1, 1)) return false;
  config.options.use_threads = 0;
  config.options.use_cropping = 1;
  config.options.crop_width = 1;
  config.options.crop_height = 1;
  return webp.decode(data, size, &config) == VP8_STATUS_OK;
}

bool DecodeRowsWithThreads(const AdvancedDecoding& webp, const std::uint8_t* data, std::size_t size,
                           std::uint8_t* pixels, int width, int height, RowProgress& progress) {
  const auto publish_all = [height](RowProgress* rows) { rows->Publish(height); };
  // Publishes the full height on every return, failed ones too, or a thread waiting for a row
  // would never wake. Declared first, it runs last, after the decoder is deleted.
  const std::unique_ptr<RowProgress, decltype(publish_all)> published_at_end(&progress, publish_all);
  WebPDecoderConfig config;  // outlives the decoder, which keeps pointing at it
  if (!Configure(webp, config, pixels, width, height)) return false;
  const auto remove = [&webp](WebPIDecoder* decoder) { webp.delete_incremental(decoder); };
  const std::unique_ptr<WebPIDecoder, decltype(remove)> decoder(webp.new_incremental(nullptr, 0, &config), remove);
  if (decoder == nullptr) return false;
  for (std::size_t piece = 1; piece <= kPieces; ++piece) {
    // Each call passes the data from its start again: of 1000 bytes, first 31, then 62, at last
    // all 1000.
    const VP8StatusCode status = webp.update_incremental(decoder.get(), data, size * piece / kPieces);
    if (status == VP8_STATUS_OK) return true;
    // Suspended means only that more input is needed; any other status ends the decoding.
    if (status != VP8_STATUS_SUSPENDED) return false;
    int done = 0;
    if (webp.incremental_rows(decoder.get(), &done, nullptr, nullptr, nullptr) != nullptr) progress.Publish(done);
  }
  return false;  // the data ends before the image
}
