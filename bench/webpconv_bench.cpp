// Converts WebP files with the program's engine, as one batch as the window does or each
// file alone, or only decodes them, and reports the time taken and the peak memory of the
// process. A developer's tool for measuring the engine.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch_pipeline.h"
#include "conversion/converter.h"
#include "conversion/webp_decoder.h"
#include "imaging/imaging_service.h"
#include "platform/available_cores.h"
#include "platform/path_parts.h"

namespace {

enum class Mode { kBatch, kEach, kDecodeOnly };

struct Options {
  Mode mode = Mode::kBatch;
  TargetFormat format = tfPNG;
  std::string extension = ".png";
  std::string out_dir;
  std::string library = DecoderLibraryName;
  std::vector<std::string> files;
};

int Usage() {
  std::fprintf(stderr,
               "usage: webpconv-bench [--format png|jpg|bmp] [--out-dir DIR] [--library NAME] "
               "[--each | --decode-only] FILE...\n");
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
    } else if (arg == "--each") {
      options.mode = Mode::kEach;
    } else if (arg == "--decode-only") {
      options.mode = Mode::kDecodeOnly;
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
  return options.out_dir + "/" + SplitPath(file).name + options.extension;
}

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string ErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

// Runs `step` on each file, timed alone, on `threads` threads that each take the next file,
// and prints what it says, in the files' order: `done`, or why not. True when it says
// `done` for every file.
bool TimeEach(const Options& options, unsigned threads, const std::string& done,
              const std::function<std::string(const std::string& file)>& step) {
  const std::size_t count = options.files.size();
  std::vector<std::string> outcomes(count);
  std::vector<double> elapsed(count);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i; (i = next++) < count;) {
      const auto start = Clock::now();
      try {
        outcomes[i] = step(options.files[i]);
      } catch (const Exception& error) {
        outcomes[i] = std::string("error: ") + error.what();
      }
      elapsed[i] = MillisecondsSince(start);
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
  }
  for (std::size_t i = 0; i < count; ++i)
    std::printf("%s\t%s\tms=%.1f\n", options.files[i].c_str(), outcomes[i].c_str(), elapsed[i]);
  return std::ranges::all_of(outcomes, [&](const std::string& outcome) { return outcome == done; });
}

// Each file on its own through ConvertWebPFile.
bool ConvertEach(const Options& options, WorkerPool& pool) {
  return TimeEach(options, 1, "converted", [&](const std::string& file) {
    const Status status = ConvertWebPFile(file, OutputPath(options, file), options.format, &pool);
    return status.ok() ? std::string("converted") : "not converted: " + status.reason();
  });
}

// Each file read whole and decoded on one thread as a conversion decodes it, the pixels
// freed and nothing written: the part of a conversion's time that the decoder takes. The
// files are decoded as many at once as the process has cores, so that over many files this
// is the floor under a batch on those cores, with no process started for each file.
bool DecodeEach(const Options& options) {
  const auto threads = static_cast<unsigned>(std::min<std::size_t>(AvailableCores(), options.files.size()));
  return TimeEach(options, threads, "decoded", [](const std::string& file) {
    const WebPInput input = ReadWebPInput(file);
    int width = 0;
    int height = 0;
    const std::unique_ptr<std::uint8_t, WebPFreeFunc> pixels(
        WebPDecoder().decode(input.data.get(), input.size, &width, &height), WebPDecoder().free);
    return std::string(pixels == nullptr ? "not decoded" : "decoded");
  });
}

// All files as one batch, timed as a whole: an error ends it at its file, as in the window.
bool ConvertAsBatch(const Options& options, WorkerPool& pool) {
  std::vector<BatchFile> batch;
  for (const std::string& file : options.files) batch.push_back({file, OutputPath(options, file)});
  const auto start = Clock::now();
  const BatchResult result = ConvertBatch(pool, batch, options.format);
  const double elapsed = MillisecondsSince(start);

  std::vector<std::string> outcomes(batch.size(), "converted");
  for (const auto& [index, status] : result.passed_over) outcomes[index] = "not converted: " + status.reason();
  if (result.error) {
    outcomes[result.stopped_at] = ErrorText(result.error);
    for (std::size_t i = result.stopped_at + 1; i < outcomes.size(); ++i) outcomes[i] = "not started";
  }
  for (std::size_t i = 0; i < batch.size(); ++i) std::printf("%s\t%s\n", batch[i].input.c_str(), outcomes[i].c_str());
  std::printf("batch_ms=%.1f\n", elapsed);
  return result.converted == batch.size();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, options)) return Usage();
  GdiplusStartup();
  LoadWebPLibrary(options.library);
  bool all_done = false;
  WorkerPool pool(AvailableCores());
  switch (options.mode) {
    case Mode::kBatch: all_done = ConvertAsBatch(options, pool); break;
    case Mode::kEach: all_done = ConvertEach(options, pool); break;
    case Mode::kDecodeOnly: all_done = DecodeEach(options); break;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak_rss_kib=%ld\n", usage.ru_maxrss);
  UnloadWebPLibrary();
  GdiplusShutdown();
  return all_done ? 0 : 1;
}
