#pragma once
// Decoding on libwebp's two threads (one parses rows while the other filters and converts
// them) into the caller's memory, to the pixels that WebPDecodeBGRA gives.
#include <cstddef>
#include <cstdint>

#include "bitmap/row_progress.h"
#include "conversion/webp_decoder.h"

// Decodes `data` into `pixels`: `height` rows of 4 × `width` bytes of BGRA, the sizes the
// headers give. False where libwebp fails, leaving the pixels partly written.
bool DecodeWithThreads(const AdvancedDecoding& webp, const std::uint8_t* data, std::size_t size,
                       std::uint8_t* pixels, int width, int height);

// Whether libwebp takes `data` as a whole file: some of its headers' sizes are checked
// against the data only when the decoder is told it has all of it, as WebPDecodeBGRA is
// and an incremental decoder never is. Decodes the top-left pixel alone to find out.
bool ParsesAsWholeFile(const AdvancedDecoding& webp, const std::uint8_t* data, std::size_t size);

// DecodeWithThreads a piece at a time, telling `progress` of the rows done; all are published,
// written or not, when it returns. Alike only where ParsesAsWholeFile holds for the file and
// DecodesAlikeInPieces (webp_container.h) for `data`, its bitstream alone.
bool DecodeRowsWithThreads(const AdvancedDecoding& webp, const std::uint8_t* data, std::size_t size,
                           std::uint8_t* pixels, int width, int height, RowProgress& progress);
