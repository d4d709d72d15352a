#include <png.h>

#include <csetjmp>
#include <string>

#include "platform/imaging/encoders.h"

namespace {

struct PngFailure {
  std::string message;
};

void OnPngError(png_structp png, png_const_charp message) {
  static_cast<PngFailure*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void OnPngWrite(png_structp png, png_bytep data, size_t size) {
  static_cast<OutputFile*>(png_get_io_ptr(png))->Write(data, size);
}

void OnPngFlush(png_structp) {}

// Holds the setjmp of libpng's error handling; no C++ object lives in this frame.
bool WriteImage(png_structp png, png_infop info, const TGPBitmap& bitmap, bool opaque) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.width()),
               static_cast<png_uint_32>(bitmap.height()), 8,
               opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);
  if (opaque) png_set_filler(png, 0, PNG_FILLER_AFTER);  // drops the alpha byte
  for (int y = 0; y < bitmap.height(); ++y)
    png_write_row(png, const_cast<png_bytep>(bitmap.row(y)));  // libpng copies the row
  png_write_end(png, info);
  return true;
}

}  // namespace

Status EncodePng(const TGPBitmap& bitmap, bool opaque, OutputFile& file) {
  PngFailure failure;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, OnPngError, OnPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  struct Release {
    png_structp& png;
    png_infop& info;
    ~Release() { png_destroy_write_struct(&png, &info); }
  } release{png, info};
  if (info == nullptr) return Status::Failure("PNG encoder: out of memory");
  png_set_write_fn(png, &file, OnPngWrite, OnPngFlush);
  if (!WriteImage(png, info, bitmap, opaque)) return Status::Failure("PNG encoder: " + failure.message);
  return Status::Ok();
}
