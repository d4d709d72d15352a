#include "platform/imaging/output_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace {
OutputSync* current = nullptr;
}

OutputSync::OutputSync() : outer_(std::exchange(current, this)) {}

OutputSync::~OutputSync() {
  current = outer_;
  for (const auto& [device, folder] : file_systems_) syncfs(folder.get());
}

OutputSync* OutputSync::Current() { return current; }

// syncfs takes no descriptor opened only as a path, hence the folder opened anew.
void OutputSync::Note(int folder) {
  struct stat info {};
  if (fstat(folder, &info) != 0 || file_systems_.contains(info.st_dev)) return;
  UniqueFd readable(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable) file_systems_.emplace(info.st_dev, std::move(readable));
}
