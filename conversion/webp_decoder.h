#pragma once
// The WebP decoder, loaded at start-up from libwebp's run-time library and held for the
// whole run.
#include <optional>
#include <string>

#include <webp/decode.h>

#include "platform/library_loader.h"

// libwebp's WebPDecodeBGRA: decodes `data` into width × height × 4 bytes of BGRA, rows top
// to bottom; returns null on failure. The result goes back through WebPFree.
using WebPDecodeBGRAFunc = decltype(&WebPDecodeBGRA);
// libwebp's WebPFree: releases memory that the library returned.
using WebPFreeFunc = decltype(&WebPFree);

// libwebp's advanced decoding, with the types of its own header: threads, pixels in the
// caller's memory and rows handed out as they are decoded. Only for speed: whatever it
// decodes, WebPDecodeBGRA decodes to the same pixels.
struct AdvancedDecoding {
  decltype(&WebPInitDecoderConfigInternal) init_config;
  decltype(&WebPGetFeaturesInternal) get_features;
  decltype(&WebPDecode) decode;
  decltype(&WebPIDecode) new_incremental;
  decltype(&WebPIUpdate) update_incremental;
  decltype(&WebPIDecGetRGB) incremental_rows;
  decltype(&WebPIDelete) delete_incremental;
};

struct DecoderState {
  LibraryHandle module;
  WebPDecodeBGRAFunc decode = nullptr;
  WebPFreeFunc free = nullptr;
  // Set when the library has every entry point it needs and accepts this program's
  // decoder ABI version.
  std::optional<AdvancedDecoding> advanced;
  std::string library_name;  // the name it was loaded under, for messages
};

inline constexpr char DecoderLibraryName[] = "libwebp.so.7";

// Loads the decoder when a file called `name` exists (a bare name is looked for in the
// working directory); the loader then picks the library by its own search. Run once.
void LoadWebPLibrary(const std::string& name);
// True when the library was loaded, whether or not both entry points were found.
bool IsWebPLibraryLoaded();
// Releases the library and forgets its entry points; the state then reads as not loaded.
// Run once at exit; a second call does nothing.
void UnloadWebPLibrary();

const DecoderState& WebPDecoder();
