/* Passes for libwebp's run-time library with only the two entry points that every
   version has: each is handed on to the system's libwebp, whose other entry points stay
   out of sight. */
#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>

static void* RealEntryPoint(const char* name) {
  static void* library = NULL;
  if (library == NULL) library = dlopen(SYSTEM_LIBWEBP, RTLD_NOW | RTLD_LOCAL);
  return library == NULL ? NULL : dlsym(library, name);
}

uint8_t* WebPDecodeBGRA(const uint8_t* data, size_t data_size, int* width, int* height) {
  uint8_t* (*decode)(const uint8_t*, size_t, int*, int*) = NULL;
  *(void**)&decode = RealEntryPoint("WebPDecodeBGRA");
  return decode == NULL ? NULL : decode(data, data_size, width, height);
}

void WebPFree(void* ptr) {
  void (*release)(void*) = NULL;
  *(void**)&release = RealEntryPoint("WebPFree");
  if (release != NULL) release(ptr);
}
