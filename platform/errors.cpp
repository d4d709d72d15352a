#include "platform/errors.h"

#include <string.h>

std::string SystemErrorText(int error_number) {
  // strerror shares one buffer among threads, and conversions run on several at once.
  char buffer[256];
  std::string text = strerror_r(error_number, buffer, sizeof buffer);
  text.erase(text.find_last_not_of(". \n\r") + 1);  // npos + 1 is 0: a text of these alone goes
  return text;
}

EFOpenError::EFOpenError(const std::string& path, const std::string& reason)
    : Exception("Cannot open file \"" + path + "\". " + reason) {}

EFOpenError::EFOpenError(const std::string& path, int error_number)
    : EFOpenError(path, SystemErrorText(error_number)) {}
