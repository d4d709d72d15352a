#include "encoding/deflate_join.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>

namespace {

// Reading the codes. Each block is read as an inflater reads it, but only to learn how
// many bits each symbol takes: a literal is passed over, a match's length and distance
// are not copied, and nothing is written.

// Codes up to this long are looked up in one step; longer ones, rare by their nature, are
// read bit by bit.
constexpr unsigned kTableBits = 10;

// A table entry: the bits that a symbol takes with its extra bits, the symbol, and what
// follows it.
constexpr std::uint32_t kBitsMask = 0xFF;
constexpr unsigned kSymbolShift = 8;
constexpr std::uint32_t kDistanceFollows = 1u << 20;
constexpr std::uint32_t kEndOfBlock = 1u << 21;
constexpr std::uint32_t kLongCode = 1u << 22;  // longer than the table
constexpr std::uint32_t kNoCode = 1u << 23;    // no code begins so, or a symbol that may not occur

// What a symbol of each alphabet is, and the extra bits that follow its code: one more
// for every fourth length from 265 on but 285, and every second distance from 4 on.
std::uint32_t LiteralOrLength(unsigned symbol) {
  if (symbol < 256) return 0;
  if (symbol == 256) return kEndOfBlock;
  if (symbol > 285) return kNoCode;
  return kDistanceFollows | (symbol < 265 || symbol == 285 ? 0 : (symbol - 261) / 4);
}
std::uint32_t Distance(unsigned symbol) { return symbol >= 30 ? kNoCode : symbol < 4 ? 0 : symbol / 2 - 1; }
std::uint32_t CodeLength(unsigned) { return 0; }

// The stream's bits, lowest first, at least 56 of them at hand after each Refill. Past
// the end it reads zeros, and says so.
class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // False once the bits taken run past the end, which only a stream cut short or not
  // well formed does.
  bool Refill() {
    if (count_ > 56) return true;
    if (size_ - std::min(next_, size_) >= 8) {
      std::uint64_t word;
      std::memcpy(&word, data_ + next_, sizeof word);
      // Little-endian: the bytes beyond those counted are the stream's next bits too.
      buffer_ |= word << count_;
      next_ += (63 - count_) >> 3;
      count_ |= 56;
      return true;
    }
    while (count_ <= 56) {
      if (next_ < size_) buffer_ |= std::uint64_t{data_[next_]} << count_;
      ++next_;
      count_ += 8;
    }
    return !overrun();
  }
  unsigned count() const { return count_; }
  unsigned Peek(unsigned n) const { return static_cast<unsigned>(buffer_ & ((std::uint64_t{1} << n) - 1)); }
  void Drop(unsigned n) {
    buffer_ >>= n;
    count_ -= n;
  }
  unsigned Take(unsigned n) {
    const unsigned value = Peek(n);
    Drop(n);
    return value;
  }
  std::size_t position() const { return 8 * next_ - count_; }
  bool overrun() const { return position() > 8 * size_; }
  // Goes on from the bit at `bit`.
  void Seek(std::size_t bit) {
    next_ = bit / 8;
    buffer_ = 0;
    count_ = 0;
    Refill();
    Drop(static_cast<unsigned>(bit % 8));
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t next_ = 0;  // the byte after those in the buffer
  std::uint64_t buffer_ = 0;
  unsigned count_ = 0;
};

// A canonical Huffman code: the table of its short codes, and the counts and symbols by
// which any code is read bit by bit.
class HuffmanCode {
 public:
  // False where the lengths make no code that zlib would take: too many codes of a length,
  // or, but for a single code of one bit, too few (a code lengths code must be complete).
  bool Build(const std::uint8_t* lengths, unsigned n, std::uint32_t (*what)(unsigned), bool complete) {
    std::uint16_t offsets[16] = {};
    std::fill(std::begin(counts_), std::end(counts_), 0);
    for (unsigned s = 0; s < n; ++s) ++counts_[lengths[s]];
    counts_[0] = 0;
    int left = 1;
    unsigned longest = 0;
    for (unsigned length = 1; length <= 15; ++length) {
      left = 2 * left - counts_[length];
      if (left < 0) return false;
      if (counts_[length] != 0) longest = length;
    }
    if (left > 0 && longest != 0 && (complete || longest != 1)) return false;
    for (unsigned length = 1; length < 15; ++length) offsets[length + 1] = offsets[length] + counts_[length];
    for (unsigned s = 0; s < n; ++s)
      if (lengths[s] != 0) symbols_[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);
    std::fill(std::begin(table_), std::end(table_), kNoCode);
    unsigned code = 0;  // canonical, first bit highest
    unsigned index = 0;
    for (unsigned length = 1; length <= 15; ++length, code <<= 1) {
      for (unsigned i = 0; i < counts_[length]; ++i, ++code, ++index) {
        if (length > kTableBits) {
          table_[Reversed(code >> (length - kTableBits), kTableBits)] = kLongCode;
          continue;
        }
        const unsigned symbol = symbols_[index];
        const std::uint32_t entry = what(symbol);
        const std::uint32_t filled =
            (entry & kNoCode) ? kNoCode : entry + length + (std::uint32_t{symbol} << kSymbolShift);
        // The stream holds a code's first bit lowest: every index that begins with it.
        for (unsigned at = Reversed(code, length); at < (1u << kTableBits); at += 1u << length) table_[at] = filled;
      }
    }
    return true;
  }

