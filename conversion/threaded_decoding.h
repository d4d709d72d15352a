#pragma once
// Decoding that uses a spare core, through libwebp's advanced decoding: libwebp's second
// thread filters and converts rows while the first parses the next ones, into pixels of
// the caller's memory. The pixels are the ones WebPDecodeBGRA gives, for DecodeWithThreads
// always; for DecodeRowsWithThreads, which hands libwebp the data a piece at a time, only
// where the caller has made sure of two things: that ParsesAsWholeFile holds for the file,
// and that DecodesAlikeInPieces (webp_container.h) holds for its bitstream, which is then
// all it is given.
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

// DecodeWithThreads, telling `progress` of the rows from the top as they are done. When it
// returns, every row is published, written or not.
bool DecodeRowsWithThreads(const AdvancedDecoding& webp, const std::uint8_t* data, std::size_t size,
                           std::uint8_t* pixels, int width, int height, RowProgress& progress);
