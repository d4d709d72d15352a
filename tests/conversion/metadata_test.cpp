// A WebP file's colour profile, Exif and XMP reach every output that has room for them,
// byte for byte, as libpng, libjpeg and a reading of the BMP header by hand find them;
// damaged or oversized metadata is left out and the image still converts.
#include <png.h>
#include <webp/mux.h>

// jpeglib.h needs size_t and FILE declared before it.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <jpeglib.h>

#include <gtest/gtest.h>

#include "bitmap/image_metadata.h"
#include "conversion/converter.h"
#include "tests/support/byte_edits.h"
#include "tests/support/conversion_targets.h"
#include "tests/support/decoded_match.h"
#include "tests/support/keep_output.h"
#include "tests/support/test_support.h"

namespace {

using namespace test_support;
using Bytes = std::vector<std::uint8_t>;

// Adobe RGB (1998), a wide-gamut profile that ghostscript's data files ship.
constexpr char kProfilePath[] = "/usr/share/color/icc/ghostscript/a98.icc";
constexpr std::string_view kExifIdentifier{"Exif\0\0", 6};
constexpr std::string_view kXmpNamespace{"http://ns.adobe.com/xap/1.0/\0", 29};

Bytes Concat(std::string_view head, const Bytes& tail) {
  Bytes out(head.begin(), head.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

Bytes Profile() {
  Bytes profile = ReadFile(kProfilePath);
  if (profile.empty()) throw std::runtime_error(std::string("missing ") + kProfilePath);
  return profile;
}

// The profile grown to `size` bytes that no tag points at, its header saying so; large
// enough to need more than one JPEG segment.
Bytes LargeProfile(std::size_t size) {
  Bytes profile = Profile();
  profile.resize(size, 0);
  for (int i = 0; i < 4; ++i) profile[i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
  return profile;
}

// A little-endian TIFF header and one IFD holding Orientation 6 (turn right), which
// must be copied without the pixels being turned.
Bytes Exif() {
  return {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
}

// An XMP packet padded with blanks to at least `size` bytes.
Bytes Xmp(std::size_t size = 0) {
  std::string packet =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
      "<dc:creator><rdf:Seq><rdf:li>K\xC3\xA4the</rdf:li></rdf:Seq></dc:creator>"
      "</rdf:Description></rdf:RDF></x:xmpmeta>";
  const std::string_view end = "<?xpacket end=\"w\"?>";
  if (packet.size() + end.size() < size) packet.append(size - packet.size() - end.size(), ' ');
  packet += end;
  return {packet.begin(), packet.end()};
}

// `image` as an extended-format WebP with the chunks of `chunks` that are not empty.
Bytes MuxWebP(const Bytes& image, const ImageMetadata& chunks) {
  struct Release {
    WebPMux* mux;
    ~Release() { WebPMuxDelete(mux); }
  } release{WebPMuxNew()};
  const WebPData bitstream{image.data(), image.size()};
  bool ok = WebPMuxSetImage(release.mux, &bitstream, 1) == WEBP_MUX_OK;
  for (const auto& [fourcc, payload] : {std::pair{"ICCP", &chunks.icc}, {"EXIF", &chunks.exif}, {"XMP ", &chunks.xmp}}) {
    const WebPData data{payload->data(), payload->size()};
    if (!payload->empty()) ok = ok && WebPMuxSetChunk(release.mux, fourcc, &data, 1) == WEBP_MUX_OK;
  }
  WebPData assembled;
  WebPDataInit(&assembled);
  ok = ok && WebPMuxAssemble(release.mux, &assembled) == WEBP_MUX_OK;
  Bytes out(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  if (!ok) throw std::runtime_error("libwebpmux cannot make the fixture");
  return out;
}

// The file ends halfway through an ICCP chunk that follows the image, where libwebp does
// not look; the VP8X flags and the RIFF size agree with it.
Bytes EndInsideProfile(Bytes webp, const Bytes& profile) {
  const std::string_view head{"ICCP", 4};
  webp.insert(webp.end(), head.begin(), head.end());
  webp.resize(webp.size() + 4);
  SetLE(webp, webp.size() - 4, 4, static_cast<std::uint32_t>(profile.size()));
  webp.insert(webp.end(), profile.begin(), profile.begin() + static_cast<std::ptrdiff_t>(profile.size() / 2));
  SetLE(webp, 4, 4, static_cast<std::uint32_t>(webp.size() - 8));
  webp[20] |= 0x20;  // VP8X: has a profile
  return webp;
}

// What a WebP file holds, and what each output should carry.
struct Fixture {
  Bytes webp;
  ImageMetadata png, jpeg, bmp;
};

ImageMetadata ProfileOnly(const ImageMetadata& metadata) { return {metadata.icc, {}, {}}; }

Fixture AllThree(const Bytes& image) {
  const ImageMetadata all{Profile(), Exif(), Xmp()};
  return Fixture{MuxWebP(image, all), all, all, ProfileOnly(all)};
}

struct MetadataCase {
  const char* name;
  bool alpha;
  Fixture (*make)(const Bytes& image);
};

const MetadataCase kCases[] = {
    {"ProfileExifXmp", false, AllThree},
    {"ProfileExifXmpWithAlpha", true, AllThree},
    {"ExifLedByItsJpegIdentifier", false,
     [](const Bytes& image) {
       const ImageMetadata all{Profile(), Exif(), Xmp()};
       return Fixture{MuxWebP(image, {all.icc, Concat(kExifIdentifier, all.exif), all.xmp}), all, all,
                      ProfileOnly(all)};
     }},
    {"ProfileCutShort", false,
     [](const Bytes& image) {
       Bytes half = Profile();
       half.resize(300);
       const ImageMetadata rest{{}, Exif(), Xmp()};
       return Fixture{MuxWebP(image, {half, rest.exif, rest.xmp}), rest, rest, {}};
     }},
    {"FileEndsInsideProfile", false,
     [](const Bytes& image) {
       return Fixture{EndInsideProfile(MuxWebP(image, {{}, Exif(), Xmp()}), Profile()), {}, {}, {}};
     }},
    // JPEG has no room for an XMP packet beyond one 64 KiB segment; the profile is split.
    {"LargeProfileAndXmp", false,
     [](const Bytes& image) {
       const ImageMetadata all{LargeProfile(150000), Exif(), Xmp(100000)};
       return Fixture{MuxWebP(image, all), all, {all.icc, all.exif, {}}, ProfileOnly(all)};
     }},
    {"XmpBeyondWhatIsKept", false,
     [](const Bytes& image) {
       const ImageMetadata kept{Profile(), Exif(), {}};
       return Fixture{MuxWebP(image, {kept.icc, kept.exif, Xmp((16 << 20) + 1)}), kept, kept, ProfileOnly(kept)};
     }},
    {"NoMetadata", false, [](const Bytes& image) { return Fixture{image, {}, {}, {}}; }},
};

void PrintTo(const MetadataCase& row, std::ostream* out) { *out << row.name; }

// Reading ------------------------------------------------------------------------------

struct PngErrors {
  std::string warnings;
  std::string error;
};

void OnPngError(png_structp png, png_const_charp message) {
  static_cast<PngErrors*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp png, png_const_charp message) {
  static_cast<PngErrors*>(png_get_error_ptr(png))->warnings += std::string(message) + "; ";
}

// Holds the setjmp of libpng; no C++ object lives in this frame.
bool ReadPng(png_structp png, png_infop info, std::FILE* file) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  return true;
}

// libpng checks the profile, that iCCP comes before IDAT and every CRC; any complaint fails.
ImageMetadata ReadPngMetadata(const std::string& path) {
  PngErrors errors;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, OnPngError, OnPngWarning);
  png_infop info = png_create_info_struct(png);
  struct Release {
    png_structp& png;
    png_infop& info;
    std::FILE* file;
    ~Release() {
      png_destroy_read_struct(&png, &info, nullptr);
      if (file != nullptr) std::fclose(file);
    }
  } release{png, info, std::fopen(path.c_str(), "rb")};
  ImageMetadata metadata;
  if (release.file == nullptr || !ReadPng(png, info, release.file)) {
    ADD_FAILURE() << "libpng cannot read " << path << ": " << errors.error;
    return metadata;
  }
  EXPECT_EQ(errors.warnings, "");
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profile_size = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &profile_size) != 0) {
    metadata.icc.assign(profile, profile + profile_size);
    EXPECT_STREQ(name, "ICC Profile");
  }
  png_uint_32 exif_size = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, info, &exif_size, &exif) != 0) metadata.exif.assign(exif, exif + exif_size);
  png_textp texts = nullptr;
  const int count = png_get_text(png, info, &texts, nullptr);
  for (int i = 0; i < count; ++i) {
    if (std::string_view(texts[i].key) != "XML:com.adobe.xmp") continue;
    EXPECT_EQ(texts[i].compression, PNG_ITXT_COMPRESSION_NONE);
    EXPECT_TRUE(metadata.xmp.empty()) << "a second XMP chunk";
    metadata.xmp.assign(texts[i].text, texts[i].text + texts[i].itxt_length);
  }
  return metadata;
}

struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void OnJpegError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1); }

// Holds the setjmp of libjpeg; no C++ object lives in this frame.
bool ReadJpegHeader(jpeg_decompress_struct* cinfo, const Bytes* file, JOCTET** icc, unsigned* icc_size) {
  if (setjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump)) return false;
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, file->data(), static_cast<unsigned long>(file->size()));
  jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(cinfo, TRUE);
  jpeg_read_icc_profile(cinfo, icc, icc_size);
  return true;
}

// libjpeg reassembles the profile from its APP2 segments; Exif and XMP are the APP1
// segments led by their identifiers.
ImageMetadata ReadJpegMetadata(const std::string& path) {
  const Bytes file = ReadFile(path);
  jpeg_decompress_struct cinfo{};
  JpegErrors errors{};
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = OnJpegError;
  JOCTET* icc = nullptr;
  unsigned icc_size = 0;
  struct Release {
    jpeg_decompress_struct& cinfo;
    JOCTET*& icc;
    ~Release() {
      jpeg_destroy_decompress(&cinfo);
      std::free(icc);
    }
  } release{cinfo, icc};
  ImageMetadata metadata;
  if (!ReadJpegHeader(&cinfo, &file, &icc, &icc_size)) {
    ADD_FAILURE() << "libjpeg cannot read " << path;
    return metadata;
  }
  if (icc != nullptr) metadata.icc.assign(icc, icc + icc_size);
  for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker != nullptr; marker = marker->next) {
    const std::string_view data(reinterpret_cast<const char*>(marker->data), marker->data_length);
    if (marker->marker != JPEG_APP0 + 1) continue;
    Bytes* target = data.starts_with(kExifIdentifier) ? &metadata.exif
                    : data.starts_with(kXmpNamespace) ? &metadata.xmp
                                                      : nullptr;
    if (target == nullptr) {
      ADD_FAILURE() << "an APP1 segment of unknown kind";
      continue;
    }
    EXPECT_TRUE(target->empty()) << "a second APP1 segment of one kind";
    const std::size_t skip = target == &metadata.exif ? kExifIdentifier.size() : kXmpNamespace.size();
    target->assign(marker->data + skip, marker->data + marker->data_length);
  }
  return metadata;
}

