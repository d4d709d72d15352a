#pragma once
// The outcome of an operation whose failure is reported rather than raised: what kind of
// failure it was, and what the user is told about it.
#include <string>
#include <utility>

enum class FailureKind {
  kNone,
  kUndecodable,        // the input is not a WebP image that libwebp decodes
  kAnimated,           // the input is an animated WebP image
  kCannotWrite,        // the output cannot be created, written or given its name
  kCannotRead,         // the input was opened and a read of it failed
  kOutOfMemory,        // the encoder's memory could not be had; the conversion raises it
  kEncoderFailed,      // the encoder gave up on the image
  kImagingNotStarted,  // a bitmap was saved before the imaging service started
  kNoEncoder,          // no encoder is known by the identifier given
};

class Status {
 public:
  static Status Ok() { return Status(FailureKind::kNone); }
  // `subject` names what failed (for kEncoderFailed the encoder, "PNG") and `detail`
  // says why, in the encoder's own words.
  static Status Failure(FailureKind kind, std::string subject = {}, std::string detail = {}) {
    return Status(kind, std::move(subject), std::move(detail));
  }
  static Status CannotWrite(std::string path, int error_number);
  static Status CannotRead(std::string path, int error_number);
  static Status OutOfMemory() { return Status(FailureKind::kOutOfMemory); }

  bool ok() const { return kind_ == FailureKind::kNone; }
  FailureKind kind() const { return kind_; }
  // The system's error number of a kCannotWrite or kCannotRead failure (ENOSPC for a full
  // disk); else 0.
  int error_number() const { return error_number_; }
  // Why it failed, in words for the user; empty on success.
  std::string reason() const;

 private:
  explicit Status(FailureKind kind, std::string subject = {}, std::string detail = {}, int error_number = 0)
      : kind_(kind), subject_(std::move(subject)), detail_(std::move(detail)), error_number_(error_number) {}
  FailureKind kind_;
  std::string subject_;
  std::string detail_;
  int error_number_;
};
