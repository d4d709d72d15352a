#pragma once
// An output file that appears under its name only once it is complete: it is written
// nameless in the target's folder, or under a hidden temporary name where the file system
// has no nameless files or there is no /proc to name one through, and renamed over the
// target by Commit(). Destroyed without a commit, it leaves nothing behind and an
// earlier file at the target stays as it was.
//
// The folder is opened once and every step is taken relative to it, so a folder of the
// path swapped for a link meanwhile cannot redirect the file. An earlier file is
// replaced only where the user may write it, and the new one keeps its permissions
// (and its owner and group where the process may set them); a new file gets what the
// umask gives.
//
// Any number may be open at once, on any threads, also for the same target: each has a
// temporary file of its own, and the last commit gives the target its content. One may
// be created on one thread and committed or destroyed on another.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "output/signal_cleanup.h"
#include "platform/status.h"
#include "platform/unique_fd.h"

class OutputFile {
 public:
  // Throws std::bad_alloc, before anything is created, when its buffer cannot be had.
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False once creating or writing the file has failed; later writes are ignored.
  bool good() const { return error_ == 0; }
  // Buffered write; a failure is kept and reported by Commit().
  void Write(const void* data, std::size_t size);
  // Unbuffered write at `offset` from the file's start, for content whose place is known
  // before it comes; Write goes on from where Write left off, not after this.
  void WriteAt(std::uint64_t offset, const void* data, std::size_t size);
  // Writes out the buffer and gives the file its name, replacing an earlier file.
  Status Commit();
  // Writes out the buffer and frees it, so that a file that waits for its commit holds
  // no memory and the commit has only to name it. False once the file has failed.
  bool Finish();

 private:
  void Create(const std::string& folder);
  bool CreateNameless();
  bool CreateNamed();
  bool HoldNamed();
  bool UnderFreshName(const std::function<int()>& take);
  bool Flush();
  bool NameTemporary();
  void Publish();
  void Discard();

  std::string path_;
  std::string name_;  // the target's name in its folder
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
  UniqueFd folder_;
  UniqueFd fd_;            // locked (flock) for as long as it is open
  std::string temp_name_;  // the hidden name in the folder; in use while `named_`
  bool named_ = false;
  RemovalOnSignal removal_;  // of `temp_name_`; declared after `folder_`, so ended first
  int error_ = 0;
};
