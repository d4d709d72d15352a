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

// The bytes that libwebp allocates at once to decode the image, by the size that its
// headers claim and the kind of its bitstream (lossy, lossy with alpha, lossless): the
// BGRA output and the decoder's own buffers. 0 when the headers cannot be read.
std::uint64_t DecodingMemory(const std::uint8_t* data, std::size_t size);
