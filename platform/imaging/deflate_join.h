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
