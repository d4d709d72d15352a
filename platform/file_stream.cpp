/*
 * Opens a path once, admits only a regular file by checking the open descriptor, and serves reads
 * at given offsets from it.
 */
#include "platform/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"

// O_NONBLOCK so that a named pipe cannot hang the open; regular files ignore it.
TFileStream::TFileStream(const std::string& path)
    : path_(path), fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {
  if (!fd_) throw EFOpenError(path, errno);
  struct stat info {};
  if (fstat(fd_.get(), &info) != 0) throw EFOpenError(path, errno);
  if (S_ISDIR(info.st_mode)) throw EFOpenError(path, EISDIR);
  if (!S_ISREG(info.st_mode)) throw EFOpenError(path, "Not a regular file");
}

// A failed fstat also gives 0, so 0 does not prove the file empty.
std::int64_t TFileStream::Size() const {
  struct stat info {};
  return fstat(fd_.get(), &info) == 0 ? info.st_size : 0;
}

std::size_t TFileStream::ReadAt(std::uint8_t* buffer, std::size_t count, std::int64_t offset, int& error) {
  error = 0;
  std::size_t done = 0;
  while (done < count) {
    // pread neither uses nor moves the descriptor's own position. After 300 of 1000 bytes, the
    // next round asks for 700 at offset + 300.
    const ssize_t n = pread(fd_.get(), buffer + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}
