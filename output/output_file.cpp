#include "output/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include "output/output_sync.h"
#include "output/same_file.h"
#include "output/temporary_files.h"
#include "platform/path_parts.h"

namespace {

constexpr std::size_t kBufferSize = 1 << 18;
// A hidden name found taken is replaced by a fresh one this often before the failure is
// reported: the names are random, so only a file system that calls every name taken
// gets that far.
constexpr int kNameAttempts = 16;

// Only a privileged process may give a file to another user; others may still keep its
// group. Failing both, the file is the user's own, as one written anew would be. The
// permission bits only: set-ID bits mean nothing on an image.
void KeepOwnerAndMode(int fd, const struct stat& earlier) {
  [[maybe_unused]] const bool owned_alike =
      fchown(fd, earlier.st_uid, earlier.st_gid) == 0 || fchown(fd, static_cast<uid_t>(-1), earlier.st_gid) == 0;
  fchmod(fd, earlier.st_mode & 0777);
}

// All of it, at `offset` where there is one, or else where the file's position is.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size, std::optional<std::uint64_t> offset = {}) {
  while (size > 0) {
    const ssize_t n = offset ? pwrite(fd, data, size, static_cast<off_t>(*offset)) : write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    if (offset) *offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// The only path by which a nameless file can be linked into a folder without privileges.
std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// False where /proc is not mounted (a minimal container, a chroot) or shows another
// process: a nameless file could then never be given its name.
bool ProcShows(int fd) {
  struct stat by_proc {};
  struct stat by_fd {};
  return stat(ProcPath(fd).c_str(), &by_proc) == 0 && fstat(fd, &by_fd) == 0 && SameFile(by_proc, by_fd);
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)), buffer_(kBufferSize) {
  auto [folder, name] = SplitPath(path_);
  name_ = std::move(name);
  folder_.reset(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder_) error_ = errno;
  else if (name_.empty()) error_ = EISDIR;
  else Create(folder);
}

void OutputFile::Create(const std::string& folder) {
  struct stat earlier {};
  const bool replacing = fstatat(folder_.get(), name_.c_str(), &earlier, AT_SYMLINK_NOFOLLOW) == 0;
  if (!replacing && errno != ENOENT) error_ = errno;
  else if (replacing && S_ISDIR(earlier.st_mode)) error_ = EISDIR;
  // Like every peer, refuse to write over a file that the user may not write. One that
  // another conversion's rename has just replaced can seem gone for a moment on FUSE.
  else if (replacing && S_ISREG(earlier.st_mode) && faccessat(folder_.get(), name_.c_str(), W_OK, AT_EACCESS) != 0 &&
           errno != ENOENT)
    error_ = errno;
  if (error_ != 0) return;

  RemoveLeftoverTemporaries(folder_.get(), folder);
  // Noted before anything is written, so that a failure to write any of it back is told.
  if (OutputSync* sync = OutputSync::Current()) sync->Note(folder_.get(), folder);
  // File systems without nameless files say so in one of these two ways.
  if (!CreateNameless() && (errno == EOPNOTSUPP || errno == EISDIR)) CreateNamed();
  if (!fd_) error_ = errno;
  else if (replacing && S_ISREG(earlier.st_mode)) KeepOwnerAndMode(fd_.get(), earlier);
}

// Locked now, while no one else can have it, so that it is held from the moment it is
// named. Without /proc it is given up for a named one, as where nameless files are not.
bool OutputFile::CreateNameless() {
  fd_.reset(openat(folder_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (!fd_) return false;
  if (!ProcShows(fd_.get())) {
    fd_.reset();
    errno = EOPNOTSUPP;
    return false;
  }
  flock(fd_.get(), LOCK_EX | LOCK_NB);
  return true;
}

bool OutputFile::CreateNamed() {
  return UnderFreshName([this] {
    fd_.reset(openat(folder_.get(), temp_name_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666));
    if (!fd_) return errno;
    if (HoldNamed()) return 0;
    fd_.reset();
    return EEXIST;  // lost to another process's removal of leftovers: as good as taken
  });
}

// Between its creation and its lock, another process removing leftovers may have taken
// the new file for one. If that process holds it, the file is removed here too; if it
// has already removed it, the name is gone or another's.
bool OutputFile::HoldNamed() {
  if (flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return true;  // a file system without locks: no removal takes it either
    unlinkat(folder_.get(), temp_name_.c_str(), 0);
    return false;
  }
  struct stat named {};
  struct stat held {};
  return fstatat(folder_.get(), temp_name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstat(fd_.get(), &held) == 0 && SameFile(named, held);
}

// Each name is watched before the file has it, so that no signal can come between the
// two. A name found taken, by another conversion or another user, is replaced by a
// fresh one.
bool OutputFile::UnderFreshName(const std::function<int()>& take) {
  int error = EEXIST;
  for (int attempt = 0; attempt < kNameAttempts && error == EEXIST; ++attempt) {
    temp_name_ = NewTemporaryName();
    removal_.Arm(folder_.get(), temp_name_);
    error = take();
    if (error == 0) return named_ = true;
    removal_.Disarm();
  }
  errno = error;
  return false;
}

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

void OutputFile::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  if (error_ != 0 || !Flush()) return;
  if (!WriteAll(fd_.get(), static_cast<const std::uint8_t*>(data), size, offset)) error_ = errno;
}

bool OutputFile::Flush() {
  if (used_ > 0 && !WriteAll(fd_.get(), buffer_.data(), used_)) {
    error_ = errno;
    return false;
  }
  used_ = 0;
  return true;
}

bool OutputFile::Finish() {
  if (error_ != 0 || !Flush()) return false;
  buffer_ = {};
  return true;
}

// linkat cannot replace a file, so the nameless file takes a hidden name first.
bool OutputFile::NameTemporary() {
  const std::string handle = ProcPath(fd_.get());
  const bool named = UnderFreshName([&] {
    return linkat(AT_FDCWD, handle.c_str(), folder_.get(), temp_name_.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
  });
  if (!named) error_ = errno;
  return named;
}

// The lock is kept through a second descriptor while the first is closed: that close may
// be the first to report that the data did not fit, and until the rename no removal of
// leftovers may take the file.
void OutputFile::Publish() {
  const UniqueFd held(fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!held) {
    error_ = errno;
    return;
  }
  error_ = fd_.Close();
  if (error_ == 0 && renameat(folder_.get(), temp_name_.c_str(), folder_.get(), name_.c_str()) != 0)
    error_ = errno;
}

Status OutputFile::Commit() {
  if (error_ == 0 && Flush() && (named_ || NameTemporary())) Publish();
  if (error_ != 0) return Status::CannotWrite(path_, error_);
  named_ = false;
  removal_.Disarm();
  return Status::Ok();
}

// Removed while still locked, so that a removal of leftovers finds it held or not at all;
// the members then end the watch, the lock and the folder, in that order.
OutputFile::~OutputFile() {
  if (named_) unlinkat(folder_.get(), temp_name_.c_str(), 0);
}
