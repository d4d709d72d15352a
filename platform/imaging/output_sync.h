#pragma once
// Durability of a batch's outputs. Each output is renamed into place once written, but
// its data may still sit in the page cache when the power goes. A sync before each rename
// made 200 small conversions a third slower; one syncfs for each file system that
// received outputs, when the batch ends, costs that once.
#include <sys/types.h>

#include <map>

#include "platform/unique_fd.h"

// While one lives, committed outputs are noted; when it goes, also when an error ends
// the batch, each file system that received one is synced once.
class OutputSync {
 public:
  OutputSync();
  ~OutputSync();
  OutputSync(const OutputSync&) = delete;
  OutputSync& operator=(const OutputSync&) = delete;

  // Notes the file system of `folder`, a descriptor of the folder of a committed output.
  void Note(int folder);
  // The one that lives now, or null.
  static OutputSync* Current();

 private:
  std::map<dev_t, UniqueFd> file_systems_;  // a folder open for reading on each
  OutputSync* outer_;
};
