#include "tests/support/crafted_webp.h"

#include <string_view>

namespace {

// libwebp reads a lossless bitstream least significant bit first.
class BitWriter {
 public:
  void Put(std::uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i, ++used_) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<std::uint8_t>(1u << (used_ % 8));
    }
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  int used_ = 0;
};

void PutLE(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutText(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// A RIFF file holding one chunk, padded to an even length as the container asks.
std::vector<std::uint8_t> RiffWithChunk(std::string_view fourcc, const std::vector<std::uint8_t>& payload) {
  const auto padded = static_cast<std::uint32_t>(payload.size() + payload.size() % 2);
  std::vector<std::uint8_t> out;
  PutText(out, "RIFF");
  PutLE(out, 4 + 8 + padded, 4);
  PutText(out, "WEBP");
  PutText(out, fourcc);
  PutLE(out, static_cast<std::uint32_t>(payload.size()), 4);
  out.insert(out.end(), payload.begin(), payload.end());
  out.resize(12 + 8 + padded, 0);
  return out;
}

// A simple prefix code of one symbol; it costs no bits when read.
void PutSingleSymbolCode(BitWriter& bits, std::uint8_t symbol) {
  bits.Put(1, 1);  // simple code
  bits.Put(0, 1);  // one symbol
  bits.Put(1, 1);  // the symbol takes 8 bits
  bits.Put(symbol, 8);
}

void PutLosslessHeader(BitWriter& bits, int width, int height, bool alpha) {
  bits.Put(0x2F, 8);  // signature
  bits.Put(static_cast<std::uint32_t>(width - 1), 14);
  bits.Put(static_cast<std::uint32_t>(height - 1), 14);
  bits.Put(alpha, 1);
  bits.Put(0, 3);  // version
}

}  // namespace

std::vector<std::uint8_t> FlatLosslessWebP(int width, int height, const std::uint8_t (&bgra)[4]) {
  BitWriter bits;
  PutLosslessHeader(bits, width, height, bgra[3] != 0xFF);
  bits.Put(0, 1);                // no transform
  bits.Put(0, 1);                // no colour cache
  bits.Put(0, 1);                // one group of prefix codes for the whole image
  for (int channel : {1, 2, 0, 3}) PutSingleSymbolCode(bits, bgra[channel]);  // green, red, blue, alpha
  PutSingleSymbolCode(bits, 0);  // distance
  return RiffWithChunk("VP8L", bits.bytes());
}

std::vector<std::uint8_t> LosslessHeaderOnly(int width, int height) {
  BitWriter bits;
  PutLosslessHeader(bits, width, height, false);
  return RiffWithChunk("VP8L", bits.bytes());
}

std::vector<std::uint8_t> LossyHeaderOnly(int width, int height) {
  constexpr std::uint32_t kShowFrame = 1u << 4;
  std::vector<std::uint8_t> frame;
  PutLE(frame, kShowFrame, 3);  // key frame, version 0, first partition empty
  frame.insert(frame.end(), {0x9D, 0x01, 0x2A});           // start code
  PutLE(frame, static_cast<std::uint32_t>(width), 2);      // no scaling
  PutLE(frame, static_cast<std::uint32_t>(height), 2);
  return RiffWithChunk("VP8 ", frame);
}
