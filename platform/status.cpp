/*
 * Builds the failures that carry a system error number, and words every kind for the user. The
 * system's text is fetched when the failure is made; reason() only joins it to the path.
 */
#include "platform/status.h"

#include "platform/errors.h"

Status Status::CannotWrite(std::string path, int error_number) {
  return Status(FailureKind::kCannotWrite, std::move(path), SystemErrorText(error_number), error_number);
}

Status Status::CannotRead(std::string path, int error_number) {
  return Status(FailureKind::kCannotRead, std::move(path), SystemErrorText(error_number), error_number);
}

// Every text that a failed conversion shows is spelled here.
std::string Status::reason() const {
  // Without a default label, compilers can warn when a new FailureKind has no text here.
  switch (kind_) {
    case FailureKind::kNone: return "";
    case FailureKind::kUndecodable: return "not a WebP image that can be decoded";
    case FailureKind::kAnimated: return "an animated WebP image, which cannot be converted";
    case FailureKind::kCannotWrite: return "cannot write \"" + subject_ + "\": " + detail_;
    case FailureKind::kCannotRead: return "cannot read \"" + subject_ + "\": " + detail_;
    // Borrowed from the exception, so that a returned and a raised failure read alike.
    case FailureKind::kOutOfMemory: return EOutOfMemory().what();
    case FailureKind::kEncoderFailed: return subject_ + " encoder: " + detail_;
    case FailureKind::kImagingNotStarted: return "the imaging service is not started";
    case FailureKind::kNoEncoder: return "no encoder for this format";
  }
  return "";
}
