// The output file appears whole or not at all: it replaces an earlier file only when
// committed and only where the user may write it, keeps that file's permissions, leaves
// no temporary file behind even when the process is ended by a signal, and stays in the
// folder it was opened in. Each case runs with a nameless temporary file and with the
// named one that file systems without nameless files get.
#include <grp.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/imaging/output_file.h"
#include "tests/hostile/child_process.h"
#include "tests/support/test_support.h"

// Found by GoogleTest beside the type, for readable names of the cases.
void PrintTo(OutputFile::Temporary temporary, std::ostream* out) {
  *out << (temporary == OutputFile::Temporary::kNameless ? "nameless" : "named");
}

namespace {

using namespace test_support;
using Temporary = OutputFile::Temporary;
namespace fs = std::filesystem;

constexpr uid_t kUser = 65534;  // nobody: a user without privileges
constexpr gid_t kUserGroup = 65534;
const std::vector<std::uint8_t> kEarlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
const Temporary kTemporaries[] = {Temporary::kNameless, Temporary::kNamed};

std::string TemporaryName(const testing::TestParamInfo<Temporary>& info) {
  return info.param == Temporary::kNameless ? "Nameless" : "Named";
}

// Writes pieces of the given sizes; returns all bytes written. Each byte is its offset
// modulo a prime, so a piece lost, repeated or misplaced shows.
std::vector<std::uint8_t> WritePieces(OutputFile& file, const std::vector<std::size_t>& sizes) {
  std::vector<std::uint8_t> all;
  for (std::size_t size : sizes) {
    std::vector<std::uint8_t> piece(size);
    for (std::size_t i = 0; i < size; ++i) piece[i] = static_cast<std::uint8_t>((all.size() + i) % 251);
    file.Write(piece.data(), piece.size());
    all.insert(all.end(), piece.begin(), piece.end());
  }
  return all;
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(umask(mask)) {}
  ~ScopedUmask() { umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

struct stat Info(const std::string& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return info;
}

mode_t Permissions(const std::string& path) { return Info(path).st_mode & 07777; }

// Pieces that fill the buffer exactly, overflow it by a little, and exceed its size.
const std::vector<std::size_t> kPieces = {1, (1 << 18) - 1, 5, 300000, 3, 1 << 18, 2};

class OutputFileTest : public testing::TestWithParam<Temporary> {};

TEST_P(OutputFileTest, CommitReplacesEarlierFileWithEveryByteWritten) {
  TempDir dir;
  const std::string path = dir / "out.bin";
  WriteFile(path, kEarlier);
  OutputFile file(path, GetParam());
  const std::vector<std::uint8_t> written = WritePieces(file, kPieces);
  EXPECT_EQ(ReadFile(path), kEarlier) << "replaced before the commit";
  ASSERT_TRUE(file.Commit().ok());
  EXPECT_TRUE(ReadFile(path) == written);
  EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"out.bin"});
}

TEST_P(OutputFileTest, AbandonedFileLeavesEarlierFileAndNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir / "out.bin";
  WriteFile(path, kEarlier);
  {
    OutputFile file(path, GetParam());
    WritePieces(file, kPieces);
  }
  EXPECT_EQ(ReadFile(path), kEarlier);
  EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"out.bin"});
}

TEST_P(OutputFileTest, NewFileHasThePermissionsTheUmaskAllows) {
  struct Case {
    mode_t umask;
    mode_t expected;
  };
  for (const Case c : {Case{022, 0644}, Case{077, 0600}, Case{027, 0640}}) {
    TempDir dir;
    const std::string path = dir / "out.bin";
    ScopedUmask mask(c.umask);
    OutputFile file(path, GetParam());
    file.Write("x", 1);
    ASSERT_TRUE(file.Commit().ok());
    EXPECT_EQ(Permissions(path), c.expected) << "umask " << std::oct << c.umask;
  }
}

