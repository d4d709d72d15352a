#pragma once
// Where the outputs of a batch that are not yet committed will appear, so that a later
// item that reads one of them waits until it is there, as it would if the files were
// converted one after the other.
#include <sys/types.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>

class OutputPlaces {
 public:
  // Notes that `item` will commit an output at `path`; forgets it again.
  void Add(std::size_t item, const std::string& path);
  void Remove(std::size_t item);

  // True when what reading `input` gives now may change once an output noted here is
  // committed: the input is that output's path by the same or another name (its folder
  // or the file itself compared by device and inode), or the input cannot be found now
  // and an output may become it.
  bool MayChange(const std::string& input) const;

 private:
  struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId&) const = default;
  };
  struct Place {
    std::optional<FileId> folder;
    std::string name;
    std::optional<FileId> file;  // the file at the path now, which the output replaces
  };
  static std::optional<FileId> IdOf(const std::string& path);
  static Place PlaceOf(const std::string& path);

  std::map<std::size_t, Place> places_;
};
