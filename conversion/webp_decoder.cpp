/*
 * Keeps one shared state with the library handle and the entry points looked up in it. Loading
 * stores the handle first, because each lookup reads it from there; the advanced set is then kept
 * whole or not at all. Callers read the state through a const reference, so they see the pointers
 * go null on unloading.
 */
#include "conversion/webp_decoder.h"

namespace {

DecoderState state;

// The pointer type is deduced from the variable being filled, so the cast follows libwebp's own
// declaration; a missing name leaves null there.
template <typename Function>
bool Resolve(Function& function, const char* name) {
  function = reinterpret_cast<Function>(GetProcAddress(state.module, name));
  return function != nullptr;
}

std::optional<AdvancedDecoding> ResolveAdvanced() {
  AdvancedDecoding advanced{};
  const bool found = Resolve(advanced.init_config, "WebPInitDecoderConfigInternal") &&
                     Resolve(advanced.get_features, "WebPGetFeaturesInternal") &&
                     Resolve(advanced.decode, "WebPDecode") && Resolve(advanced.new_incremental, "WebPIDecode") &&
                     Resolve(advanced.update_incremental, "WebPIUpdate") &&
                     Resolve(advanced.incremental_rows, "WebPIDecGetRGB") &&
                     Resolve(advanced.delete_incremental, "WebPIDelete");
  // A library whose major ABI version differs lays out its structures otherwise: it refuses.
  WebPDecoderConfig config;
  // `found` is tested first because `init_config` may be null otherwise.
  if (!found || !advanced.init_config(&config, WEBP_DECODER_ABI_VERSION)) return std::nullopt;
  return advanced;
}

}  // namespace

void LoadWebPLibrary(const std::string& name) {
  // Set before the early returns, so messages can name a library that failed to load.
  state.library_name = name;
  if (!FileExists(name)) return;
  state.module = LoadLibrary(name);
  if (state.module == nullptr) return;
  Resolve(state.decode, "WebPDecodeBGRA");
  Resolve(state.free, "WebPFree");
  state.advanced = ResolveAdvanced();
}

bool IsWebPLibraryLoaded() { return state.module != nullptr; }

void UnloadWebPLibrary() {
  // The entry points point into the library: they go first.
  state.decode = nullptr;
  state.free = nullptr;
  state.advanced.reset();
  state.module.reset();
}

const DecoderState& WebPDecoder() { return state; }
