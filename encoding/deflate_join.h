#pragma once
// Deflate streams compressed one by one, joined into one stream. libdeflate, the fastest
// compressor, has no flush: each stream it writes ends in a final block, after which a
// reader stops. A sealed stream goes on into whatever follows it.
#include <cstddef>
#include <cstdint>

// Bytes that SealDeflateStream may add after a stream.
constexpr std::size_t kSealRoom = 5;

// Makes the raw deflate stream in piece[0, size) continue into the bytes after it: clears
// the final bit of its last block and, when that block ends inside a byte, fills the rest
// of the byte with an empty stored block, which ends on a byte boundary. `piece` needs
// kSealRoom bytes of room after `size`. Returns the stream's new size; 0 when it does not
// inflate. Throws std::bad_alloc when zlib cannot have the memory to inflate it.
std::size_t SealDeflateStream(std::uint8_t* piece, std::size_t size);

// Bit positions in a deflate stream, counted from its first byte's lowest bit.
struct LastBlock {
  std::size_t header_bit = 0;  // the last block's final bit
  std::size_t end_bit = 0;     // just after its end-of-block code
};

// Finds the final block of the stream by reading its blocks' codes, without inflating it:
// about twice as fast as zlib's inflate, for it writes nothing. False where the blocks or
// their codes are not well formed, or the final block does not end in the last byte, as
// libdeflate's streams all do. Unlike inflating, it does not check that each distance
// reaches back no further than the data so far: it is for streams libdeflate wrote.
bool FindLastBlockByCodes(const std::uint8_t* piece, std::size_t size, LastBlock& last);

// The same, by zlib's inflate, block by block; takes any stream that inflates, whatever
// follows its final block. Throws std::bad_alloc when zlib cannot have memory.
bool FindLastBlockByInflating(const std::uint8_t* piece, std::size_t size, LastBlock& last);
