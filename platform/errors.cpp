#include "platform/errors.h"

#include <string.h>

std::string SystemErrorText(int error_number) {
  // strerror shares one buffer among threads, and conversions run on several at once.
  char buffer[256];
  std::string text = strerror_r(error_number, buffer, sizeof buffer);
  while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n' ||
                           text.back() == '\r'))
    text.pop_back();
  return text;
}

EFOpenError::EFOpenError(const std::string& path, const std::string& reason)
    : Exception("Cannot open file \"" + path + "\". " + reason) {}

EFOpenError::EFOpenError(const std::string& path, int error_number)
    : EFOpenError(path, SystemErrorText(error_number)) {}
