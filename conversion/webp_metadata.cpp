#include "conversion/webp_metadata.h"

#include <string_view>

#include "conversion/webp_container.h"

namespace {

// Flags of the VP8X chunk's first byte.
constexpr unsigned kIccFlag = 0x20;
constexpr unsigned kExifFlag = 0x08;
constexpr unsigned kXmpFlag = 0x04;

// So that a file cannot make the conversion hold much more than its pixels.
constexpr std::size_t kMaxMetadataSize = std::size_t{16} << 20;
constexpr std::size_t kIccHeaderSize = 128;
constexpr std::string_view kExifIdentifier{"Exif\0\0", 6};

std::uint32_t GetBE32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// A profile cut short would make readers reject the output or misread its colours, and
// a WebP image holds RGB, so a profile of another colour space cannot apply to it.
bool IsWholeRgbProfile(const std::uint8_t* data, std::size_t size) {
  const std::string_view profile(reinterpret_cast<const char*>(data), size);
  return size >= kIccHeaderSize + 4 && GetBE32(data) == size && profile.substr(36, 4) == "acsp" &&
         profile.substr(16, 4) == "RGB ";
}

// Some writers keep the JPEG segment's "Exif\0\0" in front of the TIFF header; the
// encoders add it back where their format wants it.
void TakeExif(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& exif) {
  std::string_view payload(reinterpret_cast<const char*>(data), size);
  if (payload.starts_with(kExifIdentifier)) payload.remove_prefix(kExifIdentifier.size());
  if (payload.starts_with({"II*\0", 4}) || payload.starts_with({"MM\0*", 4}))
    exif.assign(data + (size - payload.size()), data + size);
}

unsigned FlagOf(std::string_view fourcc) {
  return fourcc == "ICCP" ? kIccFlag : fourcc == "EXIF" ? kExifFlag : fourcc == "XMP " ? kXmpFlag : 0;
}

}  // namespace

ImageMetadata ReadWebPMetadata(const std::uint8_t* data, std::size_t size) {
  ImageMetadata metadata;
  unsigned wanted = 0;  // kinds that the VP8X flags announce and that have not been met yet
  bool first = true;
  bool malformed = false;
  ForEachWebPChunk(BytesInMemory(data, size), [&](const WebPChunk& chunk) {
    if (!chunk.complete) {
      malformed = true;
      return false;
    }
    if (first) {
      // Only the extended format, which begins with VP8X, carries metadata.
      first = false;
      if (chunk.fourcc != "VP8X" || chunk.size < 1) return false;
      wanted = chunk.payload[0] & (kIccFlag | kExifFlag | kXmpFlag);
      return true;
    }
    const unsigned flag = FlagOf(chunk.fourcc);
    if ((wanted & flag) == 0) return true;
    wanted &= ~flag;
    if (chunk.size > kMaxMetadataSize) return true;
    const std::uint8_t* end = chunk.payload + chunk.size;
    if (flag == kIccFlag && IsWholeRgbProfile(chunk.payload, chunk.size)) metadata.icc.assign(chunk.payload, end);
    if (flag == kExifFlag) TakeExif(chunk.payload, chunk.size, metadata.exif);
    if (flag == kXmpFlag) metadata.xmp.assign(chunk.payload, end);
    return true;
  });
  return malformed ? ImageMetadata{} : metadata;
}
