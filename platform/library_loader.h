#pragma once
// The platform's library loader: the existence test, load, symbol lookup and release.
#include <memory>
#include <string>

// Releases a library that LoadLibrary loaded.
struct FreeLibraryDeleter {
  void operator()(void* library) const;
};

// A loaded library, released once, when its owner resets it or goes.
using LibraryHandle = std::unique_ptr<void, FreeLibraryDeleter>;

// True when `name` names an existing file (not a folder), following symbolic links. A bare name is
// looked for in the working directory.
bool FileExists(const std::string& name);

// Loads a shared library by the loader's own search: a bare name is looked for beside
// the executable (its RUNPATH $ORIGIN), then in the system's library paths, never in
// the working directory. Returns null on failure.
LibraryHandle LoadLibrary(const std::string& name);

// The address of `symbol` in `library`, or null when the library lacks it.
void* GetProcAddress(const LibraryHandle& library, const char* symbol);
