// Runs the decoder's start-up step as the program does, in the working directory it was
// started in, and prints what it got: whether the library loaded, which entry points
// were found (the advanced decoding's as one) and the file the loader took. With INPUT
// and OUTPUT it then converts INPUT.
// Last it runs the exit step twice, and prints whether the state still reads as loaded
// and whether the file is still mapped.
// usage: decoder_probe LIBRARY [INPUT OUTPUT]
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <string>

#include "conversion/converter.h"
#include "conversion/webp_decoder.h"
#include "imaging/imaging_service.h"

namespace {

std::string LoadedFile(const LibraryHandle& module) {
  link_map* map = nullptr;
  if (module == nullptr || dlinfo(module.get(), RTLD_DI_LINKMAP, &map) != 0) return "";
  return map->l_name;
}

// Whether the process still maps `file`; asks without loading it.
bool Mapped(const std::string& file) {
  if (file.empty()) return false;
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library != nullptr) dlclose(library);
  return library != nullptr;
}

std::string Convert(const std::string& input, const std::string& output) {
  try {
    const Status status = ConvertWebPFile(input, output, tfPNG);
    return status.ok() ? "converted" : "not converted: " + status.reason();
  } catch (const Exception& error) {
    return std::string("error: ") + error.what();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) return 2;
  GdiplusStartup();
  LoadWebPLibrary(argv[1]);
  const DecoderState& decoder = WebPDecoder();
  const std::string file = LoadedFile(decoder.module);
  std::printf("loaded=%d\ndecode=%d\nfree=%d\nadvanced=%d\nfile=%s\n", IsWebPLibraryLoaded(),
              decoder.decode != nullptr, decoder.free != nullptr, decoder.advanced.has_value(), file.c_str());
  if (argc == 4) std::printf("conversion=%s\n", Convert(argv[2], argv[3]).c_str());
  UnloadWebPLibrary();
  UnloadWebPLibrary();
  const bool unloaded =
      !IsWebPLibraryLoaded() && decoder.decode == nullptr && decoder.free == nullptr && !decoder.advanced;
  std::printf("unloaded=%d\nmapped after unloading=%d\n", unloaded, Mapped(file));
  GdiplusShutdown();
  return 0;
}
