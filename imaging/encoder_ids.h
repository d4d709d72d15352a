/*
 * Constants to be compared by value as a whole: the three differ only in the last byte of Data1,
 * 06, 01 and 00.
 */
#pragma once
// The imaging service's identifiers of its standard encoders.
#include <cstdint>

struct CLSID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  // The last two groups of the written form, byte by byte as read: 9A73 becomes 0x9A, 0x73.
  std::uint8_t Data4[8];
  friend bool operator==(const CLSID&, const CLSID&) = default;
};

// {557CF406-1A04-11D3-9A73-0000F81EF32E}
inline constexpr CLSID ImagePngEncoder{0x557CF406, 0x1A04, 0x11D3,
                                       {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
// {557CF401-1A04-11D3-9A73-0000F81EF32E}
inline constexpr CLSID ImageJpegEncoder{0x557CF401, 0x1A04, 0x11D3,
                                        {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
// {557CF400-1A04-11D3-9A73-0000F81EF32E}
inline constexpr CLSID ImageBmpEncoder{0x557CF400, 0x1A04, 0x11D3,
                                       {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