// The BITMAPV5HEADER names an embedded profile by 'MBED', its offset from the start of
// that header and its size; without a profile, opaque images keep the 40-byte header.
ImageMetadata ReadBmpMetadata(const std::string& path, bool alpha) {
  const Bytes file = ReadFile(path);
  constexpr std::size_t kInfo = 14;
  const std::uint32_t header_size = GetLE(file, kInfo, 4);
  EXPECT_EQ(GetLE(file, 2, 4), file.size()) << "file size";
  if (header_size != 124) {
    EXPECT_EQ(header_size, alpha ? 124u : 40u);
    return {};
  }
  const std::uint32_t colour_space = GetLE(file, kInfo + 56, 4);
  const std::uint32_t offset = GetLE(file, kInfo + 112, 4);
  const std::uint32_t size = GetLE(file, kInfo + 116, 4);
  if (colour_space != 0x4D424544) {
    EXPECT_EQ(colour_space, 0x73524742u) << "sRGB when there is no profile";
    EXPECT_EQ(size, 0u);
    return {};
  }
  EXPECT_EQ(kInfo + offset + size, file.size()) << "the profile ends the file";
  EXPECT_GE(kInfo + offset, GetLE(file, 10, 4) + GetLE(file, kInfo + 20, 4)) << "the profile follows the pixels";
  const auto begin = file.begin() + static_cast<std::ptrdiff_t>(kInfo + offset);
  return {Bytes(begin, begin + size), {}, {}};
}

