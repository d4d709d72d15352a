#include "platform/imaging/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/imaging/output_sync.h"
#include "platform/imaging/signal_cleanup.h"

namespace {

constexpr std::size_t kBufferSize = 1 << 18;

// The folder of `path` and the name in it; a bare name lies in the working folder.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// A hidden name made from the target's, so that the next conversion of the same output
// finds the file that a killed one left; short, so that it fits wherever the target fits.
std::string TemporaryNameFor(const std::string& name) {
  std::uint64_t hash = 14695981039346656037u;  // FNV-1a
  for (const unsigned char c : name) hash = (hash ^ c) * 1099511628211u;
  char text[32];
  std::snprintf(text, sizeof text, ".qev-%016llx.tmp", static_cast<unsigned long long>(hash));
  return text;
}

// Only a privileged process may give a file to another user; others may still keep its
// group. Failing both, the file is the user's own, as one written anew would be.
bool KeepOwnerOrGroup(int fd, const struct stat& earlier) {
  return fchown(fd, earlier.st_uid, earlier.st_gid) == 0 || fchown(fd, static_cast<uid_t>(-1), earlier.st_gid) == 0;
}

// The permission bits only: set-ID bits mean nothing on an image.
void KeepOwnerAndMode(int fd, const struct stat& earlier) {
  KeepOwnerOrGroup(fd, earlier);
  fchmod(fd, earlier.st_mode & 0777);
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

OutputFile::OutputFile(std::string path, Temporary temporary) : path_(std::move(path)) {
  auto [folder, name] = SplitPath(path_);
  name_ = std::move(name);
  temp_name_ = TemporaryNameFor(name_);
  folder_.reset(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder_) error_ = errno;
  else if (name_.empty()) error_ = EISDIR;
  else Create(temporary);
  if (error_ == 0) buffer_.resize(kBufferSize);
}

void OutputFile::Create(Temporary temporary) {
  struct stat earlier {};
  const bool replacing = fstatat(folder_.get(), name_.c_str(), &earlier, AT_SYMLINK_NOFOLLOW) == 0;
  if (!replacing && errno != ENOENT) error_ = errno;
  else if (replacing && S_ISDIR(earlier.st_mode)) error_ = EISDIR;
  // Like every peer, refuse to write over a file that the user may not write.
  else if (replacing && S_ISREG(earlier.st_mode) && faccessat(folder_.get(), name_.c_str(), W_OK, AT_EACCESS) != 0)
    error_ = errno;
  if (error_ != 0) return;

  unlinkat(folder_.get(), temp_name_.c_str(), 0);  // left by a conversion that was killed
  if (temporary == Temporary::kNameless)
    fd_.reset(openat(folder_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  // File systems without nameless files say so in one of these two ways.
  if (!fd_ && (temporary == Temporary::kNamed || errno == EOPNOTSUPP || errno == EISDIR)) CreateNamed();
  if (!fd_) error_ = errno;
  else if (replacing && S_ISREG(earlier.st_mode)) KeepOwnerAndMode(fd_.get(), earlier);
}

// Watched before it exists, so that no signal can come between its creation and the watch.
bool OutputFile::CreateNamed() {
  RemoveOnSignal(folder_.get(), temp_name_);
  fd_.reset(openat(folder_.get(), temp_name_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666));
  named_ = static_cast<bool>(fd_);
  if (!named_) {
    const int error = errno;
    ForgetOnSignal();
    errno = error;
  }
  return named_;
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Write(const void* data, std::size_t size) {
  if (error_ != 0) return;
  auto bytes = static_cast<const std::uint8_t*>(data);
  if (used_ + size > buffer_.size() && !Flush()) return;
  if (size >= buffer_.size()) {
    if (!WriteAll(fd_.get(), bytes, size)) error_ = errno;
    return;
  }
  std::memcpy(buffer_.data() + used_, bytes, size);
  used_ += size;
}

bool OutputFile::Flush() {
  if (used_ > 0 && !WriteAll(fd_.get(), buffer_.data(), used_)) {
    error_ = errno;
    return false;
  }
  used_ = 0;
  return true;
}

// linkat cannot replace a file, so the nameless file takes the hidden name first.
bool OutputFile::NameTemporary() {
  const std::string handle = "/proc/self/fd/" + std::to_string(fd_.get());
  RemoveOnSignal(folder_.get(), temp_name_);
  named_ = linkat(AT_FDCWD, handle.c_str(), folder_.get(), temp_name_.c_str(), AT_SYMLINK_FOLLOW) == 0;
  if (!named_) {
    error_ = errno;
    ForgetOnSignal();
  }
  return named_;
}

Status OutputFile::Commit() {
  if (error_ == 0 && Flush() && (named_ || NameTemporary())) {
    error_ = fd_.Close();
    if (error_ == 0 && renameat(folder_.get(), temp_name_.c_str(), folder_.get(), name_.c_str()) != 0)
      error_ = errno;
  }
  if (error_ != 0) return Status::CannotWrite(path_, error_);
  named_ = false;
  ForgetOnSignal();
  if (OutputSync* sync = OutputSync::Current()) sync->Note(folder_.get());
  return Status::Ok();
}

void OutputFile::Discard() {
  fd_.reset();
  if (!named_) return;
  unlinkat(folder_.get(), temp_name_.c_str(), 0);
  named_ = false;
  ForgetOnSignal();
}
