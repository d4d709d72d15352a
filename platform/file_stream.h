#pragma once
// A read-only input file, opened without ever blocking and closed on destruction.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

class TFileStream {
 public:
  // Opens `path` for reading. Throws EFOpenError with the system's reason when the file
  // cannot be opened or is not a regular file (a folder, a pipe, a device).
  explicit TFileStream(const std::string& path);

  const std::string& Path() const { return path_; }
  // The file's length in bytes.
  std::int64_t Size() const;
  // Reads up to `count` bytes from `offset` on; returns how many were read, fewer when the
  // file ends. Sets `error` to the system's error number when a read fails (then returns
  // what was read before), to 0 otherwise.
  std::size_t ReadAt(std::uint8_t* buffer, std::size_t count, std::int64_t offset, int& error);

 private:
  std::string path_;
  UniqueFd fd_;
};
