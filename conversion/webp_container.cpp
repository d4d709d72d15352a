#include "conversion/webp_container.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "conversion/little_endian.h"

namespace {

constexpr std::size_t kRiffHeaderSize = 12;  // "RIFF" size "WEBP"
constexpr std::size_t kChunkHeaderSize = 8;  // fourcc size
constexpr std::uint8_t kAnimationFlag = 0x02;

using Bytes = std::span<const std::uint8_t>;
using ChunkVisitor = std::function<bool(const WebPChunk&)>;

bool Has(Bytes bytes, std::size_t at, std::string_view tag) {
  return bytes.size() >= at + tag.size() && std::memcmp(bytes.data() + at, tag.data(), tag.size()) == 0;
}

// The chunk whose header `bytes` begins with, `left` bytes of data following that header.
WebPChunk ChunkAt(Bytes bytes, std::size_t left) {
  const std::uint32_t claimed = GetLE(bytes.data() + 4, 4);
  return {std::string_view(reinterpret_cast<const char*>(bytes.data()), 4), bytes.data() + kChunkHeaderSize,
          std::min<std::size_t>(claimed, bytes.size() - kChunkHeaderSize), claimed <= left};
}

// The signature byte, and a version of 0 in the top three bits of the fifth byte.
bool IsLosslessBitstream(Bytes bytes) { return bytes.size() >= 5 && bytes[0] == 0x2F && (bytes[4] >> 5) == 0; }

// libwebp reads data that is not a RIFF container as one image chunk, or else as a bare
// bitstream, lossless where it begins as one.
void VisitLoneImage(const WebPBytes& bytes, const ChunkVisitor& visit) {
  const Bytes data = bytes.at(0, bytes.size);
  if (Has(data, 0, "VP8 ") || Has(data, 0, "VP8L")) {
    if (data.size() >= kChunkHeaderSize) visit(ChunkAt(data, bytes.size - kChunkHeaderSize));
    return;
  }
  visit({IsLosslessBitstream(data) ? "VP8L" : "VP8 ", data.data(), data.size(), true});
}

}  // namespace

WebPBytes BytesInMemory(const std::uint8_t* data, std::size_t size) {
  return {size, [data, size](std::size_t offset, std::size_t wanted) {
            offset = std::min(offset, size);
            return Bytes(data + offset, std::min(wanted, size - offset));
          }};
}

std::size_t WebPDataEnd(Bytes head, std::size_t file_size) {
  if (head.size() < kRiffHeaderSize || !Has(head, 0, "RIFF")) return file_size;
  // libwebp reads nothing past the size that the RIFF header gives.
  return static_cast<std::size_t>(std::min<std::uint64_t>(file_size, 8 + std::uint64_t{GetLE(head.data() + 4, 4)}));
}

void ForEachWebPChunk(const WebPBytes& bytes, const ChunkVisitor& visit) {
  const Bytes head = bytes.at(0, kRiffHeaderSize);
  if (!Has(head, 0, "RIFF")) return VisitLoneImage(bytes, visit);
  if (!Has(head, 8, "WEBP")) return;
  const std::size_t end = WebPDataEnd(head, bytes.size);
  for (std::size_t at = kRiffHeaderSize; at < end && end - at >= kChunkHeaderSize;) {
    const std::size_t left = end - at - kChunkHeaderSize;
    const Bytes chunk_bytes = bytes.at(at, kChunkHeaderSize + left);
    if (chunk_bytes.size() < kChunkHeaderSize) return;  // a read that failed
    const WebPChunk chunk = ChunkAt(chunk_bytes, left);
    if (!visit(chunk) || !chunk.complete) return;
    const std::size_t claimed = GetLE(chunk_bytes.data() + 4, 4);  // no more than `left`, as it is complete
    at += kChunkHeaderSize + claimed + (claimed & 1);              // payloads are padded to even
  }
}

bool CanBeginWebP(const std::uint8_t* head, std::size_t size) {
  const Bytes bytes(head, size);
  if (Has(bytes, 0, "RIFF")) return Has(bytes, 8, "WEBP");
  if (Has(bytes, 0, "VP8 ") || Has(bytes, 0, "VP8L")) return true;
  // A key frame's tag has its lowest bit clear and is followed by the start code.
  const bool lossy = size >= 6 && (head[0] & 1) == 0 && Has(bytes, 3, "\x9d\x01\x2a");
  return lossy || IsLosslessBitstream(bytes);
}

bool IsAnimatedWebP(const std::uint8_t* data, std::size_t size) {
  bool animated = false;
  ForEachWebPChunk(BytesInMemory(data, size), [&](const WebPChunk& chunk) {
    animated = chunk.fourcc == "VP8X" && chunk.size >= 1 && (chunk.payload[0] & kAnimationFlag) != 0;
    return false;  // only the first chunk can be VP8X
  });
  return animated;
}

ByteRange LossyBitstream(const std::uint8_t* data, std::size_t size) {
  ByteRange bitstream;
  ForEachWebPChunk(BytesInMemory(data, size), [&](const WebPChunk& chunk) {
    if (chunk.fourcc != "VP8 ") return true;
    bitstream.begin = static_cast<std::size_t>(chunk.payload - data);
    bitstream.end = bitstream.begin + chunk.size;
    return false;
  });
  return bitstream;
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
