#pragma once
// An output file that appears under its name only once Commit() gives it that name;
// destroyed before, it leaves nothing behind. Any number may be open at once, on any
// threads, also for one target (the README's "Outputs" says how).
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

  std::string path_;
  std::string name_;  // the target's name in its folder
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
  UniqueFd folder_;
  UniqueFd fd_;            // locked (flock) for as long as it is open
  std::string temp_name_;  // the hidden name in the folder; in use while `named_`
  bool named_ = false;
  RemovalOnSignal removal_;  // of `temp_name_`; declared after `folder_` and `fd_`, so ended first
  int error_ = 0;
};
