#pragma once
// WebP's numbers are little-endian, of 1 to 4 bytes.
#include <cstdint>

inline std::uint32_t GetLE(const std::uint8_t* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}
