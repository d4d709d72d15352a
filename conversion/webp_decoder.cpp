#include "conversion/webp_decoder.h"

namespace {
DecoderState state;
}

void LoadWebPLibrary(const std::string& name) {
  state.library_name = name;
  if (!FileExists(name)) return;
  state.module = LoadLibrary(name);
  if (state.module == nullptr) return;
  state.decode = reinterpret_cast<WebPDecodeBGRAFunc>(GetProcAddress(state.module, "WebPDecodeBGRA"));
  state.free = reinterpret_cast<WebPFreeFunc>(GetProcAddress(state.module, "WebPFree"));
}

bool IsWebPLibraryLoaded() { return state.module != nullptr; }

void UnloadWebPLibrary() {
  // The entry points point into the library: they go first.
  state.decode = nullptr;
  state.free = nullptr;
  state.module.reset();
}

const DecoderState& WebPDecoder() { return state; }
