// Converts WebP files to PNG as the program does, each file alone, in a process of its
// own, so that its worker pool is sized by the CPUs this process was started on. Prints
// one line a file: its name, a tab, and "converted" or why not. Started in its own
// folder, beside the link named after the decoder library.
// usage: convert_to_png OUT_DIR FILE...
#include <cstdio>
#include <string>

#include "conversion/converter.h"
#include "conversion/webp_decoder.h"
#include "imaging/imaging_service.h"
#include "platform/path_parts.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  GdiplusStartup();
  LoadWebPLibrary(DecoderLibraryName);
  if (!IsWebPLibraryLoaded()) return 3;
  const std::string out_dir = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string input = argv[i];
    const std::string name = SplitPath(input).name;
    std::string outcome = "converted";
    try {
      const Status status = ConvertWebPFile(input, out_dir + "/" + name + ".png", tfPNG);
      if (!status.ok()) outcome = "not converted: " + status.reason();
    } catch (const Exception& error) {
      outcome = std::string("error: ") + error.what();
    }
    std::printf("%s\t%s\n", name.c_str(), outcome.c_str());
  }
  UnloadWebPLibrary();
  GdiplusShutdown();
  return 0;
}
