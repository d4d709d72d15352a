// A read-only FUSE view of a folder whose reads fail as those of a failing disk or network
// share do. A file whose name holds ".eio-at-N." answers every read at or past byte N
// with EIO, and a read that starts before N with the bytes up to N; every other file reads
// as it is.
//   failing_reads_fs BACKING MOUNTPOINT [FUSE options]
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Opened before the daemon leaves the working folder; every path is taken relative to it.
static int backing = -1;

static const char* Relative(const char* path) { return path[1] != '\0' ? path + 1 : "."; }

// Where reads of `path` start to fail; -1 for a file that reads as it is.
static off_t FailAt(const char* path) {
  const char* mark = strstr(strrchr(path, '/'), ".eio-at-");
  return mark == NULL ? -1 : (off_t)strtoll(mark + strlen(".eio-at-"), NULL, 10);
}

static int GetAttr(const char* path, struct stat* info, struct fuse_file_info* file) {
  (void)file;
  if (fstatat(backing, Relative(path), info, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
  info->st_mode &= (mode_t)~(S_IWUSR | S_IWGRP | S_IWOTH);
  return 0;
}

static int ReadDir(const char* path, void* entries, fuse_fill_dir_t fill, off_t offset,
                   struct fuse_file_info* file, enum fuse_readdir_flags flags) {
  (void)offset;
  (void)file;
  (void)flags;
  const int fd = openat(backing, Relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  DIR* folder = fdopendir(fd);
  if (folder == NULL) {
    const int error = errno;
    close(fd);
    return -error;
  }
  for (struct dirent* entry; (entry = readdir(folder)) != NULL;) fill(entries, entry->d_name, NULL, 0, 0);
  closedir(folder);
  return 0;
}

static int Open(const char* path, struct fuse_file_info* file) {
  if ((file->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  const int fd = openat(backing, Relative(path), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  file->fh = (uint64_t)fd;
  // Each read reaches Read at the caller's offset and size: the page cache would read
  // ahead in pages and take a short read for the end of the file.
  file->direct_io = 1;
  return 0;
}

static int Read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* file) {
  const off_t fail_at = FailAt(path);
  if (fail_at >= 0 && offset >= fail_at) return -EIO;
  if (fail_at >= 0 && (off_t)size > fail_at - offset) size = (size_t)(fail_at - offset);
  const ssize_t got = pread((int)file->fh, buffer, size, offset);
  return got < 0 ? -errno : (int)got;
}

static int Release(const char* path, struct fuse_file_info* file) {
  (void)path;
  close((int)file->fh);
  return 0;
}

static const struct fuse_operations operations = {
    .getattr = GetAttr,
    .open = Open,
    .read = Read,
    .release = Release,
    .readdir = ReadDir,
};

int main(int argc, char* argv[]) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s BACKING MOUNTPOINT [FUSE options]\n", argv[0]);
    return 2;
  }
  backing = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (backing < 0) {
    perror(argv[1]);
    return 1;
  }
  // FUSE's own arguments follow the program's name: the backing folder is ours.
  argv[1] = argv[0];
  return fuse_main(argc - 1, argv + 1, &operations, NULL);
}
