/*
 * Snapshots a path's folder, name and present file at construction, for MayChange to compare.
 */
#include "batch/output_place.h"

#include <sys/stat.h>

#include <utility>

#include "platform/path_parts.h"

std::optional<OutputPlace::FileId> OutputPlace::IdOf(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link gets its target's identity.
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

OutputPlace::OutputPlace(const std::string& path) {
  PathParts parts = SplitPath(path);
  folder_ = IdOf(parts.folder);
  name_ = std::move(parts.name);
  file_ = IdOf(path);
}

bool OutputPlace::MayChange(const OutputPlace& input) const {
  if (!input.file_) return true;
  // input.file_ is set here, so two absent files never match; folder and name catch an output
  // created since its snapshot.
  return file_ == input.file_ || (folder_ && folder_ == input.folder_ && name_ == input.name_);
}
