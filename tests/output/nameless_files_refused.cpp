/*
 * Replaces openat so that O_TMPFILE requests fail while the atomic count of living guards is above
 * zero.
 */
#include "tests/output/nameless_files_refused.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>

namespace {

std::atomic<int> refusing{0};

}  // namespace

NamelessFilesRefused::NamelessFilesRefused() { ++refusing; }
NamelessFilesRefused::~NamelessFilesRefused() { --refusing; }

// Found before the C library's by every call of the program's own code.
extern "C" int openat(int folder, const char* path, int flags, ...) {
  // O_TMPFILE includes O_DIRECTORY's bit, so only the full mask tells it from opening a folder.
  const bool nameless = (flags & O_TMPFILE) == O_TMPFILE;
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || nameless) {
    va_list rest;
    va_start(rest, flags);
    mode = va_arg(rest, mode_t);
    va_end(rest);
  }
  if (nameless && refusing > 0) {
    errno = EOPNOTSUPP;
    return -1;
  }
  // A call to openat here would recurse.
  return static_cast<int>(syscall(SYS_openat, folder, path, flags, mode));
}
