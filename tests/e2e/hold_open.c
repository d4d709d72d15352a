/* Preloaded into the program (LD_PRELOAD), holds a batch at one of its files for as long
 * as a test needs it running, however fast the machine converts: the first time a thread
 * other than the main one opens HOLD_OPEN_PATH, it creates the file HOLD_OPEN_REACHED
 * and waits until the file HOLD_OPEN_RELEASE exists, then lets the open go ahead. The
 * batch reads its files in list order on a thread of its own (wherever it can have one),
 * so while the open waits, the batch runs and cannot end; the window's own thread is
 * never held. Every other open, and this one once released, passes straight through.
 * All of glibc's names for open are taken, as whichever the caller was built against
 * (fortified or not, with 64-bit offsets or not) binds one of them. */
#define _GNU_SOURCE
/* The fortified headers make open an inline function, which this file defines. */
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static bool HasMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

static bool Exists(const char* path) { return path != NULL && access(path, F_OK) == 0; }

static void HoldIfDue(int dirfd, const char* path) {
  const char* held = getenv("HOLD_OPEN_PATH");
  const char* reached = getenv("HOLD_OPEN_REACHED");
  const char* release = getenv("HOLD_OPEN_RELEASE");
  if (held == NULL || reached == NULL || release == NULL || path == NULL) return;
  if ((dirfd != AT_FDCWD && path[0] != '/') || strcmp(path, held) != 0) return;
  if (syscall(SYS_gettid) == getpid() || Exists(release)) return;
  const int marker = open(reached, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (marker >= 0) close(marker);
  const struct timespec pause = {0, 10 * 1000 * 1000};
  while (!Exists(release)) nanosleep(&pause, NULL);
}

typedef int (*OpenFunction)(const char*, int, ...);
typedef int (*OpenatFunction)(int, const char*, int, ...);
typedef int (*FortifiedOpenFunction)(const char*, int);
typedef int (*FortifiedOpenatFunction)(int, const char*, int);

/* The next library's function of that name: ISO C has no cast from dlsym's object
 * pointer to a function pointer, so its bits are copied. */
#define NEXT(type, name)                  \
  type next;                              \
  void* found = dlsym(RTLD_NEXT, #name);  \
  memcpy(&next, &found, sizeof next)

#define MODE_ARGUMENT(flags)              \
  mode_t mode = 0;                        \
  if (HasMode(flags)) {                   \
    va_list arguments;                    \
    va_start(arguments, flags);           \
    mode = va_arg(arguments, mode_t);     \
    va_end(arguments);                    \
  }

#define OPEN_VARIANT(name)                         \
  int name(const char* path, int flags, ...) {     \
    MODE_ARGUMENT(flags);                          \
    HoldIfDue(AT_FDCWD, path);                     \
    NEXT(OpenFunction, name);                      \
    return next(path, flags, mode);                \
  }

#define OPENAT_VARIANT(name)                               \
  int name(int dirfd, const char* path, int flags, ...) {  \
    MODE_ARGUMENT(flags);                                  \
    HoldIfDue(dirfd, path);                                \
    NEXT(OpenatFunction, name);                            \
    return next(dirfd, path, flags, mode);                 \
  }

#define FORTIFIED_OPEN_VARIANT(name)         \
  int name(const char* path, int flags) {    \
    HoldIfDue(AT_FDCWD, path);               \
    NEXT(FortifiedOpenFunction, name);       \
    return next(path, flags);                \
  }

#define FORTIFIED_OPENAT_VARIANT(name)                  \
  int name(int dirfd, const char* path, int flags) {    \
    HoldIfDue(dirfd, path);                             \
    NEXT(FortifiedOpenatFunction, name);                \
    return next(dirfd, path, flags);                    \
  }

OPEN_VARIANT(open)
OPEN_VARIANT(open64)
OPENAT_VARIANT(openat)
OPENAT_VARIANT(openat64)
FORTIFIED_OPEN_VARIANT(__open_2)
FORTIFIED_OPEN_VARIANT(__open64_2)
FORTIFIED_OPENAT_VARIANT(__openat_2)
FORTIFIED_OPENAT_VARIANT(__openat64_2)
