#pragma once
// Facts read from a WebP file's RIFF container without decoding it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

// One chunk of the container, pointing into the caller's buffer.
struct WebPChunk {
  std::string_view fourcc;
  const std::uint8_t* payload;
  std::size_t size;  // bytes of the payload that the buffer holds
  bool complete;     // false when the buffer ends before the size that the chunk claims
};

// Passes the chunks of the RIFF container in `data` to `visit` in file order, until
// `visit` returns false or the container ends; a chunk that the end of the buffer cuts
// short is the last one passed. Returns false when `data` is not a RIFF WebP file.
bool ForEachWebPChunk(const std::uint8_t* data, std::size_t size,
                      const std::function<bool(const WebPChunk&)>& visit);

// Bytes at the start of a file that CanBeginWebP looks at.
inline constexpr std::size_t kWebPHeadSize = 12;

// False when the first bytes of a file cannot begin anything that libwebp decodes: a
// RIFF WebP container, or, as libwebp also takes, a lone "VP8 " or "VP8L" chunk or the
// bare lossy or lossless bitstream. `size` may be less than kWebPHeadSize.
bool CanBeginWebP(const std::uint8_t* head, std::size_t size);

// True when the container's VP8X chunk says that the image is animated.
bool IsAnimatedWebP(const std::uint8_t* data, std::size_t size);

// Bytes from `begin` up to `end`.
struct ByteRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Where a lossy image's bitstream lies: the payload of its "VP8 " chunk, up to where the
// chunk or the data ends, or all of a bare bitstream; empty when a container has no
// "VP8 " chunk. libwebp reads the last partition on into whatever data follows, but an
// image that decodes reads none of it: given the bitstream alone, a piece at a time, an
// incremental decoder has pieces of the image rather than of the metadata after it, and
// fails, leaving the file to be decoded whole, where the image would read on past it.
ByteRange LossyBitstream(const std::uint8_t* data, std::size_t size);

// Whether libwebp's incremental decoder, given the data up to the end of `bitstream` a
// piece at a time, gives the pixels its one-shot decoder gives. Its boolean decoder reads
// the same bits however the data is cut, unless a partition starts with 0xFF, which no
// encoder writes: that puts it out of range from the start, and what it then reads
// depends on where the data it was given ends. Only the last token partition is read
// before all of it is there; how many there are is coded inside the first partition, so
// every possible count is checked.
bool DecodesAlikeInPieces(const std::uint8_t* data, ByteRange bitstream);