ImageMetadata ReadMetadata(TargetFormat format, const std::string& path, bool alpha) {
  switch (format) {
    case tfPNG: return ReadPngMetadata(path);
    case tfJPEG: return ReadJpegMetadata(path);
    default: return ReadBmpMetadata(path, alpha);
  }
}

// Large payloads would flood the log byte by byte; their sizes and first difference say enough.
void ExpectSameBytes(const Bytes& written, const Bytes& expected, const char* what) {
  if (written == expected) return;
  std::size_t at = 0;
  while (at < written.size() && at < expected.size() && written[at] == expected[at]) ++at;
  ADD_FAILURE() << what << ": " << written.size() << " bytes written, " << expected.size()
                << " expected, first difference at byte " << at;
}

// The test ---------------------------------------------------------------------------

class MetadataTest : public testing::TestWithParam<std::tuple<MetadataCase, Target>> {};

TEST_P(MetadataTest, OutputCarriesWhatItsFormatHasRoomFor) {
  const auto& [row, target] = GetParam();
  TempDir dir;
  const Fixture fixture = row.make(EncodeWebP(Pattern(37, 23, row.alpha), true));
  const std::string input = dir / "in.webp";
  const std::string output = input + target.extension;
  WriteFile(input, fixture.webp);

  const Status status = ConvertWebPFile(input, output, target.format);
  ASSERT_TRUE(status.ok()) << status.reason();
  const KeepOutputOnFailure keep(output);
  const ImageMetadata written = ReadMetadata(target.format, output, row.alpha);
  const ImageMetadata& expected = target.format == tfPNG    ? fixture.png
                                  : target.format == tfJPEG ? fixture.jpeg
                                                            : fixture.bmp;
  ExpectSameBytes(written.icc, expected.icc, "profile");
  ExpectSameBytes(written.exif, expected.exif, "Exif");
  ExpectSameBytes(written.xmp, expected.xmp, "XMP");

  // The pixels are as before: not turned by the Exif orientation, not shifted by the profile.
  EXPECT_EQ(DecodedMismatch(output, target, DecodeWebP(fixture.webp)), "");
}

std::string CaseName(const testing::TestParamInfo<std::tuple<MetadataCase, Target>>& info) {
  const auto& [row, target] = info.param;
  return std::string(row.name) + "_" + TargetName(target);
}

INSTANTIATE_TEST_SUITE_P(Formats, MetadataTest, testing::Combine(testing::ValuesIn(kCases), testing::ValuesIn(kTargets)),
                         CaseName);

}  // namespace
