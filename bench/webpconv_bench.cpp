// Converts WebP files with the program's engine and reports the time of each conversion
// and the peak memory of the process. A developer's tool for measuring the engine.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "conversion/converter.h"
#include "conversion/webp_decoder.h"
#include "platform/imaging/imaging_service.h"

namespace {

struct Options {
  TargetFormat format = tfPNG;
  std::string extension = ".png";
  std::string out_dir;
  std::string library = DecoderLibraryName;
  std::vector<std::string> files;
};

int Usage() {
  std::fprintf(stderr,
               "usage: webpconv-bench [--format png|jpg|bmp] [--out-dir DIR] [--library NAME] "
               "FILE...\n");
  return 2;
}

bool Parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--format" && has_value) {
      const std::string value = argv[++i];
      if (value == "png") options.format = tfPNG;
      else if (value == "jpg") options.format = tfJPEG;
      else if (value == "bmp") options.format = tfBMP;
      else return false;
      options.extension = "." + value;
    } else if (arg == "--out-dir" && has_value) {
      options.out_dir = argv[++i];
    } else if (arg == "--library" && has_value) {
      options.library = argv[++i];
    } else if (arg.starts_with("--")) {
      return false;
    } else {
      options.files.push_back(arg);
    }
  }
  return !options.files.empty();
}

std::string OutputPath(const Options& options, const std::string& file) {
  if (options.out_dir.empty()) return file + options.extension;
  const auto slash = file.rfind('/');
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  return options.out_dir + "/" + name + options.extension;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, options)) return Usage();
  GdiplusStartup();
  LoadWebPLibrary(options.library);
  bool all_converted = true;
  for (const std::string& file : options.files) {
    const auto start = std::chrono::steady_clock::now();
    std::string outcome = "converted";
    try {
      Status status = ConvertWebPFile(file, OutputPath(options, file), options.format);
      if (!status.ok()) outcome = "not converted: " + status.reason();
    } catch (const Exception& error) {
      outcome = std::string("error: ") + error.what();
    }
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    all_converted = all_converted && outcome == "converted";
    std::printf("%s\t%s\tms=%.1f\n", file.c_str(), outcome.c_str(), elapsed.count());
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak_rss_kib=%ld\n", usage.ru_maxrss);
  UnloadWebPLibrary();
  GdiplusShutdown();
  return all_converted ? 0 : 1;
}