  // The entry of the next symbol, its code and extra bits dropped; kNoCode when none.
  std::uint32_t Next(BitReader& bits, std::uint32_t (*what)(unsigned)) const {
    const std::uint32_t entry = table_[bits.Peek(kTableBits)];
    if ((entry & (kLongCode | kNoCode)) == 0) {
      bits.Drop(entry & kBitsMask);
      return entry;
    }
    if (entry & kNoCode) return kNoCode;
    // Bit by bit, as puff reads every code.
    int code = 0;
    int first = 0;
    int index = 0;
    for (unsigned length = 1; length <= 15; ++length) {
      code |= static_cast<int>(bits.Take(1));
      const int count = counts_[length];
      if (code - count < first) {
        const unsigned symbol = symbols_[index + (code - first)];
        const std::uint32_t found = what(symbol);
        if (found & kNoCode) return kNoCode;
        bits.Drop(found & kBitsMask);
        return found + (std::uint32_t{symbol} << kSymbolShift);
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return kNoCode;
  }

 private:
  static unsigned Reversed(unsigned code, unsigned length) {
    unsigned reversed = 0;
    for (unsigned i = 0; i < length; ++i, code >>= 1) reversed = reversed << 1 | (code & 1);
    return reversed;
  }

  std::uint32_t table_[1u << kTableBits];
  std::uint16_t counts_[16];
  std::uint16_t symbols_[288];
};

// The codes of a block with dynamic codes, from its header.
bool ReadCodes(BitReader& bits, HuffmanCode& literals, HuffmanCode& distances) {
  static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  bits.Refill();
  const unsigned literal_count = bits.Take(5) + 257;
  const unsigned distance_count = bits.Take(5) + 1;
  const unsigned length_count = bits.Take(4) + 4;
  if (literal_count > 286 || distance_count > 30) return false;
  std::uint8_t lengths[286 + 30] = {};
  for (unsigned i = 0; i < length_count; ++i) {
    bits.Refill();
    lengths[kOrder[i]] = static_cast<std::uint8_t>(bits.Take(3));
  }
  HuffmanCode code_lengths;
  if (!code_lengths.Build(lengths, 19, CodeLength, true)) return false;
  std::fill(std::begin(lengths), std::end(lengths), 0);
  for (unsigned i = 0; i < literal_count + distance_count;) {
    bits.Refill();
    const std::uint32_t entry = code_lengths.Next(bits, CodeLength);
    if (entry & kNoCode) return false;
    const unsigned symbol = (entry >> kSymbolShift) & 0x1FF;
    if (symbol < 16) {
      lengths[i++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    if (symbol == 16 && i == 0) return false;  // a repeat with nothing before it
    const std::uint8_t repeated = symbol == 16 ? lengths[i - 1] : 0;
    const unsigned times = symbol == 16 ? 3 + bits.Take(2) : symbol == 17 ? 3 + bits.Take(3) : 11 + bits.Take(7);
    if (i + times > literal_count + distance_count) return false;
    for (unsigned k = 0; k < times; ++k) lengths[i++] = repeated;
  }
  if (bits.overrun() || lengths[256] == 0) return false;  // a block needs its end code
  return literals.Build(lengths, literal_count, LiteralOrLength, false) &&
         distances.Build(lengths + literal_count, distance_count, Distance, false);
}

void FixedCodes(HuffmanCode& literals, HuffmanCode& distances) {
  std::uint8_t lengths[288];
  std::fill(lengths, lengths + 144, 8);
  std::fill(lengths + 144, lengths + 256, 9);
  std::fill(lengths + 256, lengths + 280, 7);
  std::fill(lengths + 280, lengths + 288, 8);
  literals.Build(lengths, 288, LiteralOrLength, false);
  std::fill(lengths, lengths + 32, 5);
  distances.Build(lengths, 32, Distance, false);
}

// Passes over the symbols of a block up to its end code. A refill brings at least 56
// bits; a literal or length takes 20 at most with its extra bits, a distance 28.
bool SkipSymbols(BitReader& bits, const HuffmanCode& literals, const HuffmanCode& distances) {
  for (;;) {
    if (!bits.Refill()) return false;  // past the end, where zeros would read as codes forever
    do {
      const std::uint32_t entry = literals.Next(bits, LiteralOrLength);
      if (entry & (kNoCode | kEndOfBlock)) return (entry & kNoCode) == 0 && !bits.overrun();
      if (entry & kDistanceFollows) {
        if (bits.count() < 28 && !bits.Refill()) return false;
        if (distances.Next(bits, Distance) & kNoCode) return false;
      }
    } while (bits.count() >= 20);
  }
}

}  // namespace

// Only inflating finds where the blocks begin. With Z_BLOCK, zlib stops between blocks
// and tells how many bits of the last byte it took are not yet used, and whether the
// block just ended was the last.
bool FindLastBlockByInflating(const std::uint8_t* piece, std::size_t size, LastBlock& last) {
  z_stream stream{};
  const int started = inflateInit2(&stream, -MAX_WBITS);
  if (started == Z_MEM_ERROR) throw std::bad_alloc();
  if (started != Z_OK) return false;
  const std::unique_ptr<z_stream, decltype(&inflateEnd)> end(&stream, inflateEnd);
  if (size > std::numeric_limits<uInt>::max()) return false;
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

bool FindLastBlockByCodes(const std::uint8_t* piece, std::size_t size, LastBlock& last) {
  BitReader bits(piece, size);
  HuffmanCode literals;
  HuffmanCode distances;
  for (;;) {
    bits.Refill();
    const std::size_t header = bits.position();
    const bool is_final = bits.Take(1) != 0;
    const unsigned type = bits.Take(2);
    if (type == 0) {
      // Stored: from the next byte, its length, the length's complement and its bytes.
      const std::size_t at = (bits.position() + 7) / 8;
      if (at + 4 > size) return false;
      const unsigned length = piece[at] | piece[at + 1] << 8;
      const unsigned complement = piece[at + 2] | piece[at + 3] << 8;
      if (complement != (~length & 0xFFFF) || at + 4 + length > size) return false;
      bits.Seek(8 * (at + 4 + length));
    } else if (type == 1) {
      FixedCodes(literals, distances);
      if (!SkipSymbols(bits, literals, distances)) return false;
    } else if (type == 2) {
      if (!ReadCodes(bits, literals, distances) || !SkipSymbols(bits, literals, distances)) return false;
    } else {
      return false;
    }
    if (bits.overrun()) return false;
    if (is_final) {
      last.header_bit = header;
      last.end_bit = bits.position();
      return (last.end_bit + 7) / 8 == size;
    }
  }
}

std::size_t SealDeflateStream(std::uint8_t* piece, std::size_t size) {
  LastBlock last;
  if (!FindLastBlockByCodes(piece, size, last) && !FindLastBlockByInflating(piece, size, last)) return 0;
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
