#pragma once
// The outcome of an operation whose failure is reported rather than raised.
#include <string>
#include <utility>

class Status {
 public:
  static Status Ok() { return Status(); }
  static Status Failure(std::string reason) { return Status(std::move(reason)); }

  bool ok() const { return reason_.empty(); }
  // Why it failed, in words for the user; empty on success.
  const std::string& reason() const { return reason_; }

 private:
  Status() = default;
  explicit Status(std::string reason) : reason_(std::move(reason)) {}
  std::string reason_;
};
