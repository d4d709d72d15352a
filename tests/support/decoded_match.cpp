/*
 * Checks a conversion's output by format, then size, then pixels, and returns the first mismatch
 * as text. Both public checks start with the same read-back, and an empty string from it means go
 * on, so pixels are compared only between images of equal size.
 */
#include "tests/support/decoded_match.h"

namespace test_support {

namespace {

std::string SizeText(const Image& image) {
  return std::to_string(image.width) + "x" + std::to_string(image.height);
}

// Reads `output` into `written`; says why it is not of `target`'s format or `decoded`'s size.
std::string ReadBack(const std::string& output, const Target& target, const Image& decoded, Image& written) {
  const std::string format = DetectFormat(output);
  if (format != target.reader_format) return "read as \"" + format + "\", not " + target.reader_format;
  written = ReadImageFile(output);
  if (written.width != decoded.width || written.height != decoded.height)
    return "read as " + SizeText(written) + ", not " + SizeText(decoded);
  return "";
}

std::string JpegMismatch(const Image& written, const Image& decoded) {
  const Image reference = OverWhite(decoded);
  const int worst = MaxDifference(written, reference);
  const double mean = MeanDifference(written, reference);
  // Both limits must hold: a worst difference of 64 still passes, but a mean of exactly 14.0
  // fails. The mean catches errors too small for the first limit but spread over the image.
  if (worst <= kJpegMaxDifference && mean < kJpegMeanDifference) return "";
  return "pixels differ by up to " + std::to_string(worst) + ", " + std::to_string(mean) +
         " on average: beyond the JPEG tolerance";
}

}  // namespace

std::string FormatOrSizeMismatch(const std::string& output, const Target& target, const Image& decoded) {
  Image written;
  return ReadBack(output, target, decoded, written);
}

std::string DecodedMismatch(const std::string& output, const Target& target, const Image& decoded) {
  Image written;
  // `written` is already filled when only the size is wrong, so the text decides whether to go on.
  if (std::string mismatch = ReadBack(output, target, decoded, written); !mismatch.empty()) return mismatch;
  if (target.format == tfJPEG) return JpegMismatch(written, decoded);
  const int worst = MaxDifference(written, decoded);
  return worst == 0 ? "" : "pixels differ by up to " + std::to_string(worst);
}

}  // namespace test_support
