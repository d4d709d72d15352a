#pragma once
// The hidden temporary files that outputs are written to before they take their names,
// under names that no one can foresee; a file of that pattern that no live conversion
// holds (flock) is what a killed one left.
#include <string>
#include <string_view>

// A fresh name of the pattern, such as ".qev-3f09c2b17a4d5e86.tmp".
std::string NewTemporaryName();
bool IsTemporaryName(std::string_view name);

// Removes, in the folder open as `folder` (O_PATH will do), each file of the pattern that
// no live conversion holds; only the first call for a folder, told apart by `path` with
// its device and inode, reads it.
void RemoveLeftoverTemporaries(int folder, const std::string& path);
