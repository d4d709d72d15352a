/*
 * Keeps one open folder per device number from the first Note until Finish syncs through it.
 * Instances nest through `outer_`, so they must end in the reverse order of their making.
 */
#include "output/output_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/errors.h"

namespace {
std::atomic<OutputSync*> current = nullptr;
}

OutputSync::OutputSync() : outer_(current.exchange(this)) {}

OutputSync::~OutputSync() {
  current = outer_;
  Finish();  // what failed is no longer anyone's to report
}

OutputSync* OutputSync::Current() { return current; }

void OutputSync::Note(int folder, const std::string& path) {
  struct stat info {};
  if (fstat(folder, &info) != 0) return;
  const std::lock_guard lock(mutex_);
  if (file_systems_.contains(info.st_dev)) return;
  // Opening "." from the descriptor reaches the same folder even if its path has since been
  // renamed. On failure nothing is stored, so a later Note tries again.
  UniqueFd readable(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable) file_systems_.emplace(info.st_dev, FileSystem{std::move(readable), path});
}

std::vector<std::string> OutputSync::Finish() {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> failures;
  for (const auto& [device, file_system] : file_systems_)
    if (syncfs(file_system.folder.get()) != 0)
      failures.push_back("The files written to the file system of \"" + file_system.path +
                         "\" may not be on the disk: " + SystemErrorText(errno));
  // Closes the folders and leaves the destructor's own Finish nothing to sync twice.
  file_systems_.clear();
  return failures;
}
