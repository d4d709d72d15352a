#pragma once
// A file's bytes as the tests read and damage them: its little-endian numbers, its length.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "conversion/little_endian.h"

// The little-endian number of `count` bytes (1 to 4) at `offset`; throws past the end.
inline std::uint32_t GetLE(const std::vector<std::uint8_t>& bytes, std::size_t offset, int count) {
  if (offset > bytes.size() || bytes.size() - offset < static_cast<std::size_t>(count))
    throw std::out_of_range("a number past the bytes' end");
  return GetLE(bytes.data() + offset, count);
}

// Writes `value` as the little-endian number of `count` bytes at `offset`; throws past the end.
inline void SetLE(std::vector<std::uint8_t>& bytes, std::size_t offset, int count, std::uint32_t value) {
  for (int i = 0; i < count; ++i) bytes.at(offset + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(value >> (8 * i));
}

// The bytes cut short to `size`.
inline std::vector<std::uint8_t> CutTo(std::vector<std::uint8_t> bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// The bytes with the 32-bit number at `offset` set to `value`, or grown by `by`.
inline std::vector<std::uint8_t> WithLE32(std::vector<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
  SetLE(bytes, offset, 4, value);
  return bytes;
}
inline std::vector<std::uint8_t> GrownLE32(std::vector<std::uint8_t> bytes, std::size_t offset, std::uint32_t by) {
  const std::uint32_t value = GetLE(bytes, offset, 4);
  return WithLE32(std::move(bytes), offset, value + by);
}
