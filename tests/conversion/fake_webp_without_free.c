/* A library that passes for libwebp's run-time library but lacks WebPFree. */
#include <stddef.h>
#include <stdint.h>

uint8_t* WebPDecodeBGRA(const uint8_t* data, size_t data_size, int* width, int* height) {
  (void)data;
  (void)data_size;
  (void)width;
  (void)height;
  return NULL;
}
