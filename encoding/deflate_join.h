#pragma once
// Deflate streams compressed one by one, joined into one stream. libdeflate, the fastest
// compressor, has no flush: each stream it writes ends in a final block, after which a
// reader stops. A sealed stream goes on into whatever follows it.
#include <cstddef>
#include <cstdint>

// Bytes that SealDeflateStream may add after a stream.
constexpr std::size_t kSealRoom = 5;

// Makes the raw deflate stream piece[0, size) go on into what follows: clears its final
// bit, and fills a last byte used in part with an empty stored block (kSealRoom bytes).
// Returns the new size, 0 when it does not inflate; std::bad_alloc when zlib lacks memory.
std::size_t SealDeflateStream(std::uint8_t* piece, std::size_t size);

// Bit positions in a deflate stream, counted from its first byte's lowest bit.
struct LastBlock {
  std::size_t header_bit = 0;  // the last block's final bit
  std::size_t end_bit = 0;     // just after its end-of-block code
};

// Finds the stream's final block by its codes, twice as fast as inflating: for libdeflate's
// streams, whose distances it does not check. False where the blocks or codes are not well
// formed, or the final block does not end in the last byte, as libdeflate's all do.
bool FindLastBlockByCodes(const std::uint8_t* piece, std::size_t size, LastBlock& last);

// The same, by zlib's inflate, block by block; takes any stream that inflates, whatever
// follows its final block. Throws std::bad_alloc when zlib cannot have memory.
bool FindLastBlockByInflating(const std::uint8_t* piece, std::size_t size, LastBlock& last);
