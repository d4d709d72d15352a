// Feeds arbitrary bytes through the whole conversion: written to a file, read, decoded by
// the real libwebp, encoded to each format. Either an output appears that an independent
// reader decodes to libwebp's own pixels, or nothing appears at all; and a conversion
// given a spare core writes what one on one core writes.
#include <webp/decode.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "conversion/converter.h"
#include "conversion/webp_decoder.h"
#include "imaging/imaging_service.h"
#include "tests/support/conversion_targets.h"
#include "tests/support/decoded_match.h"
#include "tests/support/test_support.h"

namespace {

using namespace test_support;

// Larger canvases are left to the memory tests: a few tiny inputs claiming them would
// take seconds each and the fuzzer's time, while their parsing is the same as for small
// ones. Long sides too: the PNG writer's work for a row does not shrink with the row, and
// under the sanitizers a 2 × 14000 image took seconds.
constexpr long kMaxPixels = 512L * 512L;
constexpr int kMaxSide = 2048;

[[noreturn]] void Fail(const std::string& what, const std::string& output) {
  std::fprintf(stderr, "%s: %s\n", output.c_str(), what.c_str());
  std::abort();
}

// The JPEG tolerance holds for the tests' smooth fixtures, not for arbitrary pixels, so
// JPEG outputs are held to their format and size only.
void CheckWritten(const std::string& output, const Target& target, const std::vector<std::uint8_t>& input) {
  const Image decoded = DecodeWebP(input);
  const std::string mismatch = target.format == tfJPEG ? FormatOrSizeMismatch(output, target, decoded)
                                                       : DecodedMismatch(output, target, decoded);
  if (!mismatch.empty()) Fail(mismatch, output);
}

// The output's bytes, or the reason there is none.
std::string Converted(const std::string& input, const std::string& output, TargetFormat format, bool spare_core) {
  PendingOutput pending = EncodeWebPInput(ReadWebPInput(input), output, format, {.spare_core = spare_core});
  const Status status = CommitOutput(pending);
  if (!status.ok()) return "not converted: " + status.reason();
  const std::vector<std::uint8_t> bytes = ReadFile(output);
  std::filesystem::remove(output);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GdiplusStartup();
  LoadWebPLibrary(DecoderLibraryName);
  if (!IsWebPLibraryLoaded()) {
    std::fprintf(stderr, "run the fuzzer in its own folder, beside %s\n", DecoderLibraryName);
    std::exit(1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int width = 0;
  int height = 0;
  if (WebPGetInfo(data, size, &width, &height) &&
      (long{width} * height > kMaxPixels || width > kMaxSide || height > kMaxSide))
    return -1;

  static const TempDir folder;
  const std::string input = folder / "x.webp";
  const std::vector<std::uint8_t> bytes(data, data + size);
  WriteFile(input, bytes);
  for (const Target& target : kTargets) {
    const std::string output = input + target.extension;
    const Status status = ConvertWebPFile(input, output, target.format);
    if (status.ok() && !Exists(output)) Fail("converted, but no output", output);
    if (!status.ok() && Exists(output)) Fail("output left although \"" + status.reason() + "\"", output);
    if (status.ok()) CheckWritten(output, target, bytes);
    std::filesystem::remove(output);
    // With a spare core a lossy file decodes on libwebp's threads, an opaque one row by
    // row while it is encoded: the same bytes, or the same reason, as on one core.
    if (Converted(input, output, target.format, false) != Converted(input, output, target.format, true))
      Fail("a spare core writes other bytes than one core", output);
  }
  if (ListFolder(folder.path()) != std::vector<std::string>{"x.webp"})
    Fail("litter left in the folder", folder.path());
  return 0;
}
