#include "platform/imaging/deflate_join.h"

#include <zlib.h>

#include <cstring>
#include <limits>
#include <new>

namespace {

// Bit positions in a deflate stream, counted from its first byte's lowest bit.
struct LastBlock {
  std::size_t header_bit = 0;  // the last block's final bit
  std::size_t end_bit = 0;     // just after its end-of-block code
};

// zlib's inflater of raw deflate data, ended with its scope.
class RawInflater {
 public:
  RawInflater() : ready_(Ready(inflateInit2(&stream_, -MAX_WBITS))) {}
  ~RawInflater() {
    if (ready_) inflateEnd(&stream_);
  }
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;

  bool ready() const { return ready_; }
  z_stream& stream() { return stream_; }

 private:
  static bool Ready(int result) {
    if (result == Z_MEM_ERROR) throw std::bad_alloc();
    return result == Z_OK;
  }

  z_stream stream_{};
  bool ready_;
};

// Only inflating finds where the blocks begin. With Z_BLOCK, zlib stops between blocks
// and tells how many bits of the last byte it took are not yet used, and whether the
// block just ended was the last.
bool FindLastBlock(const std::uint8_t* piece, std::size_t size, LastBlock& last) {
  RawInflater inflater;
  if (!inflater.ready() || size > std::numeric_limits<uInt>::max()) return false;
  z_stream& stream = inflater.stream();
  stream.next_in = const_cast<Bytef*>(piece);  // zlib reads it only
  stream.avail_in = static_cast<uInt>(size);
  Bytef sink[1 << 15];
  for (;;) {
    stream.next_out = sink;
    stream.avail_out = sizeof sink;
    const int result = inflate(&stream, Z_BLOCK);
    if (result == Z_STREAM_END) return true;
    if (result == Z_MEM_ERROR) throw std::bad_alloc();
    if (result != Z_OK) return false;
    if ((stream.data_type & 128) == 0) continue;
    const std::size_t bit = 8 * stream.total_in - static_cast<std::size_t>(stream.data_type & 7);
    (stream.data_type & 64 ? last.end_bit : last.header_bit) = bit;
  }
}

}  // namespace

std::size_t SealDeflateStream(std::uint8_t* piece, std::size_t size) {
  LastBlock last;
  if (!FindLastBlock(piece, size, last)) return 0;
  piece[last.header_bit / 8] &= static_cast<std::uint8_t>(~(1u << last.header_bit % 8));
  std::size_t end = (last.end_bit + 7) / 8;
  const std::size_t used = last.end_bit % 8;
  if (used == 0) return end;  // the next stream's first block may begin at the next byte
  // The stored block: a header of three zero bits (not final, stored), zero bits up to
  // the byte boundary, then its length 0 and the length's complement.
  piece[end - 1] &= static_cast<std::uint8_t>((1u << used) - 1);
  if (8 - used < 3) piece[end++] = 0;
  static constexpr std::uint8_t kLengths[4] = {0x00, 0x00, 0xFF, 0xFF};
  std::memcpy(piece + end, kLengths, sizeof kLengths);
  return end + sizeof kLengths;
}
