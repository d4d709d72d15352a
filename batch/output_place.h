#pragma once
// Where an output of a batch that is not yet committed will appear, so that a later item
// that reads it waits until it is there, as it would if the files were converted one
// after the other.
#include <sys/types.h>

#include <optional>
#include <string>

class OutputPlace {
 public:
  OutputPlace() = default;
  explicit OutputPlace(const std::string& path);

  // True when what reading the file at `input` gives now may change once this output is
  // committed: it is this output by the same or another name (its folder or the file
  // itself compared by device and inode), or it cannot be found now.
  bool MayChange(const OutputPlace& input) const;

 private:
  struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId&) const = default;
  };
  static std::optional<FileId> IdOf(const std::string& path);

  std::optional<FileId> folder_;
  std::string name_;
  std::optional<FileId> file_;  // the file at the path now, which the output replaces
};
