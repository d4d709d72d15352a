// A PNG output is the same bytes on one core as on every core: the writer cuts its strips
// by the image alone. Each side converts in a process of its own, one started on a single
// CPU, as `taskset -c` starts it, and one on all the CPUs this test may use, since the
// worker pool is sized once, when a process first uses it. The files: images made here to
// cut into strips in many ways, large photographs (the Lomiri wallpapers, made WebP by
// cwebp when the tests are built), and
// libwebp's conformance files where QEV_WEBP_TEST_DATA names a copy of libwebp-test-data.
// Every PNG also decodes to libwebp's own decoding of its input.
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <webp/decode.h>

#include "tests/support/process_figures.h"
#include "tests/support/skips.h"
#include "tests/support/conversion_targets.h"
#include "tests/support/decoded_match.h"
#include "tests/support/test_support.h"

namespace {

using namespace test_support;
namespace fs = std::filesystem;


std::vector<int> AllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

// What convert_to_png printed, one line a file, or why it did not run.
struct Conversion {
  std::map<std::string, std::string> outcomes;  // by file name
  std::string failure;
};

// Runs convert_to_png in a child on `cpu` alone, or on every CPU of this process when
// `cpu` is negative, writing the PNG files into `out_dir`.
Conversion ConvertInChild(int cpu, const std::string& out_dir, const std::vector<std::string>& files) {
  const std::string helper = CONVERT_TO_PNG;
  const std::string folder = fs::path(helper).parent_path();
  std::vector<std::string> args = {helper, out_dir};
  args.insert(args.end(), files.begin(), files.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  cpu_set_t one;
  CPU_ZERO(&one);
  if (cpu >= 0) CPU_SET(cpu, &one);

  Conversion conversion;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {{}, "no pipe"};
  const pid_t pid = fork();
  if (pid == 0) {  // only calls that are safe after fork, up to the exec
    if (cpu >= 0 && sched_setaffinity(0, sizeof one, &one) != 0) _exit(125);
    if (dup2(out[1], STDOUT_FILENO) < 0 || chdir(folder.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return {{}, "not started"};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {{}, "convert_to_png ended with status " + std::to_string(status) + " after:\n" + text};
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto tab = line.find('\t');
    conversion.outcomes[line.substr(0, tab)] = tab == std::string::npos ? "" : line.substr(tab + 1);
  }
  return conversion;
}

// Converts `files` on one CPU and on all, and expects the same outcome for each and the
// same bytes for each output; and, where `check_pixels`, every output to decode to
// libwebp's decoding of its input. Returns how many were converted.
int ExpectSameBytesOnOneCpuAndOnAll(const std::vector<std::string>& files, bool check_pixels) {
  const std::vector<int> cpus = AllowedCpus();
  if (cpus.size() < 2) {
    ADD_FAILURE() << "the caller skips on fewer than two CPUs";
    return 0;
  }
  TempDir one_cpu;
  TempDir all_cpus;
  const Conversion on_one = ConvertInChild(cpus.front(), one_cpu.path(), files);
  const Conversion on_all = ConvertInChild(-1, all_cpus.path(), files);
  EXPECT_EQ(on_one.failure, "");
  EXPECT_EQ(on_all.failure, "");
  EXPECT_EQ(on_one.outcomes.size(), files.size());
  EXPECT_EQ(on_one.outcomes, on_all.outcomes) << "the outcomes differ";
  int converted = 0;
  for (const std::string& file : files) {
    const std::string name = fs::path(file).filename();
    const auto outcome = on_all.outcomes.find(name);
    if (outcome == on_all.outcomes.end() || outcome->second != "converted") continue;
    ++converted;
    const std::vector<std::uint8_t> one = ReadFile(one_cpu / (name + ".png"));
    const std::vector<std::uint8_t> all = ReadFile(all_cpus / (name + ".png"));
    EXPECT_TRUE(one == all) << name << ": " << one.size() << " bytes on CPU " << cpus.front() << ", " << all.size()
                            << " on " << cpus.size() << " CPUs";
    if (check_pixels) {
      EXPECT_EQ(DecodedMismatch(all_cpus / (name + ".png"), kTargets[0], DecodeWebP(ReadFile(file))), "") << name;
    }
  }
  return converted;
}

// Width × height that the WebP file at `path` declares.
std::uint64_t Pixels(const std::string& path) {
  const std::vector<std::uint8_t> data = ReadFile(path);
  int width = 0;
  int height = 0;
  WebPGetInfo(data.data(), data.size(), &width, &height);
  return std::uint64_t(width) * std::uint64_t(height);
}

#define SKIP_ON_ONE_CPU()                                                                   \
  if (AllowedCpus().size() < 2) GTEST_SKIP() << "one CPU: nothing to compare it with"

// Noise, which deflate cannot shrink: libdeflate stores such rows in blocks as they are.
Image Noise(int width, int height, bool alpha) {
  std::mt19937 random(static_cast<unsigned>(width * 7 + height));
  Image image{width, height, std::vector<std::uint8_t>(4u * width * height)};
  for (std::size_t i = 0; i < image.bgra.size(); ++i)
    image.bgra[i] = i % 4 == 3 && !alpha ? 255 : static_cast<std::uint8_t>(random());
  return image;
}

struct Made {
  const char* name;
  int width;
  int height;
  bool alpha;
  bool noise;
  bool lossless;
};

// Strips hold about 512 KiB of rows, cut from the width: images of one strip, of a few with
// a short last one, of thousands of rows a strip, of a few rows a strip; compressible and
// not, opaque (RGB rows) and not (RGBA rows).
const Made kMade[] = {
    {"small-opaque", 300, 200, false, false, false},
    {"one-strip-alpha", 512, 500, true, false, true},
    {"three-strips-opaque", 700, 1000, false, false, false},
    {"three-strips-alpha", 513, 1500, true, false, true},
    {"narrow-tall-opaque", 64, 16383, false, false, true},
    {"wide-alpha", 16383, 40, true, false, false},
    {"noise-opaque", 1000, 1100, false, true, true},
    {"noise-alpha", 700, 900, true, true, true},
};

TEST(SameBytesOnAnyCores, ImagesCutIntoStripsInManyWays) {
  SKIP_ON_ONE_CPU();
  TempDir inputs;
  std::vector<std::string> files;
  for (const Made& made : kMade) {
    const Image image = made.noise ? Noise(made.width, made.height, made.alpha)
                                   : Pattern(made.width, made.height, made.alpha);
    files.push_back(inputs / (std::string(made.name) + ".webp"));
    WriteFile(files.back(), EncodeWebP(image, made.lossless));
  }
  EXPECT_EQ(ExpectSameBytesOnOneCpuAndOnAll(files, true), static_cast<int>(files.size()));
}

TEST(SameBytesOnAnyCores, LargePhotographs) {
  SKIP_ON_ONE_CPU();
  std::vector<std::string> files;
  if (fs::is_directory(PHOTOGRAPHS))
    for (const auto& entry : fs::directory_iterator(PHOTOGRAPHS))
      if (entry.path().extension() == ".webp") files.push_back(entry.path());
  ASSERT_FALSE(files.empty()) << "no photographs in " << PHOTOGRAPHS
                              << ": scripts/setup --tests installs lomiri-wallpapers-16.04, the build makes them";
  // Under AddressSanitizer each takes seconds: the one of fewest pixels and the one of
  // most; the plain build checks them all.
  std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    return std::pair(Pixels(a), a) < std::pair(Pixels(b), b);
  });
  if (UnderAddressSanitizer() && files.size() > 2) files.erase(files.begin() + 1, files.end() - 1);
  EXPECT_EQ(ExpectSameBytesOnOneCpuAndOnAll(files, true), static_cast<int>(files.size()));
}

// libwebp's conformance files (libwebp-test-data): lossy and lossless coding tools,
// alpha, odd sizes, and files that are not valid, which must fail alike on both sides.
TEST(SameBytesOnAnyCores, LibwebpConformanceFiles) {
  SKIP_ON_ONE_CPU();
  const char* folder = std::getenv("QEV_WEBP_TEST_DATA");
  if (folder == nullptr || !fs::is_directory(folder))
    GTEST_SKIP() << "QEV_WEBP_TEST_DATA does not name a copy of libwebp-test-data, which Debian does not package";
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".webp") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << "no .webp files in " << folder;
  EXPECT_GT(ExpectSameBytesOnOneCpuAndOnAll(files, !UnderAddressSanitizer()), 0);
}

}  // namespace