// The folder is opened once: swapped for a link to another folder while the file is
// written, it still receives the file, and the link's target stays untouched.
TEST_P(OutputFileTest, FolderSwappedForALinkKeepsTheFileInTheFolderOpened) {
  TempDir dir;
  fs::create_directory(dir / "out");
  fs::create_directory(dir / "elsewhere");
  OutputFile file(dir / "out/x.png", GetParam());
  const std::vector<std::uint8_t> written = WritePieces(file, kPieces);
  fs::rename(dir / "out", dir / "opened");
  fs::create_directory_symlink("elsewhere", dir / "out");

  ASSERT_TRUE(file.Commit().ok());
  EXPECT_EQ(ListFolder(dir / "elsewhere"), std::vector<std::string>{});
  EXPECT_EQ(ListFolder(dir / "opened"), std::vector<std::string>{"x.png"});
  EXPECT_TRUE(ReadFile(dir / "opened/x.png") == written);
}

// Makes folders of long names under `base` so that a file in the last one has a path of
// `length` bytes; returns that path.
std::string PathOfLength(const std::string& base, std::size_t length) {
  std::string path = base;
  while (length - path.size() > 1 + NAME_MAX) {
    path += "/" + std::string(200, 'd');
    fs::create_directory(path);
  }
  return path + "/" + std::string(length - path.size() - 1, 'f');
}

TEST_P(OutputFileTest, PathOfTheLongestLengthTheSystemTakes) {
  TempDir dir;
  const std::string path = PathOfLength(dir.path(), PATH_MAX - 1);
  ASSERT_EQ(path.size(), std::size_t{PATH_MAX - 1});
  WriteFile(path, kEarlier);
  OutputFile file(path, GetParam());
  const std::vector<std::uint8_t> written = WritePieces(file, {1000});
  const Status committed = file.Commit();
  ASSERT_TRUE(committed.ok()) << committed.reason();
  EXPECT_TRUE(ReadFile(path) == written);
  EXPECT_EQ(ListFolder(fs::path(path).parent_path()).size(), 1u);
}

// A process ended by a signal while it writes leaves the earlier file, and either no
// temporary file or, after SIGKILL, which nothing can catch, one that the next output of
// the same name removes.
TEST_P(OutputFileTest, EndedBySignalLeavesNoTemporaryFileBehind) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal_number));
    TempDir dir;
    const std::string path = dir / "out.bin";
    WriteFile(path, kEarlier);
    const ChildOutcome child = RunInChild([&, temporary = GetParam()] {
      // As a program started from a desktop would have them, whatever started the tests.
      for (const int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
      OutputFile file(path, temporary);
      WritePieces(file, kPieces);
      raise(signal_number);
      return std::string("not ended by the signal");
    });
    EXPECT_EQ(child.signal, signal_number) << child.report;
    EXPECT_EQ(ReadFile(path), kEarlier);
    const bool leaves_one = signal_number == SIGKILL && GetParam() == Temporary::kNamed;
    EXPECT_EQ(ListFolder(dir.path()).size(), leaves_one ? 2u : 1u);

    OutputFile next(path, GetParam());
    next.Write("x", 1);
    ASSERT_TRUE(next.Commit().ok());
    EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"out.bin"});
  }
}

// A process that may give files away keeps the replaced file's owner and group.
TEST_P(OutputFileTest, PrivilegedReplacementKeepsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user takes root";
  TempDir dir;
  const std::string path = dir / "out.bin";
  WriteFile(path, kEarlier);
  ASSERT_EQ(chown(path.c_str(), kUser, kUserGroup), 0);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  OutputFile file(path, GetParam());
  file.Write("x", 1);
  ASSERT_TRUE(file.Commit().ok());
  const struct stat after = Info(path);
  EXPECT_EQ(after.st_uid, kUser);
  EXPECT_EQ(after.st_gid, kUserGroup);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
}

INSTANTIATE_TEST_SUITE_P(Temporaries, OutputFileTest, testing::ValuesIn(kTemporaries), TemporaryName);

// Who owns a file or a folder of the permission cases.
enum class Owner { kTheUser, kAnother };

