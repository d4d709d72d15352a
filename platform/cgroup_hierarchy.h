#pragma once

#include <algorithm>
#include <charconv>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/path_parts.h"

// The number that a cgroup file's text, or one field of it, holds: after any blanks, and
// up to a blank or the line's end; nothing for any other text ("max", "").
template <typename T>
std::optional<T> CgroupNumber(const std::string& text) {
  const auto start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return std::nullopt;
  T value = 0;
  const char* end = text.data() + text.size();
  const auto [rest, error] = std::from_chars(text.data() + start, end, value);
  if (error != std::errc() || (rest != end && *rest != '\n' && *rest != ' ')) return std::nullopt;
  return value;
}

// The smaller of two limits, where a missing one is no limit.
template <typename T>
std::optional<T> Smaller(std::optional<T> a, std::optional<T> b) {
  if (a && b) return std::min(*a, *b);
  return a ? a : b;
}

// The smallest value `read` finds in the cgroup at `path` (under a hierarchy's mount) and its
// ancestors: a parent's limit binds its children too.
template <typename T, typename Read>
std::optional<T> SmallestUpTo(std::string path, Read read) {
  std::optional<T> smallest;
  for (;;) {
    smallest = Smaller<T>(smallest, read(path));
    if (path == "/" || path.find('/') == std::string::npos) return smallest;
    path = SplitPath(path).folder;
  }
}

// Calls `visit(controllers, path)` for each "ID:CONTROLLERS:PATH" line of /proc/self/cgroup's text;
// controllers are empty on cgroup v2.
template <typename Visit>
void ForEachCgroup(const std::string& proc_self_cgroup, Visit visit) {
  std::istringstream lines(proc_self_cgroup);
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    visit(line.substr(first + 1, second - first - 1), line.substr(second + 1));
  }
}

// Whether a v1 line's comma-separated controllers include `name`.
inline bool HasController(const std::string& controllers, const std::string& name) {
  return ("," + controllers + ",").find("," + name + ",") != std::string::npos;
}
