#include "conversion/webp_container.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "conversion/little_endian.h"

namespace {

constexpr std::size_t kRiffHeaderSize = 12;  // "RIFF" size "WEBP"
constexpr std::size_t kChunkHeaderSize = 8;  // fourcc size
constexpr std::uint8_t kAnimationFlag = 0x02;

}  // namespace

bool ForEachWebPChunk(const std::uint8_t* data, std::size_t size,
                      const std::function<bool(const WebPChunk&)>& visit) {
  if (size < kRiffHeaderSize || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0)
    return false;
  // libwebp reads nothing past the size that the RIFF header gives.
  const std::size_t end =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, 8 + std::uint64_t{GetLE(data + 4, 4)}));
  for (std::size_t at = kRiffHeaderSize; at < end && end - at >= kChunkHeaderSize;) {
    const std::uint64_t claimed = GetLE(data + at + 4, 4);
    const std::size_t left = end - at - kChunkHeaderSize;
    const WebPChunk chunk{std::string_view(reinterpret_cast<const char*>(data + at), 4), data + at + kChunkHeaderSize,
                          static_cast<std::size_t>(std::min<std::uint64_t>(claimed, left)), claimed <= left};
    if (!visit(chunk) || !chunk.complete) break;
    at += kChunkHeaderSize + static_cast<std::size_t>(claimed + (claimed & 1));  // payloads are padded to even
  }
  return true;
}

bool CanBeginWebP(const std::uint8_t* head, std::size_t size) {
  const auto has = [&](std::size_t at, std::string_view bytes) {
    return size >= at + bytes.size() && std::memcmp(head + at, bytes.data(), bytes.size()) == 0;
  };
  if (has(0, "RIFF")) return has(8, "WEBP");
  if (has(0, "VP8 ") || has(0, "VP8L")) return true;
  // A key frame's tag has its lowest bit clear and is followed by the start code.
  const bool lossy = size >= 6 && (head[0] & 1) == 0 && has(3, "\x9d\x01\x2a");
  // The signature byte, and a version of 0 in the top three bits of the fifth byte.
  const bool lossless = size >= 5 && head[0] == 0x2F && (head[4] >> 5) == 0;
  return lossy || lossless;
}

bool IsAnimatedWebP(const std::uint8_t* data, std::size_t size) {
  bool animated = false;
  ForEachWebPChunk(data, size, [&](const WebPChunk& chunk) {
    animated = chunk.fourcc == "VP8X" && chunk.size >= 1 && (chunk.payload[0] & kAnimationFlag) != 0;
    return false;  // only the first chunk can be VP8X
  });
  return animated;
}

ByteRange LossyBitstream(const std::uint8_t* data, std::size_t size) {
  ByteRange bitstream;
  const bool riff = ForEachWebPChunk(data, size, [&](const WebPChunk& chunk) {
    if (chunk.fourcc != "VP8 ") return true;
    bitstream.begin = static_cast<std::size_t>(chunk.payload - data);
    bitstream.end = bitstream.begin + chunk.size;
    return false;
  });
  if (riff) return bitstream;
  if (size >= kChunkHeaderSize && std::memcmp(data, "VP8 ", 4) == 0)
    return {kChunkHeaderSize,
            static_cast<std::size_t>(std::min<std::uint64_t>(size, kChunkHeaderSize + std::uint64_t{GetLE(data + 4, 4)}))};
  return {0, size};
}

bool DecodesAlikeInPieces(const std::uint8_t* data, ByteRange bitstream) {
  constexpr std::size_t kFrameHeaderSize = 10;  // tag, start code, dimensions
  constexpr std::size_t kMostPartitions = 8;
  const std::uint8_t* const frame = data + bitstream.begin;
  const std::size_t size = bitstream.end - bitstream.begin;
  if (size < kFrameHeaderSize) return false;
  const std::size_t tokens = kFrameHeaderSize + (GetLE(frame, 3) >> 5);  // after the first partition
  if (tokens > size) return false;
  for (std::size_t count = 1; count <= kMostPartitions; count *= 2) {
    const std::size_t sizes = 3 * (count - 1);  // each partition's size but the last's
    if (size - tokens < sizes) continue;        // libwebp refuses this count
    std::size_t last = tokens + sizes;
    for (std::size_t part = 0; part + 1 < count; ++part)
      last += std::min<std::size_t>(GetLE(frame + tokens + 3 * part, 3), size - last);
    if (last < size && frame[last] == 0xFF) return false;
  }
  return true;
}
