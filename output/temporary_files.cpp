/*
 * Makes, recognises and clears away temporary files by one fixed pattern. The names made here pass
 * IsTemporaryName, and the sweep touches no others, so changing the pattern would strand files
 * left under the old one. The sweep lists a folder first, then decides on each name by trying for
 * the file's lock.
 */
#include "output/temporary_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "output/same_file.h"
#include "platform/unique_fd.h"

namespace {

constexpr std::string_view kPrefix = ".qev-";
constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kDigits = 16;

std::vector<std::string> TemporaryNamesIn(int folder) {
  std::vector<std::string> names;
  // A descriptor of its own: reading entries fails on an O_PATH `folder`, and closedir closes the
  // one it was given.
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return names;
  const auto close_dir = [](DIR* dir) { closedir(dir); };
  const std::unique_ptr<DIR, decltype(close_dir)> dir(fdopendir(listing), close_dir);
  // fdopendir takes over the descriptor only when it succeeds, and unique_ptr runs no deleter on
  // null, so it is closed by hand.
  if (dir == nullptr) {
    close(listing);
    return names;
  }
  while (const dirent* entry = readdir(dir.get()))
    if (IsTemporaryName(entry->d_name)) names.emplace_back(entry->d_name);
  return names;
}

// Only a regular file, opened without following a link or waiting on a pipe, and removed
// only while this process holds its lock and the name is still that file's.
void RemoveIfNotHeld(int folder, const std::string& name) {
  struct stat named {};
  if (fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) return;
  const UniqueFd file(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened {};
  if (!file || fstat(file.get(), &opened) != 0 || !SameFile(named, opened)) return;
  if (flock(file.get(), LOCK_EX | LOCK_NB) != 0) return;
  // Looked up again under the lock: before it was taken, the file's writer may have renamed it to
  // its target and let go, and the name may be gone or another file's.
  if (fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(named, opened))
    unlinkat(folder, name.c_str(), 0);
}

}  // namespace

std::string NewTemporaryName() {
  std::uint64_t value = 0;
  if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    // Without the kernel's randomness (a seccomp filter, an early boot), a name that still
    // differs between threads and moments; creating it exclusively keeps it safe.
    value = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            std::hash<std::thread::id>{}(std::this_thread::get_id());
  }
  char text[kPrefix.size() + kDigits + kSuffix.size() + 1];
  // Zero-padded to keep the length fixed: 0x2a gives ".qev-000000000000002a.tmp", 25 characters.
  // The literal repeats kPrefix, kDigits and kSuffix, so they must change together.
  std::snprintf(text, sizeof text, ".qev-%016llx.tmp", static_cast<unsigned long long>(value));
  return text;
}

bool IsTemporaryName(std::string_view name) {
  return name.size() == kPrefix.size() + kDigits + kSuffix.size() && name.starts_with(kPrefix) &&
         name.ends_with(kSuffix) &&
         name.substr(kPrefix.size(), kDigits).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

void RemoveLeftoverTemporaries(int folder, const std::string& path) {
  struct stat info {};
  if (fstat(folder, &info) != 0) return;
  static std::mutex mutex;
  static std::set<std::tuple<dev_t, ino_t, std::string>> swept;
  {
    const std::lock_guard lock(mutex);
    // Marked before the sweep, which runs outside the mutex: a second caller goes on at once,
    // perhaps while the first is still removing.
    if (!swept.emplace(info.st_dev, info.st_ino, path).second) return;
  }
  for (const std::string& name : TemporaryNamesIn(folder)) RemoveIfNotHeld(folder, name);
}
