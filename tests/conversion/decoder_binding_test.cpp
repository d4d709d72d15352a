// The decoder's start-up step in each situation that matters, each in a fresh process,
// since the state it sets is process-wide and set once. The probe is copied into a
// program folder prepared by the test and started from a working folder prepared too.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using test_support::TempDir;
namespace fs = std::filesystem;

constexpr char kLibraryName[] = "libwebp.so.7";

// What a folder holds under the decoder library's name.
enum class Placed {
  Nothing,
  RealLibrary,
  LibraryWithoutFree,
  LibraryWithTwoEntryPoints,
  EmptyFile,
  Folder,
  DanglingLink
};
// Where the library that got loaded came from.
enum class From { Nowhere, ProgramFolder, System };

struct BindingCase {
  const char* name;
  Placed beside_program;
  Placed in_working_dir;
  bool loaded;
  bool decode_entry;
  bool free_entry;
  bool advanced;  // every entry point of libwebp's advanced decoding
  From loaded_from;
  const char* conversion;  // the probe's outcome of converting a valid WebP file
};

void PrintTo(const BindingCase& c, std::ostream* out) { *out << c.name; }

constexpr char kNotLoaded[] =
    "error: The WebP decoder library \"libwebp.so.7\" is not loaded. Start the program from the desktop's menu or "
    "with the qev-webp-converter launcher, which start it in its own folder.";

const BindingCase kCases[] = {
    {"LibraryBesideProgramOnly", Placed::RealLibrary, Placed::Nothing, false, false, false, false,
     From::Nowhere, kNotLoaded},
    {"LibraryInWorkingDir", Placed::RealLibrary, Placed::RealLibrary, true, true, true, true,
     From::ProgramFolder, "converted"},
    {"EmptyFileInWorkingDir", Placed::RealLibrary, Placed::EmptyFile, true, true, true, true,
     From::ProgramFolder, "converted"},
    {"PlantedLibraryInWorkingDir", Placed::RealLibrary, Placed::LibraryWithoutFree, true, true,
     true, true, From::ProgramFolder, "converted"},
    {"PlantedLibraryInWorkingDirNoneBesideProgram", Placed::Nothing, Placed::LibraryWithoutFree,
     true, true, true, true, From::System, "converted"},
    {"LibraryWithoutFree", Placed::LibraryWithoutFree, Placed::EmptyFile, true, true, false, false,
     From::ProgramFolder,
     "error: The WebP decoder library \"libwebp.so.7\" has no entry point \"WebPFree\""},
    // A libwebp with only the two entry points decodes through them, to the same pixels.
    {"LibraryWithTwoEntryPointsOnly", Placed::LibraryWithTwoEntryPoints, Placed::EmptyFile, true, true, true,
     false, From::ProgramFolder, "converted"},
    {"FolderInWorkingDir", Placed::RealLibrary, Placed::Folder, false, false, false, false, From::Nowhere,
     kNotLoaded},
    {"DanglingLinkInWorkingDir", Placed::RealLibrary, Placed::DanglingLink, false, false, false, false,
     From::Nowhere, kNotLoaded},
};

void Place(Placed what, const std::string& path) {
  switch (what) {
    case Placed::Nothing: break;
    case Placed::RealLibrary: fs::create_symlink(SYSTEM_LIBWEBP, path); break;
    case Placed::LibraryWithoutFree: fs::copy_file(LIBRARY_WITHOUT_FREE, path); break;
    case Placed::LibraryWithTwoEntryPoints: fs::copy_file(LIBRARY_WITH_TWO_ENTRY_POINTS, path); break;
    case Placed::EmptyFile: test_support::WriteFile(path, {}); break;
    case Placed::Folder: fs::create_directory(path); break;
    case Placed::DanglingLink: fs::create_symlink("missing-libwebp.so.7", path); break;
  }
}

struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) close(fd);
  }
};

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct Finished {
  int status = -1;
  std::string output;
};

// Runs `args` (the program given by its full path) in `working_dir`, returning its exit
// status and what it printed.
Finished RunProgram(const std::vector<std::string>& args, const std::string& working_dir) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return {};
  FileDescriptor read_end{ends[0]};
  FileDescriptor write_end{ends[1]};
  SpawnActions spawn;
  posix_spawn_file_actions_adddup2(&spawn.actions, write_end.fd, STDOUT_FILENO);
  posix_spawn_file_actions_addchdir_np(&spawn.actions, working_dir.c_str());
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &spawn.actions, nullptr, argv.data(), environ) != 0) return {};
  close(write_end.fd);
  write_end.fd = -1;
  Finished finished;
  char chunk[4096];
  for (ssize_t n; (n = read(read_end.fd, chunk, sizeof chunk)) > 0;)
    finished.output.append(chunk, static_cast<std::size_t>(n));
  waitpid(pid, &finished.status, 0);
  return finished;
}

// The probe's "key=value" lines.
std::map<std::string, std::string> Fields(const std::string& output) {
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = output.substr(start, end - start);
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return fields;
}

std::string Flag(bool value) { return value ? "1" : "0"; }

class DecoderBindingTest : public testing::TestWithParam<BindingCase> {};

TEST_P(DecoderBindingTest, LoadsOnlyWhatTheStartUpRulesAllow) {
  const BindingCase& c = GetParam();
  TempDir program_dir;
  TempDir working_dir;
  const std::string probe = program_dir / "decoder_probe";
  fs::copy_file(DECODER_PROBE, probe);
  Place(c.beside_program, program_dir / kLibraryName);
  Place(c.in_working_dir, working_dir / kLibraryName);
  const std::string input = working_dir / "in.webp";
  const std::string output = input + ".png";
  // Opaque and lossy: with a spare core, the rows are encoded as they are decoded.
  const std::vector<std::uint8_t> webp = test_support::EncodeWebP(test_support::Pattern(64, 48, false), false);
  test_support::WriteFile(input, webp);

  const Finished run = RunProgram({probe, kLibraryName, input, output}, working_dir.path());
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
      << "status " << run.status << ", printed:\n" << run.output;
  auto fields = Fields(run.output);
  EXPECT_EQ(fields["loaded"], Flag(c.loaded));
  EXPECT_EQ(fields["decode"], Flag(c.decode_entry));
  EXPECT_EQ(fields["free"], Flag(c.free_entry));
  EXPECT_EQ(fields["advanced"], Flag(c.advanced));
  const std::string& file = fields["file"];
  switch (c.loaded_from) {
    case From::Nowhere: EXPECT_EQ(file, ""); break;
    case From::ProgramFolder: EXPECT_EQ(file, program_dir / kLibraryName); break;
    case From::System:
      EXPECT_NE(file, "");
      EXPECT_FALSE(file.starts_with(program_dir.path())) << file;
      EXPECT_FALSE(file.starts_with(working_dir.path())) << file;
      break;
  }
  EXPECT_EQ(fields["conversion"], c.conversion);
  EXPECT_EQ(test_support::Exists(output), fields["conversion"] == "converted");
  if (fields["conversion"] == "converted") {
    EXPECT_TRUE(test_support::ReadImageFile(output) == test_support::DecodeWebP(webp));
  }
  // The exit step releases the library once, however often it runs.
  EXPECT_EQ(fields["unloaded"], "1");
  EXPECT_EQ(fields["mapped after unloading"], "0");
}

INSTANTIATE_TEST_SUITE_P(StartUp, DecoderBindingTest, testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
