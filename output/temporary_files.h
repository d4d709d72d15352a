#pragma once
// The hidden temporary files that outputs are written to before they take their names.
// Each conversion's has a name that no one can foresee, so that neither another
// conversion of the same output nor another user can take it first. A live conversion
// holds a lock (flock) on its file; a file of that pattern that no one holds is what a
// killed conversion left.
#include <string>
#include <string_view>

// A fresh name of the pattern, such as ".qev-3f09c2b17a4d5e86.tmp".
std::string NewTemporaryName();
bool IsTemporaryName(std::string_view name);

// Removes, in the folder open as `folder` (an O_PATH descriptor will do), each file of the
// pattern that no live conversion holds. The first call for a folder does the work; later
// calls for the same folder in this process return at once, so that a batch into one
// large folder reads it once. `path` is the folder's path: with its device and inode it
// tells folders apart, where the inode alone may pass from a removed folder to a new one.
void RemoveLeftoverTemporaries(int folder, const std::string& path);
