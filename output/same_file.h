#pragma once
// Whether two descriptions of files are of one file: the same device and inode, whatever
// names led to them.
#include <sys/stat.h>

inline bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }
