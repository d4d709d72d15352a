// Deflate streams sealed and laid end to end make one stream that zlib inflates to all
// their data, wherever in its last byte each one ended, with an empty stream among them,
// with a last block that begins inside a byte, and with libdeflate's own many-block streams.
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encoding/deflate_join.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A stream and the data it inflates to.
struct Piece {
  Bytes stream;
  Bytes data;
};

// A raw deflate stream of fixed-code blocks, one a count, each of that many literals of
// nine bits (values 144 and up, none repeated, so that none is matched): a block takes
// 3 + 9 × count + 7 bits, and the stream ends where the counts say.
Piece FixedBlocks(const std::vector<int>& counts) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_FIXED), Z_OK);
  Piece piece;
  piece.stream.resize(256);
  zs.next_out = piece.stream.data();
  zs.avail_out = static_cast<uInt>(piece.stream.size());
  for (std::size_t b = 0; b < counts.size(); ++b) {
    Bytes block;
    for (int i = 0; i < counts[b]; ++i) block.push_back(static_cast<std::uint8_t>(144 + piece.data.size() + i));
    piece.data.insert(piece.data.end(), block.begin(), block.end());
    zs.next_in = block.data();
    zs.avail_in = static_cast<uInt>(block.size());
    const bool last = b + 1 == counts.size();
    EXPECT_EQ(deflate(&zs, last ? Z_FINISH : Z_BLOCK), last ? Z_STREAM_END : Z_OK);
  }
  piece.stream.resize(zs.total_out);
  deflateEnd(&zs);
  return piece;
}

std::size_t EndBit(const std::vector<int>& counts) {
  std::size_t bits = 0;
  for (int count : counts) bits += 10 + 9 * static_cast<std::size_t>(count);
  return bits;
}

// libdeflate's stream of a few hundred KiB that mixes noise with runs, which it splits
// into several blocks of both kinds of codes.
Piece Libdeflate(unsigned variant) {
  std::mt19937 random(variant);
  Piece piece;
  for (int run = 0; run < 40; ++run) {
    const auto value = static_cast<std::uint8_t>(random());
    const std::size_t length = 1000 + random() % 20000;
    for (std::size_t i = 0; i < length; ++i)
      piece.data.push_back(run % 2 ? value : static_cast<std::uint8_t>(random() % 16));
  }
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  piece.stream.resize(libdeflate_deflate_compress_bound(compressor, piece.data.size()));
  piece.stream.resize(libdeflate_deflate_compress(compressor, piece.data.data(), piece.data.size(),
                                                  piece.stream.data(), piece.stream.size()));
  libdeflate_free_compressor(compressor);
  return piece;
}

// The zlib stream of the pieces, every one but the last sealed.
Bytes Join(const std::vector<Piece>& pieces, Bytes& data) {
  Bytes joined = {0x78, 0x9C};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    Bytes stream = pieces[i].stream;
    if (i + 1 < pieces.size()) {
      const std::size_t size = stream.size();
      stream.resize(size + kSealRoom);
      stream.resize(SealDeflateStream(stream.data(), size));
      EXPECT_FALSE(stream.empty()) << "piece " << i << " not sealed";
    }
    joined.insert(joined.end(), stream.begin(), stream.end());
    data.insert(data.end(), pieces[i].data.begin(), pieces[i].data.end());
  }
  const auto adler = static_cast<std::uint32_t>(adler32(1, data.data(), static_cast<uInt>(data.size())));
  for (int shift = 24; shift >= 0; shift -= 8) joined.push_back(static_cast<std::uint8_t>(adler >> shift));
  return joined;
}

// What zlib inflates the stream to, checking its adler-32; empty when it does not inflate.
Bytes Inflate(const Bytes& zlib_stream, std::size_t expected) {
  Bytes data(expected + 1);
  uLongf size = data.size();
  if (uncompress(data.data(), &size, zlib_stream.data(), zlib_stream.size()) != Z_OK) return {};
  data.resize(size);
  return data;
}

struct JoinCase {
  const char* name;
  // Each piece's blocks by their literal counts; an empty list stands for libdeflate's
  // stream of other data.
  std::vector<std::vector<int>> pieces;
};

