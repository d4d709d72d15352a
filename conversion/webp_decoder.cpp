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
  if (state.module != nullptr) FreeLibrary(state.module);
}

const DecoderState& WebPDecoder() { return state; }
