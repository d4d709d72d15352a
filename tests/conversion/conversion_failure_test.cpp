// Inputs that cannot be converted and outputs that cannot be written. Each raises its
// exact error or reports its exact reason, and leaves the folder as it was: no output,
// no temporary file, an earlier output untouched.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/converter.h"
#include "tests/support/skips.h"
#include "tests/support/test_support.h"

namespace {

using namespace test_support;
namespace fs = std::filesystem;

struct Paths {
  std::string input;
  std::string output;
};

// A resource limit lowered for one case; a negative resource means none.
struct Limit {
  int resource = -1;
  rlim_t (*value)() = nullptr;
};

struct FailureCase {
  const char* name;
  void (*arrange)(const TempDir& dir, Paths& paths);  // makes the input and the obstacles
  std::string outcome;  // "EFOpenError", "EOutOfMemory" or "not converted"
  std::string message;  // {in} and {out} stand for the paths
  bool earlier_output;  // an earlier output lies at the output path
  Limit limit = {};
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

void ValidWebP(const TempDir&, Paths& paths) {
  WriteFile(paths.input, EncodeWebP(Pattern(300, 200, true), true));
}

// A file of `size` bytes that begin with `head`, the rest zeros taking no disk space.
void SparseFile(const std::string& path, std::uintmax_t size, const std::string& head = "") {
  WriteFile(path, std::vector<std::uint8_t>(head.begin(), head.end()));
  fs::resize_file(path, size);
}

rlim_t AddressSpaceShortOfOneGiB() {
  std::ifstream statm("/proc/self/statm");
  rlim_t pages = 0;
  statm >> pages;
  return pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{256} << 20);
}

rlim_t SmallFileSize() { return 512; }

constexpr char kUndecodable[] = "not a WebP image that can be decoded";

const FailureCase kCases[] = {
    {"MissingInput", [](const TempDir&, Paths&) {}, "EFOpenError",
     "Cannot open file \"{in}\". No such file or directory", true},
    {"InputIsFolder", [](const TempDir&, Paths& p) { fs::create_directory(p.input); },
     "EFOpenError", "Cannot open file \"{in}\". Is a directory", true},
    {"InputIsNamedPipe", [](const TempDir&, Paths& p) { ASSERT_EQ(mkfifo(p.input.c_str(), 0600), 0); },
     "EFOpenError", "Cannot open file \"{in}\". Not a regular file", true},
    {"InputIsDevice", [](const TempDir&, Paths& p) { fs::create_symlink("/dev/zero", p.input); },
     "EFOpenError", "Cannot open file \"{in}\". Not a regular file", true},
    {"InputOf2GiB", [](const TempDir&, Paths& p) { SparseFile(p.input, std::uintmax_t{1} << 31); },
     "EFOpenError", "Cannot open file \"{in}\". File too large", true},
    {"InputLargerThanMemory",
     [](const TempDir&, Paths& p) { SparseFile(p.input, std::uintmax_t{1} << 30, {"RIFF\xf8\xff\xff\x3fWEBP", 12}); },
     "EOutOfMemory", "Out of memory", true, {RLIMIT_AS, AddressSpaceShortOfOneGiB}},
    {"ZerosJustUnder2GiB", [](const TempDir&, Paths& p) { SparseFile(p.input, (std::uintmax_t{1} << 31) - 1); },
     "not converted", kUndecodable, true},
    {"EmptyInput", [](const TempDir&, Paths& p) { WriteFile(p.input, {}); }, "not converted",
     kUndecodable, true},
    {"RandomBytes",
     [](const TempDir&, Paths& p) {
       std::mt19937 random(7);
       std::vector<std::uint8_t> bytes(4000);
       for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
       WriteFile(p.input, bytes);
     },
     "not converted", kUndecodable, true},
    {"PngNamedWebP",
     [](const TempDir&, Paths& p) {
       QImage image(8, 8, QImage::Format_ARGB32);
       image.fill(0x80FF0000);
       ASSERT_TRUE(image.save(QString::fromStdString(p.input), "PNG"));
     },
     "not converted", kUndecodable, true},
    {"TruncatedWebP",
     [](const TempDir&, Paths& p) {
       std::vector<std::uint8_t> webp = EncodeWebP(Pattern(31, 13, true), true);
       webp.resize(webp.size() / 2);
       WriteFile(p.input, webp);
     },
     "not converted", kUndecodable, true},
    {"AnimatedWebP",
     [](const TempDir&, Paths& p) { WriteFile(p.input, EncodeAnimatedWebP(Pattern(31, 13, true))); },
     "not converted", "an animated WebP image, which cannot be converted", true},
    {"OutputIsFolder",
     [](const TempDir& dir, Paths& p) {
       ValidWebP(dir, p);
       fs::create_directory(p.output);
     },
     "not converted", "cannot write \"{out}\": Is a directory", false},
    {"OutputFolderMissing",
     [](const TempDir& dir, Paths& p) {
       ValidWebP(dir, p);
       p.output = dir / "missing/x.webp.png";
     },
     "not converted", "cannot write \"{out}\": No such file or directory", false},
    {"OutputNameTooLong",
     [](const TempDir& dir, Paths& p) {
       ValidWebP(dir, p);
       p.output = dir / (std::string(300, 'x') + ".png");
     },
     "not converted", "cannot write \"{out}\": File name too long", false},
    {"OutputBeyondFileSizeLimit", ValidWebP, "not converted", "cannot write \"{out}\": File too large",
     true, {RLIMIT_FSIZE, SmallFileSize}},
};

// Lowers a resource limit for the life of the object. Writes beyond the file-size limit
// then fail with EFBIG instead of ending the process with SIGXFSZ.
class ScopedLimit {
 public:
  explicit ScopedLimit(Limit limit) : resource_(limit.resource) {
    if (resource_ < 0) return;
    getrlimit(resource_, &saved_);
    const rlimit lowered{limit.value(), saved_.rlim_max};
    setrlimit(resource_, &lowered);
    saved_signal_ = signal(SIGXFSZ, SIG_IGN);
  }
  ~ScopedLimit() {
    if (resource_ < 0) return;
    setrlimit(resource_, &saved_);
    signal(SIGXFSZ, saved_signal_);
  }
  ScopedLimit(const ScopedLimit&) = delete;
  ScopedLimit& operator=(const ScopedLimit&) = delete;

