#pragma once
// A file system without nameless files (FUSE, and any other without O_TMPFILE) refuses
// them with EOPNOTSUPP, and an output is then written under a hidden name. While one of
// these lives, in the process and the children it forks, every file system refuses them
// so: the program that links this replaces openat, through which outputs are made, and
// passes every other call on to the kernel.
class NamelessFilesRefused {
 public:
  NamelessFilesRefused();
  ~NamelessFilesRefused();
  NamelessFilesRefused(const NamelessFilesRefused&) = delete;
  NamelessFilesRefused& operator=(const NamelessFilesRefused&) = delete;
};
