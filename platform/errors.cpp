#include "platform/errors.h"

#include <cstring>

std::string SystemErrorText(int error_number) {
  std::string text = std::strerror(error_number);
  while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n' ||
                           text.back() == '\r'))
    text.pop_back();
  return text;
}

EFOpenError::EFOpenError(const std::string& path, const std::string& reason)
    : Exception("Cannot open file \"" + path + "\". " + reason) {}

EFOpenError::EFOpenError(const std::string& path, int error_number)
    : EFOpenError(path, SystemErrorText(error_number)) {}
