#pragma once
// An output file that appears under its name only once it is complete: it is written
// nameless (or under a hidden temporary name) in the target's folder and renamed over
// the target by Commit(). Destroyed without a commit, it leaves nothing behind and an
// earlier file at the target stays as it was.
//
// The folder is opened once and every step is taken relative to it, so a folder of the
// path swapped for a link meanwhile cannot redirect the file. An earlier file is
// replaced only where the user may write it, and the new one keeps its permissions
// (and its owner and group where the process may set them); a new file gets what the
// umask gives.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/unique_fd.h"

class OutputFile {
 public:
  // How the file is held until the commit. File systems without nameless files get a
  // hidden temporary name anyway; kNamed asks for it everywhere.
  enum class Temporary { kNameless, kNamed };

  explicit OutputFile(std::string path, Temporary temporary = Temporary::kNameless);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False once creating or writing the file has failed; later writes are ignored.
  bool good() const { return error_ == 0; }
  // Buffered write; a failure is kept and reported by Commit().
  void Write(const void* data, std::size_t size);
  // Writes out the buffer and gives the file its name, replacing an earlier file.
  Status Commit();

 private:
  void Create(Temporary temporary);
  bool CreateNamed();
  bool Flush();
  bool NameTemporary();
  void Discard();

  std::string path_;
  std::string name_;       // the target's name in its folder
  std::string temp_name_;  // the hidden name in the folder; in use while `named_`
  bool named_ = false;
  UniqueFd folder_;
  UniqueFd fd_;
  int error_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
};