struct PermissionCase {
  const char* name;
  mode_t folder_mode;     // of the output's folder, which the user owns
  bool earlier;           // a file lies at the output path
  Owner earlier_owner;
  mode_t earlier_mode;
  const char* outcome;    // "converted", or the reason given
  mode_t mode_after;      // of the file at the output path afterwards
};

void PrintTo(const PermissionCase& c, std::ostream* out) { *out << c.name; }

constexpr char kDenied[] = "cannot write \"{out}\": Permission denied";

const PermissionCase kPermissionCases[] = {
    {"ReadOnlyOutput", 0755, true, Owner::kTheUser, 0444, kDenied, 0444},
    {"PrivateOutputKeepsItsMode", 0755, true, Owner::kTheUser, 0600, "converted", 0600},
    {"GroupWritableOutputKeepsItsMode", 0755, true, Owner::kTheUser, 0664, "converted", 0664},
    {"OutputOfAnotherUser", 0777, true, Owner::kAnother, 0644, kDenied, 0644},
    {"ReadOnlyFolder", 0555, false, Owner::kTheUser, 0, kDenied, 0},
    {"NewOutputInWritableFolder", 0755, false, Owner::kTheUser, 0, "converted", 0644},
};

std::string WithOutput(std::string text, const std::string& path) {
  if (auto at = text.find("{out}"); at != std::string::npos) text.replace(at, 5, path);
  return text;
}

// Drops every privilege for good: the rest of the process is the unprivileged user's.
bool BecomeUser() {
  return setgroups(0, nullptr) == 0 && setresgid(kUserGroup, kUserGroup, kUserGroup) == 0 &&
         setresuid(kUser, kUser, kUser) == 0;
}

std::string WriteAsUser(const std::string& path, Temporary temporary) {
  if (!BecomeUser()) return "cannot become the unprivileged user";
  umask(022);
  OutputFile file(path, temporary);
  file.Write("new", 3);
  const Status committed = file.Commit();
  return committed.ok() ? "converted" : committed.reason();
}

class PermissionTest : public testing::TestWithParam<std::tuple<PermissionCase, Temporary>> {};

TEST_P(PermissionTest, ReplacesOnlyWhatTheUserMayWriteAndKeepsItsMode) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user takes root";
  const auto& [c, temporary] = GetParam();
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  const std::string folder = dir / "out";
  const std::string path = folder + "/x.png";
  fs::create_directory(folder);
  ASSERT_EQ(chown(folder.c_str(), kUser, kUserGroup), 0);
  if (c.earlier) {
    WriteFile(path, kEarlier);
    const uid_t owner = c.earlier_owner == Owner::kTheUser ? kUser : 0;
    ASSERT_EQ(chown(path.c_str(), owner, owner == 0 ? 0 : kUserGroup), 0);
    ASSERT_EQ(chmod(path.c_str(), c.earlier_mode), 0);
  }
  ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);

  const ChildOutcome child = RunInChild([&, temporary = temporary] { return WriteAsUser(path, temporary); });
  ASSERT_TRUE(child.exited) << "signal " << child.signal;
  EXPECT_EQ(child.report, WithOutput(c.outcome, path));
  const bool converted = std::string(c.outcome) == "converted";
  EXPECT_EQ(ListFolder(folder), c.earlier || converted ? std::vector<std::string>{"x.png"}
                                                       : std::vector<std::string>{});
  if (!c.earlier && !converted) return;
  const std::vector<std::uint8_t> written = {'n', 'e', 'w'};
  EXPECT_EQ(ReadFile(path), converted ? written : kEarlier);
  EXPECT_EQ(Permissions(path), c.mode_after);
}

INSTANTIATE_TEST_SUITE_P(Cases, PermissionTest,
                         testing::Combine(testing::ValuesIn(kPermissionCases), testing::ValuesIn(kTemporaries)),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) +
                                  (std::get<1>(test.param) == Temporary::kNameless ? "_Nameless" : "_Named");
                         });

}  // namespace
