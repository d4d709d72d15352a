/*
 * Places are compared by device and inode as stat finds them, an output's once in Add and an
 * input's at each MayChange.
 */
#include "batch/output_places.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "platform/path_parts.h"

// Links are followed, so a link and its target share an id; any failure of stat, not just a
// missing file, gives none.
std::optional<OutputPlaces::FileId> OutputPlaces::IdOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

OutputPlaces::Place OutputPlaces::PlaceOf(const std::string& path) {
  PathParts parts = SplitPath(path);
  return {IdOf(parts.folder), std::move(parts.name), IdOf(path)};
}

void OutputPlaces::Add(std::size_t item, const std::string& path) { places_[item] = PlaceOf(path); }

void OutputPlaces::Remove(std::size_t item) { places_.erase(item); }

// Folder and name still match an output whose file appeared or was replaced after Add, when the
// inode noted then no longer does.
bool OutputPlaces::MayChange(const std::string& input) const {
  if (places_.empty()) return false;
  const Place read = PlaceOf(input);
  if (!read.file) return true;
  return std::any_of(places_.begin(), places_.end(), [&](const auto& entry) {
    const Place& output = entry.second;
    return output.file == read.file || (output.folder && output.folder == read.folder && output.name == read.name);
  });
}