const JoinCase kJoinCases[] = {
    // Single blocks ending at bit 2 + count of their last byte.
    {"EndsAtBit0", {{6}, {6}, {6}}},
    {"EndsAtBit1", {{7}, {7}, {7}}},
    {"EndsAtBit2", {{8}, {8}, {8}}},
    {"EndsAtBit3", {{1}, {1}, {1}}},
    {"EndsAtBit4", {{2}, {2}, {2}}},
    {"EndsAtBit5", {{3}, {3}, {3}}},
    {"EndsAtBit6", {{4}, {4}, {4}}},
    {"EndsAtBit7", {{5}, {5}, {5}}},
    {"EmptyPieceBetween", {{3}, {0}, {4}}},
    {"EmptyPieceFirst", {{0}, {2}}},
    {"LastBlockBeginsInsideAByte", {{3, 4}, {1, 6, 2}, {5}}},
    {"OnePiece", {{3, 4}}},
    {"LibdeflatePieces", {{}, {}, {2}, {}}},
};

void PrintTo(const JoinCase& test, std::ostream* out) { *out << test.name; }

class DeflateJoinTest : public testing::TestWithParam<JoinCase> {};

TEST_P(DeflateJoinTest, InflatesToAllThePiecesData) {
  std::vector<Piece> pieces;
  unsigned variant = 1;
  for (const std::vector<int>& counts : GetParam().pieces) {
    pieces.push_back(counts.empty() ? Libdeflate(variant++) : FixedBlocks(counts));
    if (!counts.empty()) {
      ASSERT_EQ(pieces.back().stream.size(), (EndBit(counts) + 7) / 8) << "the fixture's blocks are not as counted";
    }
  }
  Bytes data;
  const Bytes joined = Join(pieces, data);
  EXPECT_EQ(Inflate(joined, data.size()), data);
}

INSTANTIATE_TEST_SUITE_P(Pieces, DeflateJoinTest, testing::ValuesIn(kJoinCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A piece that does not inflate, a block of the reserved type or a stream cut short, is
// not sealed: the encoder then fails that image alone, where memory that zlib cannot have
// would end the batch.
TEST(SealDeflateStreamTest, APieceThatDoesNotInflateIsNotSealed) {
  Bytes cut_short = Libdeflate(1).stream;
  cut_short.resize(cut_short.size() / 2);
  for (Bytes piece : {Bytes{0xFF, 0xFF, 0xFF, 0xFF}, cut_short}) {
    const std::size_t size = piece.size();
    piece.resize(size + kSealRoom);
    EXPECT_EQ(SealDeflateStream(piece.data(), size), 0u);
  }
}

}  // namespace

// Finding the last block by reading the codes, as the encoder does, agrees with zlib's
// inflate on every kind of stream: libdeflate's at each of its levels (stored blocks for
// noise at level 0 and where nothing compresses, fixed and dynamic codes, codes longer
// than the lookup table's ten bits for data of many rare values) and zlib's own, which
// ends blocks where it is told.
namespace {

enum class Data { kEmpty, kOneByte, kNoise, kRuns, kSkewed, kMixed };

Bytes MakeData(Data kind, std::size_t size, unsigned start) {
  std::mt19937 random(start);
  Bytes data;
  switch (kind) {
    case Data::kEmpty:
      break;
    case Data::kOneByte:
      data = {42};
      break;
    case Data::kNoise:
      for (std::size_t i = 0; i < size; ++i) data.push_back(static_cast<std::uint8_t>(random()));
      break;
    case Data::kRuns:
      while (data.size() < size) data.insert(data.end(), 1 + random() % 300, static_cast<std::uint8_t>(random() % 4));
      break;
    case Data::kSkewed:
      // Value v about twice as likely as v + 1: codes of every length up to 15 bits.
      for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t value = 0;
        while (value < 255 && random() % 2) ++value;
        data.push_back(value);
      }
      break;
    case Data::kMixed:
      data = Libdeflate(start).data;
      break;
  }
  return data;
}

Bytes DeflateWithLibdeflate(const Bytes& data, int level) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  Bytes stream(libdeflate_deflate_compress_bound(compressor, data.size()));
  stream.resize(libdeflate_deflate_compress(compressor, data.data(), data.size(), stream.data(), stream.size()));
  libdeflate_free_compressor(compressor);
  return stream;
}

// zlib's raw stream with a block ended every `block` bytes, of `strategy`.
Bytes DeflateWithZlib(const Bytes& data, int strategy, std::size_t block) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, strategy), Z_OK);
  Bytes stream(deflateBound(&zs, static_cast<uLong>(data.size())) + 64 * (data.size() / block + 1));
  zs.next_out = stream.data();
  zs.avail_out = static_cast<uInt>(stream.size());
  std::size_t at = 0;
  do {
    const std::size_t part = std::min(block, data.size() - at);
    zs.next_in = const_cast<Bytef*>(data.data() + at);
    zs.avail_in = static_cast<uInt>(part);
    at += part;
    EXPECT_EQ(deflate(&zs, at == data.size() ? Z_FINISH : Z_BLOCK), at == data.size() ? Z_STREAM_END : Z_OK);
  } while (at < data.size());
  stream.resize(zs.total_out);
  deflateEnd(&zs);
  return stream;
}

