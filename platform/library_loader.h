#pragma once
// The platform's library loader: the existence test, load, symbol lookup and release.
#include <string>

using LibraryHandle = void*;

// True when `name` names an existing file (not a folder), following symbolic links. A bare name is
// looked for in the working directory.
bool FileExists(const std::string& name);

// Loads a shared library by the loader's own search: a bare name is looked for beside
// the executable (its RUNPATH $ORIGIN), then in the system's library paths, never in
// the working directory. Returns null on failure.
LibraryHandle LoadLibrary(const std::string& name);

// The address of `symbol` in `library`, or null when the library lacks it.
void* GetProcAddress(LibraryHandle library, const char* symbol);

void FreeLibrary(LibraryHandle library);
