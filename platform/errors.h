#pragma once
// The run-time errors that end a batch and reach the application's error handler.
#include <stdexcept>
#include <string>

// Base of every error that the program raises and shows to the user.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file could not be opened: "Cannot open file "<path>". <system's reason>".
class EFOpenError : public Exception {
 public:
  EFOpenError(const std::string& path, int error_number);
  EFOpenError(const std::string& path, const std::string& reason);
};

// Memory that a conversion needs could not be had: for the input, the decoder or the
// encoder. The files after it would fare no better, so it ends the batch.
class EOutOfMemory : public Exception {
 public:
  EOutOfMemory() : Exception("Out of memory") {}
};

// The system's text for an error number, without trailing periods, blanks or line breaks.
std::string SystemErrorText(int error_number);
