#pragma once
// A bitmap encoded into a file at `path` and the file committed, as the conversion does;
// where the encoding fails, nothing is left at `path`.
#include <string>

#include "imaging/encoder_dispatch.h"
#include "output/output_file.h"

namespace test_support {

inline Status SaveBitmap(const TGPBitmap& bitmap, const std::string& path, const CLSID& encoder) {
  OutputFile file(path);
  const Status encoded = EncodeBitmap(bitmap, encoder, file);
  return encoded.ok() ? file.Commit() : encoded;
}

}  // namespace test_support
