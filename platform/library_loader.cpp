/*
 * Thin wrappers over dlopen, dlsym and dlclose, and a stat test.
 */
#include "platform/library_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>

void FreeLibraryDeleter::operator()(void* library) const { dlclose(library); }

bool FileExists(const std::string& name) {
  struct stat info {};
  return stat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

LibraryHandle LoadLibrary(const std::string& name) {
  // RTLD_NOW makes an unresolved symbol fail the load here, not a later call.
  return LibraryHandle(dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL));
}

void* GetProcAddress(const LibraryHandle& library, const char* symbol) {
  return dlsym(library.get(), symbol);
}
