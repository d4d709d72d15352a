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
  std::uint64_t offset = 0;
  std::size_t size = 0;
  std::array<std::uint8_t, kBlockSize> bytes;
};

}  // namespace

WebPBytes BytesOfFile(TFileStream& stream, std::uint64_t size, int& error) {
  auto block = std::make_shared<Block>();
  return {size, [&stream, &error, size, block](std::uint64_t offset, std::size_t wanted) {
            std::span<const std::uint8_t> none;
            if (offset >= size || error != 0) return none;
            wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, size - offset));
            const std::size_t needed = std::min(wanted, kChunkHead);
            if (offset < block->offset || offset - block->offset + needed > block->size) {
              const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, size - offset));
              block->offset = offset;
              block->size = stream.ReadAt(block->bytes.data(), count, static_cast<std::int64_t>(offset), error);
              if (error != 0) return none;
            }
            const std::size_t from = static_cast<std::size_t>(offset - block->offset);
            return std::span<const std::uint8_t>(block->bytes.data() + from, std::min(wanted, block->size - from));
          }};
}
