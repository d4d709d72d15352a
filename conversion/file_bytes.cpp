#include "conversion/file_bytes.h"

#include <algorithm>
#include <array>
#include <memory>

namespace {

// Enough for the chunk headers of most files at once; a chunk's header and the first
// bytes of its payload, which say what it holds, are read in one go.
constexpr std::size_t kBlockSize = 4096;
constexpr std::size_t kChunkHead = 40;

struct Block {
  std::size_t offset = 0;
  std::size_t size = 0;
  std::array<std::uint8_t, kBlockSize> bytes;
};

}  // namespace

WebPBytes BytesOfFile(TFileStream& stream, std::size_t size, int& error) {
  auto block = std::make_shared<Block>();
  return {size, [&stream, &error, size, block](std::size_t offset, std::size_t wanted) {
            if (offset >= size || error != 0) return std::span<const std::uint8_t>();
            wanted = std::min(wanted, size - offset);
            if (offset < block->offset || offset - block->offset + std::min(wanted, kChunkHead) > block->size) {
              block->offset = offset;
              block->size = stream.ReadAt(block->bytes.data(), std::min(kBlockSize, size - offset),
                                          static_cast<std::int64_t>(offset), error);
              if (error != 0) return std::span<const std::uint8_t>();
            }
            const std::size_t from = offset - block->offset;
            return std::span<const std::uint8_t>(block->bytes.data() + from, std::min(wanted, block->size - from));
          }};
}
