#include "platform/imaging/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/errors.h"

namespace {

constexpr std::size_t kBufferSize = 1 << 18;

std::string FolderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A short name, so that it fits wherever the target's name fits.
std::string TemporaryNameIn(const std::string& folder) {
  static std::mt19937 random{std::random_device{}()};
  char name[32];
  std::snprintf(name, sizeof name, "/.qev-%08x.tmp", static_cast<unsigned>(random()));
  return folder + name;
}

// Tries `create` under fresh temporary names in `folder` until one is free; leaves the
// name taken in `name`, or an empty name with errno set.
template <class Create>
bool CreateUnderTemporaryName(const std::string& folder, std::string& name, Create create) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = TemporaryNameIn(folder);
    if (create(name.c_str())) return true;
    if (errno != EEXIST) break;
  }
  name.clear();
  return false;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  const std::string folder = FolderOf(path_);
  // A nameless file vanishes by itself if the process dies before the commit.
  fd_ = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
    // The file system cannot hold nameless files: use a hidden temporary name.
    CreateUnderTemporaryName(folder, temp_path_, [this](const char* name) {
      fd_ = open(name, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
      return fd_ >= 0;
    });
  }
  if (fd_ < 0) error_ = errno;
  else buffer_.resize(kBufferSize);
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Write(const void* data, std::size_t size) {
  if (error_ != 0) return;
  auto bytes = static_cast<const std::uint8_t*>(data);
  if (used_ + size > buffer_.size() && !Flush()) return;
  if (size >= buffer_.size()) {
    if (!WriteAll(fd_, bytes, size)) error_ = errno;
    return;
  }
  std::memcpy(buffer_.data() + used_, bytes, size);
  used_ += size;
}

bool OutputFile::Flush() {
  if (used_ > 0 && !WriteAll(fd_, buffer_.data(), used_)) {
    error_ = errno;
    return false;
  }
  used_ = 0;
  return true;
}

Status OutputFile::Commit() {
  if (error_ != 0 || !Flush()) return Failed();
  if (temp_path_.empty()) {
    // Give the nameless file a temporary name first: linkat cannot replace a file.
    const std::string handle = "/proc/self/fd/" + std::to_string(fd_);
    bool named = CreateUnderTemporaryName(FolderOf(path_), temp_path_, [&](const char* name) {
      return linkat(AT_FDCWD, handle.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0;
    });
    if (!named) {
      error_ = errno;
      return Failed();
    }
  }
  if (close(fd_) != 0) error_ = errno;
  fd_ = -1;
  if (error_ == 0 && rename(temp_path_.c_str(), path_.c_str()) != 0) error_ = errno;
  if (error_ != 0) return Failed();
  temp_path_.clear();
  return Status::Ok();
}

void OutputFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_path_.empty()) unlink(temp_path_.c_str());
  temp_path_.clear();
}

Status OutputFile::Failed() const {
  return Status::Failure("cannot write \"" + path_ + "\": " + SystemErrorText(error_));
}
