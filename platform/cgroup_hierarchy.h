#pragma once
// The limits that the cgroups holding this process set, read from their files.
#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/path_parts.h"

// The whole text of a file; empty when it cannot be read.
inline std::string FileText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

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

// SmallestUpTo for each "ID:CONTROLLERS:PATH" line of /proc/self/cgroup's text, the least of
// all: with `v2` where the controllers are empty (cgroup v2), with `v1` where they include `controller`.
template <typename T, typename V2, typename V1>
std::optional<T> SmallestInCgroups(const std::string& proc_self_cgroup, const std::string& controller, V2 v2, V1 v1) {
  std::optional<T> smallest;
  std::istringstream lines(proc_self_cgroup);
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (controllers.empty())
      smallest = Smaller(smallest, SmallestUpTo<T>(path, v2));
    else if (("," + controllers + ",").find("," + controller + ",") != std::string::npos)
      smallest = Smaller(smallest, SmallestUpTo<T>(path, v1));
  }
  return smallest;
}
