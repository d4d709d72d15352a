#pragma once
// A path cut at its last slash into the folder and the name in it: a bare name lies in
// the working folder, and one right under the root in "/".
#include <string>

struct PathParts {
  std::string folder;
  std::string name;
};

inline PathParts SplitPath(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}