void ExpectBothFindTheSameLastBlock(const Bytes& stream, const std::string& what) {
  LastBlock by_inflating;
  LastBlock by_codes;
  ASSERT_TRUE(FindLastBlockByInflating(stream.data(), stream.size(), by_inflating)) << what;
  ASSERT_TRUE(FindLastBlockByCodes(stream.data(), stream.size(), by_codes)) << what;
  EXPECT_EQ(by_codes.header_bit, by_inflating.header_bit) << what;
  EXPECT_EQ(by_codes.end_bit, by_inflating.end_bit) << what;
  // Cut short anywhere, or cut in its last byte, the stream is not taken.
  for (std::size_t cut : {stream.size() - 1, stream.size() / 2, std::size_t{1}}) {
    if (cut >= stream.size() || cut == 0) continue;
    LastBlock none;
    EXPECT_FALSE(FindLastBlockByCodes(stream.data(), cut, none)) << what << ", cut to " << cut << " bytes";
  }
}

TEST(FindLastBlockTest, ByCodesAgreesWithZlibOnLibdeflateStreamsOfEveryLevel) {
  const std::pair<Data, const char*> kinds[] = {{Data::kEmpty, "empty"},   {Data::kOneByte, "one byte"},
                                                {Data::kNoise, "noise"},   {Data::kRuns, "runs"},
                                                {Data::kSkewed, "skewed"}, {Data::kMixed, "mixed"}};
  for (const auto& [kind, name] : kinds) {
    for (const std::size_t size : {std::size_t{100}, std::size_t{70000}, std::size_t{1} << 20}) {
      const Bytes data = MakeData(kind, size, static_cast<unsigned>(size));
      for (int level = 0; level <= 12; ++level) {
        if (level > 9 && size > 100000) continue;  // the slowest levels, on the smaller data
        ExpectBothFindTheSameLastBlock(DeflateWithLibdeflate(data, level),
                                       std::string(name) + ", " + std::to_string(size) + " bytes, level " +
                                           std::to_string(level));
      }
    }
  }
}

TEST(FindLastBlockTest, ByCodesAgreesWithZlibOnZlibsBlocksOfEachKind) {
  const Bytes data = MakeData(Data::kMixed, 0, 3);
  const Bytes noise = MakeData(Data::kNoise, 100000, 4);
  ExpectBothFindTheSameLastBlock(DeflateWithZlib(data, Z_FIXED, 5000), "fixed codes");
  ExpectBothFindTheSameLastBlock(DeflateWithZlib(data, Z_DEFAULT_STRATEGY, 7000), "dynamic codes");
  ExpectBothFindTheSameLastBlock(DeflateWithZlib(data, Z_HUFFMAN_ONLY, 20000), "Huffman only");
  ExpectBothFindTheSameLastBlock(DeflateWithZlib(noise, Z_DEFAULT_STRATEGY, 30000), "stored blocks");
  for (int count = 0; count < 9; ++count)
    ExpectBothFindTheSameLastBlock(FixedBlocks({count, 3, count}).stream, "fixed blocks of " + std::to_string(count));
}

// What is not a stream is not taken: the reserved block type, codes that zlib refuses,
// and bytes after the final block, which libdeflate never writes.
TEST(FindLastBlockTest, ByCodesRefusesWhatIsNotAWholeStream) {
  LastBlock last;
  const Bytes reserved = {0x07, 0x00};
  EXPECT_FALSE(FindLastBlockByCodes(reserved.data(), reserved.size(), last));
  // A dynamic block whose code length code is all zeros.
  const Bytes no_codes = {0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_FALSE(FindLastBlockByCodes(no_codes.data(), no_codes.size(), last));
  Bytes trailing = DeflateWithLibdeflate(MakeData(Data::kRuns, 5000, 1), 6);
  trailing.push_back(0);
  EXPECT_FALSE(FindLastBlockByCodes(trailing.data(), trailing.size(), last));
  ASSERT_TRUE(FindLastBlockByInflating(trailing.data(), trailing.size(), last));
  // Sealing still takes it, as zlib reads it.
  const std::size_t size = trailing.size();
  trailing.resize(size + kSealRoom);
  EXPECT_NE(SealDeflateStream(trailing.data(), size), 0u);
}

}  // namespace
