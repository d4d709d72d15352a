#pragma once
// Durability of a batch's outputs: one syncfs for each file system that received
// outputs, when the batch ends, rather than a sync before each rename.
#include <sys/types.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

// While one lives, the file systems that outputs are written to are noted, from any
// thread; Finish, or else its end (also when an error ends the batch), syncs each once.
class OutputSync {
 public:
  OutputSync();
  ~OutputSync();
  OutputSync(const OutputSync&) = delete;
  OutputSync& operator=(const OutputSync&) = delete;

  // Notes the file system of `folder`, a descriptor of the folder of an output about to be
  // written, whose path is `path`. Only failures that follow the first note of a file
  // system are known to its sync, hence a note before the output's data is written.
  void Note(int folder, const std::string& path);
  // Syncs each noted file system once and says, one line each, which failed, e.g. "The
  // files written to the file system of "/media/x" may not be on the disk: Input/output
  // error". Empty when every sync succeeded.
  std::vector<std::string> Finish();
  // The one that lives now, or null.
  static OutputSync* Current();

 private:
  struct FileSystem {
    UniqueFd folder;   // open for reading: syncfs takes no descriptor opened as a path only
    std::string path;  // of that folder, for the report
  };

  std::mutex mutex_;
  std::map<dev_t, FileSystem> file_systems_;
  OutputSync* outer_;
};
