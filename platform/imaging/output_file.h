#pragma once
// An output file that appears under its name only once it is complete: it is written
// nameless (or under a hidden temporary name) in the target's folder and renamed over
// the target by Commit(). Destroyed without a commit, it leaves nothing behind and an
// earlier file at the target stays as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"

class OutputFile {
 public:
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False once creating or writing the file has failed; later writes are ignored.
  bool good() const { return error_ == 0; }
  // Buffered write; a failure is kept and reported by Commit().
  void Write(const void* data, std::size_t size);
  // Writes out the buffer and gives the file its name, replacing an earlier file.
  Status Commit();

 private:
  bool Flush();
  void Discard();
  Status Failed() const;

  std::string path_;
  std::string temp_path_;  // set while the file has a temporary name
  int fd_ = -1;
  int error_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
};
