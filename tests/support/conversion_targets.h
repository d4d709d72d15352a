#pragma once
// The formats a conversion writes, as every conversion test goes through them: the code
// the converter takes, the extension the output gets, and the name Qt's reader gives its
// content.
#include <ostream>
#include <string>

#include "conversion/converter.h"

namespace test_support {

struct Target {
  TargetFormat format;
  const char* extension;
  const char* reader_format;
};

inline constexpr Target kTargets[] = {
    {tfPNG, ".png", "png"}, {tfJPEG, ".jpg", "jpeg"}, {tfBMP, ".bmp", "bmp"}};

// For test names: "png", "jpeg" or "bmp".
inline std::string TargetName(const Target& target) { return target.reader_format; }

// Failing cases name their format instead of printing the bytes of the row.
inline void PrintTo(const Target& target, std::ostream* out) {
  *out << target.reader_format << " (code " << static_cast<int>(target.format) << ")";
}

}  // namespace test_support
