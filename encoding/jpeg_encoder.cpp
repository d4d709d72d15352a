// jpeglib.h needs size_t and FILE declared before it.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "encoding/encoders.h"

namespace {

constexpr int kQuality = 75;
constexpr std::size_t kChunk = 1 << 16;

// A marker segment holds at most this many bytes after its length field.
constexpr std::size_t kMaxMarkerData = 65533;
// jpeg_write_icc_profile numbers its APP2 segments in one byte; each spends 14 bytes on
// "ICC_PROFILE\0", its number and the count.
constexpr std::size_t kMaxIccSize = 255 * (kMaxMarkerData - 14);
constexpr char kExifIdentifier[] = "Exif\0";                      // and the terminating zero
constexpr char kXmpNamespace[] = "http://ns.adobe.com/xap/1.0/";  // and the terminating zero

struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void OnJpegError(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

struct JpegDestination {
  jpeg_destination_mgr manager;
  OutputFile* file;
  JOCTET buffer[kChunk];
};

void OnJpegStart(j_compress_ptr cinfo) {
  auto* destination = reinterpret_cast<JpegDestination*>(cinfo->dest);
  destination->manager.next_output_byte = destination->buffer;
  destination->manager.free_in_buffer = kChunk;
}

boolean OnJpegBufferFull(j_compress_ptr cinfo) {
  auto* destination = reinterpret_cast<JpegDestination*>(cinfo->dest);
  destination->file->Write(destination->buffer, kChunk);
  // Compressing the rest would only feed a file that has already failed.
  if (!destination->file->good()) ERREXIT(cinfo, JERR_FILE_WRITE);
  OnJpegStart(cinfo);
  return TRUE;
}

void OnJpegEnd(j_compress_ptr cinfo) {
  auto* destination = reinterpret_cast<JpegDestination*>(cinfo->dest);
  destination->file->Write(destination->buffer, kChunk - destination->manager.free_in_buffer);
}

// Blends the BGRA row `in` over white into `out`, whose fourth bytes are unused; returns `out`.
std::uint8_t* CompositeOverWhite(const std::uint8_t* in, std::uint8_t* out, int width) {
  for (int i = 0; i < 4 * width; i += 4) {
    const unsigned alpha = in[i + 3];
    for (int c = 0; c < 3; ++c)
      out[i + c] = static_cast<std::uint8_t>((in[i + c] * alpha + 255 * (255 - alpha) + 127) / 255);
  }
  return out;
}

// Writes an APP1 segment of `identifier` (with its terminating zero) and `data`, when
// one segment can hold them: Exif cannot span segments, and XMP's extension for that
// is known to few readers.
void WriteApp1(j_compress_ptr cinfo, const char* identifier, std::size_t identifier_size,
               const std::vector<std::uint8_t>& data) {
  if (data.empty() || identifier_size + data.size() > kMaxMarkerData) return;
  jpeg_write_m_header(cinfo, JPEG_APP0 + 1, static_cast<unsigned>(identifier_size + data.size()));
  for (std::size_t i = 0; i < identifier_size; ++i) jpeg_write_m_byte(cinfo, identifier[i]);
  for (std::uint8_t byte : data) jpeg_write_m_byte(cinfo, byte);
}

// Must run between jpeg_start_compress and the first row.
void WriteMetadata(j_compress_ptr cinfo, const ImageMetadata& metadata) {
  WriteApp1(cinfo, kExifIdentifier, sizeof kExifIdentifier, metadata.exif);
  WriteApp1(cinfo, kXmpNamespace, sizeof kXmpNamespace, metadata.xmp);
  if (!metadata.icc.empty() && metadata.icc.size() <= kMaxIccSize)
    jpeg_write_icc_profile(cinfo, metadata.icc.data(), static_cast<unsigned>(metadata.icc.size()));
}

// Holds the setjmp of libjpeg's error handling; no C++ object lives in this frame.
bool Compress(jpeg_compress_struct* cinfo, jpeg_destination_mgr* destination,
              const TGPBitmap& bitmap, bool opaque, std::uint8_t* blended_row) {
  if (setjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump)) return false;
  jpeg_create_compress(cinfo);
  cinfo->dest = destination;
  cinfo->image_width = static_cast<JDIMENSION>(bitmap.width());
  cinfo->image_height = static_cast<JDIMENSION>(bitmap.height());
  cinfo->input_components = 4;
  cinfo->in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, kQuality, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  WriteMetadata(cinfo, bitmap.metadata());
  for (int y = 0; y < bitmap.height(); ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(bitmap.row(y));  // libjpeg only reads it
    if (!opaque) row = CompositeOverWhite(row, blended_row, bitmap.width());
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  return true;
}

}  // namespace

Status EncodeJpeg(const TGPBitmap& bitmap, bool opaque, OutputFile& file) {
  jpeg_compress_struct cinfo{};
  JpegErrors errors{};
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = OnJpegError;
  JpegDestination destination{};
  destination.manager.init_destination = OnJpegStart;
  destination.manager.empty_output_buffer = OnJpegBufferFull;
  destination.manager.term_destination = OnJpegEnd;
  destination.file = &file;
  std::vector<std::uint8_t> blended_row(opaque ? 0 : 4 * static_cast<std::size_t>(bitmap.width()));

  const std::unique_ptr<jpeg_compress_struct, decltype(&jpeg_destroy_compress)> release(&cinfo, jpeg_destroy_compress);
  if (Compress(&cinfo, &destination.manager, bitmap, opaque, blended_row.data())) return Status::Ok();
  if (errors.manager.msg_code == JERR_OUT_OF_MEMORY) return Status::OutOfMemory();
  return Status::Failure(FailureKind::kEncoderFailed, "JPEG", errors.message);
}
