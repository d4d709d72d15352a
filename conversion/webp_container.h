#pragma once
// Facts read from a WebP file's RIFF container without decoding it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

// One chunk of the container, pointing into bytes that the walker was given.
struct WebPChunk {
  std::string_view fourcc;
  const std::uint8_t* payload;
  std::size_t size;  // bytes of the payload at hand
  bool complete;     // false when the data ends before the size that the chunk claims
};

// A file's bytes as the chunk walker reads them.
struct WebPBytes {
  std::size_t size = 0;
  // Those from `offset` on, `wanted` of them or fewer: where the data ends, or the source
  // holds only the first bytes of a payload, or a read fails. Valid until the next call.
  std::function<std::span<const std::uint8_t>(std::size_t offset, std::size_t wanted)> at;
};

// The bytes of a buffer in memory, which outlives them.
WebPBytes BytesInMemory(const std::uint8_t* data, std::size_t size);

// Where the data that libwebp reads ends: where the file does, or earlier where its RIFF
// header says so. `head` holds the file's first bytes.
std::size_t WebPDataEnd(std::span<const std::uint8_t> head, std::size_t file_size);

// Passes the chunks of the RIFF container to `visit` in file order, until `visit` returns
// false or the container ends; a chunk that the end of the data cuts short is the last one
// passed. A lone "VP8 " or "VP8L" chunk, or a bare bitstream, is passed as that one chunk.
void ForEachWebPChunk(const WebPBytes& bytes, const std::function<bool(const WebPChunk&)>& visit);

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
// chunk or the data ends; empty without one. An image that decodes reads nothing past it,
// so a decoder given it in pieces has pieces of the image, not of the metadata after it.
ByteRange LossyBitstream(const std::uint8_t* data, std::size_t size);

// Whether libwebp's incremental decoder, given `bitstream` a piece at a time, gives the
// pixels its one-shot decoder gives: unless the last token partition, for any count of
// partitions, starts with 0xFF (the README's spare-core note says why).
bool DecodesAlikeInPieces(const std::uint8_t* data, ByteRange bitstream);
