#pragma once
// Keeps the output of a failing test where it can be looked at: when the test has failed
// by the time this goes out of scope, the file at `path` is copied to
// failed-outputs/TEST_NAME.EXT in the working directory (the test's build folder).
#include <string>
#include <utility>

namespace test_support {

class KeepOutputOnFailure {
 public:
  explicit KeepOutputOnFailure(std::string path) : path_(std::move(path)) {}
  ~KeepOutputOnFailure();
  KeepOutputOnFailure(const KeepOutputOnFailure&) = delete;
  KeepOutputOnFailure& operator=(const KeepOutputOnFailure&) = delete;

 private:
  std::string path_;
};

}  // namespace test_support