 private:
  int resource_;
  rlimit saved_{};
  sighandler_t saved_signal_ = SIG_DFL;
};

// What stands at `path`: nothing, a folder, or a file with its bytes.
std::string Snapshot(const std::string& path) {
  if (!Exists(path)) return "nothing";
  if (fs::is_directory(path)) return "a folder";
  const std::vector<std::uint8_t> bytes = ReadFile(path);
  return "a file holding \"" + std::string(bytes.begin(), bytes.end()) + "\"";
}

std::string Expand(std::string text, const Paths& paths) {
  for (const auto& [key, value] : {std::pair{"{in}", paths.input}, std::pair{"{out}", paths.output}})
    if (auto at = text.find(key); at != std::string::npos) text.replace(at, std::string(key).size(), value);
  return text;
}

struct Outcome {
  std::string kind;
  std::string message;
};

Outcome Convert(const Paths& paths) {
  try {
    const Status status = ConvertWebPFile(paths.input, paths.output, tfPNG);
    return {status.ok() ? "converted" : "not converted", status.reason()};
  } catch (const EFOpenError& error) {
    return {"EFOpenError", error.what()};
  } catch (const EOutOfMemory& error) {
    return {"EOutOfMemory", error.what()};
  }
}

class ConversionFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(ConversionFailureTest, ReportsWhyAndLeavesTheFolderAsItWas) {
  const FailureCase& c = GetParam();
  if (c.limit.resource == RLIMIT_AS) {
    SKIP_UNLESS_HELD(Needs::kOwnMemoryAndThreads);
  }
  TempDir dir;
  Paths paths{dir / "x.webp", dir / "x.webp.png"};
  c.arrange(dir, paths);
  if (c.earlier_output) WriteFile(paths.output, {'e', 'a', 'r', 'l', 'i', 'e', 'r'});
  const std::vector<std::string> listing = ListFolder(dir.path());
  const std::string at_output = Snapshot(paths.output);

  Outcome outcome;
  {
    ScopedLimit limit(c.limit);
    outcome = Convert(paths);  // an open that blocked (on the pipe) would fail the case as a hang
  }
  EXPECT_EQ(outcome.kind, c.outcome);
  EXPECT_EQ(outcome.message, Expand(c.message, paths));
  EXPECT_EQ(ListFolder(dir.path()), listing);
  EXPECT_EQ(Snapshot(paths.output), at_output);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConversionFailureTest, testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Every byte that this process's reads have returned so far.
std::uint64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

struct LargeInput {
  const char* name;
  std::string head;  // the file's first bytes; the rest are zeros
};

// Just under the size that is refused outright, and none of them a WebP image.
const LargeInput kLargeInputs[] = {
    {"Zeros", ""},
    {"PngSignature", std::string("\x89PNG\r\n\x1a\n", 8)},
    {"RiffOfAnotherKind", std::string("RIFF\xf4\xff\xff\x7f" "AVI ", 12)},
};

TEST(LookBeforeReadingTest, LargeFileThatCannotBeWebPIsRejectedFromItsFirstBytes) {
  for (const LargeInput& c : kLargeInputs) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string input = dir / "u.webp";
    SparseFile(input, (std::uintmax_t{1} << 31) - 1, c.head);

    const std::uint64_t before = BytesRead();
    const Status status = ConvertWebPFile(input, input + ".png", tfPNG);
    const std::uint64_t read = BytesRead() - before;
    EXPECT_EQ(status.kind(), FailureKind::kUndecodable) << status.reason();
    EXPECT_LT(read, 64u << 10);
    EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"u.webp"});
  }
}

}  // namespace
