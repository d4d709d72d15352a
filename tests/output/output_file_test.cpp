// The output file appears whole or not at all: it replaces an earlier file only when
// committed and only where the user may write it, keeps that file's permissions, leaves
// no temporary file behind even when the process is ended by a signal, and stays in the
// folder it was opened in. Each case runs with a nameless temporary file and with the
// named one that file systems without nameless files get, their refusal made in the test.
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/imaging_service.h"
#include "output/output_file.h"
#include "tests/support/child_process.h"
#include "tests/support/process_figures.h"
#include "tests/support/syscall_stop.h"
#include "tests/output/nameless_files_refused.h"
#include "tests/support/emulation.h"
#include "tests/support/skips.h"
#include "tests/support/test_support.h"

namespace {

using namespace test_support;
namespace fs = std::filesystem;

// How outputs are held until their commit: nameless, where the file system has such
// files, or under a hidden name, where it refuses them.
enum class Temporary { kNameless, kNamed };

void PrintTo(Temporary temporary, std::ostream* out) {
  *out << (temporary == Temporary::kNameless ? "nameless" : "named");
}

// While it lives, outputs are held as `temporary` says.
class TemporariesMade {
 public:
  explicit TemporariesMade(Temporary temporary) {
    if (temporary == Temporary::kNamed) refused_.emplace();
  }

 private:
  std::optional<NamelessFilesRefused> refused_;
};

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

class OutputFileTest : public testing::TestWithParam<Temporary> {
 protected:
  const TemporariesMade made_{GetParam()};
};

TEST_P(OutputFileTest, CommitReplacesEarlierFileWithEveryByteWritten) {
  TempDir dir;
  const std::string path = dir / "out.bin";
  WriteFile(path, kEarlier);
  OutputFile file(path);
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
    OutputFile file(path);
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
    OutputFile file(path);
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
  OutputFile file(dir / "out/x.png");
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
  OutputFile file(path);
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
    const ChildOutcome child = RunInChild([&] {
      // As a program started from a desktop would have them, whatever started the tests.
      for (const int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
      OutputFile file(path);
      WritePieces(file, kPieces);
      raise(signal_number);
      return std::string("not ended by the signal");
    });
    EXPECT_EQ(child.signal, signal_number) << child.report;
    EXPECT_EQ(ReadFile(path), kEarlier);
    const bool leaves_one = signal_number == SIGKILL && GetParam() == Temporary::kNamed;
    EXPECT_EQ(ListFolder(dir.path()).size(), leaves_one ? 2u : 1u);

    OutputFile next(path);
    next.Write("x", 1);
    ASSERT_TRUE(next.Commit().ok());
    EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"out.bin"});
  }
}

// Memory for the file's buffer is taken before the file is made: where it cannot be had,
// nothing is left in the folder.
TEST_P(OutputFileTest, NoMemoryForItsBufferLeavesNothing) {
  SKIP_UNLESS_HELD(Needs::kAddressSpaceLimit);
  TempDir dir;
  const ChildOutcome child = RunInChild([&] {
    const std::string path = dir / "out.bin";
    std::vector<void*> held;
    held.reserve(1 << 16);
    const rlim_t limit = AddressSpaceInUse();
    const rlimit lowered{limit, limit};
    setrlimit(RLIMIT_AS, &lowered);
    // No room left for a block of 64 KiB, also none that earlier tests freed in this process.
    while (void* block = std::malloc(64 << 10)) held.push_back(block);
    try {
      OutputFile file(path);
      return std::string("made with no memory for its buffer");
    } catch (const std::bad_alloc&) {
      return std::string("out of memory");
    }
  });
  EXPECT_EQ(child.report, "out of memory");
  EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{});
}

// Outputs open at once on several threads are all removed when a signal ends the process
// on yet another thread; those committed meanwhile, on other threads than the ones that
// made them, stay.
TEST_P(OutputFileTest, EndedBySignalWithManyOpenOnThreadsLeavesOnlyTheCommittedFiles) {
  constexpr int kFiles = 40;
  constexpr int kMakers = 4;
  TempDir dir;
  const auto name = [](int i) { return "out" + std::to_string(100 + i); };
  const ChildOutcome child = RunInChild([&] {
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
    std::vector<std::unique_ptr<OutputFile>> files(kFiles);
    {
      std::vector<std::jthread> makers;
      for (int t = 0; t < kMakers; ++t)
        makers.emplace_back([&, t] {
          for (int i = t; i < kFiles; i += kMakers) {
            files[i] = std::make_unique<OutputFile>(dir / name(i));
            WritePieces(*files[i], {1000});
          }
        });
    }
    std::jthread([&] {
      for (int i = 0; i < kFiles; i += 2) {
        files[i]->Commit();
        files[i].reset();
      }
    }).join();
    std::jthread([] { raise(SIGTERM); }).join();
    return std::string("not ended by the signal");
  });
  EXPECT_EQ(child.signal, SIGTERM) << child.report;
  std::vector<std::string> committed;
  for (int i = 0; i < kFiles; i += 2) committed.push_back(name(i));
  EXPECT_EQ(ListFolder(dir.path()), committed);
}

// The signal guard has room for 1,024 outputs open at once; each output frees its place
// when committed or discarded. After many more than that, opened and closed in turn (half
// committed, half discarded), the next one open is still removed by a signal. That one is
// named whatever the row, since a nameless temporary leaves nothing to remove.
TEST_P(OutputFileTest, EndedBySignalAfterThousandsOfOutputsInTurnLeavesNoTemporaryFileBehind) {
  constexpr int kInTurn = 2500;
  TempDir dir;
  const ChildOutcome child = RunInChild([&] {
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
    for (int i = 0; i < kInTurn; ++i) {
      OutputFile file(dir / "out.bin");
      WritePieces(file, {10});
      if (i % 2 == 0 && !file.Commit().ok()) return "output " + std::to_string(i) + " not committed";
    }
    const NamelessFilesRefused refused;
    OutputFile last(dir / "last.bin");
    WritePieces(last, {10});
    if (!last.Finish()) return std::string("the last output not written");
    raise(SIGTERM);
    return std::string("not ended by the signal");
  });
  EXPECT_EQ(child.signal, SIGTERM) << child.report;
  EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"out.bin"});
}

volatile sig_atomic_t signals_handled = 0;
void CountSignal(int) { signals_handled = signals_handled + 1; }

// A signal that the program ignores, or handles itself, before an output is opened stays
// so: it neither ends the conversion nor loses its handler.
TEST_P(OutputFileTest, SignalsIgnoredOrHandledBeforeStaySo) {
  using Handler = void (*)(int);
  for (const Handler handler : {SIG_IGN, CountSignal}) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(strsignal(signal_number)) + (handler == SIG_IGN ? ", ignored" : ", handled"));
      TempDir dir;
      const std::string path = dir / "out.bin";
      const ChildOutcome child = RunInChild([&] {
        signal(signal_number, handler);
        OutputFile file(path);
        WritePieces(file, kPieces);
        raise(signal_number);
        const Status committed = file.Commit();
        struct sigaction after {};
        sigaction(signal_number, nullptr, &after);
        if (after.sa_handler != handler) return std::string("the handler was replaced");
        if (signals_handled != (handler == SIG_IGN ? 0 : 1)) return std::string("the handler was not called");
        return committed.ok() ? std::string("converted") : committed.reason();
      });
      EXPECT_TRUE(child.exited) << "ended by signal " << child.signal;
      EXPECT_EQ(child.report, "converted");
      EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"out.bin"});
    }
  }
}

// The folder becomes the unprivileged user's, as their own folders are.
void GiveToUser(const std::string& folder) { ASSERT_EQ(chown(folder.c_str(), kUser, kUserGroup), 0); }

// Two processes of one user that write one output over and over: every commit succeeds,
// and the output, read after each, is always a whole file.
TEST_P(OutputFileTest, TwoProcessesWritingOneOutputPublishOnlyWholeFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user takes root";
  constexpr int kRounds = 1000;
  TempDir dir;
  GiveToUser(dir.path());
  const std::string path = dir / "out.png";
  // Larger than the file's buffer, so that each is written in several steps.
  const std::vector<std::size_t> pieces(20, 16 << 10);
  const auto writer = [&] {
    if (!BecomeUser()) return std::string("cannot become the unprivileged user");
    int failed = 0;
    int partial = 0;
    std::string why;
    for (int round = 0; round < kRounds; ++round) {
      OutputFile file(path);
      const std::vector<std::uint8_t> whole = WritePieces(file, pieces);
      const Status committed = file.Commit();
      if (!committed.ok()) ++failed, why = " (" + committed.reason() + ")";
      if (ReadFile(path) != whole) ++partial;
    }
    return "failed commits: " + std::to_string(failed) + why + ", partial files: " + std::to_string(partial);
  };
  ChildProcess first(writer);
  ChildProcess second(writer);
  EXPECT_EQ(first.Wait().report, "failed commits: 0, partial files: 0");
  EXPECT_EQ(second.Wait().report, "failed commits: 0, partial files: 0");
  EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"out.png"});
}

// A conversion removes what a killed one left in the output's folder, but not the
// temporary file of a live conversion of the same output, which then commits as usual.
// Only a named temporary file lives under a name while it is written. The live one is
// looked at once it is locked, which is when its conversion says it has made it: a file
// of that pattern that no one holds yet is taken for a leftover, and its conversion makes
// another under a fresh name.
TEST(OutputFileLeftoversTest, RemovedButNotThoseOfLiveConversions) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user takes root";
  TempDir dir;
  GiveToUser(dir.path());
  const std::string path = dir / "out.png";
  const std::string go = dir / "go";
  int made[2];
  ASSERT_EQ(pipe2(made, O_CLOEXEC), 0);
  ChildProcess live([&] {
    close(made[0]);
    if (!BecomeUser()) return std::string("cannot become the unprivileged user");
    const NamelessFilesRefused refused;
    OutputFile file(path);
    file.Write("live", 4);
    if (write(made[1], "m", 1) != 1) return std::string("cannot say the temporary file is made");
    close(made[1]);
    while (!Exists(go)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const Status committed = file.Commit();
    return committed.ok() ? std::string("converted") : committed.reason();
  });
  close(made[1]);
  char told = 0;
  const bool is_made = read(made[0], &told, 1) == 1;
  close(made[0]);
  ASSERT_TRUE(is_made) << "the live conversion ended before it made its temporary file: " << live.Wait().report;
  const std::vector<std::string> live_temporary = ListFolder(dir.path());
  ASSERT_EQ(live_temporary.size(), 1u) << "the live conversion made no temporary file";
  const std::string leftover = ".qev-0123456789abcdef.tmp";
  WriteFile(dir / leftover, kEarlier);

  {
    OutputFile next(path);
    next.Write("next", 4);
    ASSERT_TRUE(next.Commit().ok());
  }
  EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{live_temporary[0], "out.png"}));
  WriteFile(go, {});
  EXPECT_EQ(live.Wait().report, "converted");
  EXPECT_EQ(ReadFile(path), (std::vector<std::uint8_t>{'l', 'i', 'v', 'e'}));
  EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"go", "out.png"}));
}

// glibc's renameat enters the one or, where the architecture lacks it, the other.
const std::vector<long> kRenames = {
#ifdef SYS_renameat
    SYS_renameat,
#endif
    SYS_renameat2};

// Another conversion into the same folder removes leftovers just as this one's commit has
// closed the file it wrote and is about to give it its name: the file is still held, so
// it is not taken for a leftover, and the output appears whole. The committing process is
// stopped there, as it enters the rename, by the test tracing it.
TEST_P(OutputFileTest, RemovalOfLeftoversBetweenTheCloseAndTheRenameFindsTheFileHeld) {
  TempDir dir;
  const std::string path = dir / "out.png";
  ChildProcess committing([&] {
    OutputFile file(path);
    WritePieces(file, kPieces);
    if (const std::string refused = AwaitTracer(); !refused.empty()) return "cannot be traced: " + refused;
    const Status committed = file.Commit();
    return committed.ok() ? std::string("converted") : committed.reason();
  });
  if (!RunUntilEntering(committing.pid(), kRenames)) {
    const std::string report = committing.Wait().report;
    if (report.starts_with("cannot be traced"))
      GTEST_SKIP() << (UnderUserModeEmulation() ? "under user-mode emulation, which has no ptrace: " : "") << report;
    FAIL() << "the conversion did not come to its rename: " << report;
  }
  const std::vector<std::string> temporary = ListFolder(dir.path());
  ASSERT_EQ(temporary.size(), 1u) << "the conversion's file has no hidden name";

  const ChildOutcome other = RunInChild([&] {
    OutputFile file(dir / "other.png");
    file.Write("other", 5);
    const Status committed = file.Commit();
    return committed.ok() ? std::string("converted") : committed.reason();
  });
  EXPECT_EQ(other.report, "converted");
  EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{temporary[0], "other.png"}));
  LetGo(committing.pid());
  EXPECT_EQ(committing.Wait().report, "converted");
  EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"other.png", "out.png"}));
  TempDir elsewhere;
  OutputFile reference(elsewhere / "reference");
  EXPECT_TRUE(ReadFile(path) == WritePieces(reference, kPieces));
}

// A hidden name that anyone could derive from the output's name.
std::string DerivedName(const std::string& name) {
  std::uint64_t hash = 14695981039346656037u;  // FNV-1a
  for (const unsigned char c : name) hash = (hash ^ c) * 1099511628211u;
  char text[32];
  std::snprintf(text, sizeof text, ".qev-%016llx.tmp", static_cast<unsigned long long>(hash));
  return text;
}

// In a folder that every user may write, as the system's temporary folder, another user's
// files of the temporary files' pattern, one of them under a name derived from the
// output's, neither block the conversion nor are removed by it.
TEST_P(OutputFileTest, AnotherUsersFilesInASharedFolderNeitherBlockNorAreRemoved) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as other users takes root";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
  const std::string path = dir / "x.webp.png";
  const std::vector<std::string> planted = {DerivedName("x.webp.png"), ".qev-0000000000000000.tmp",
                                            ".qev-ffffffffffffffff.tmp"};
  const ChildOutcome other = RunInChild([&] {
    if (!BecomeUser(kOtherUser, kOtherUserGroup)) return std::string("cannot become the other user");
    umask(022);
    for (const std::string& name : planted) WriteFile(dir / name, kEarlier);
    return std::string("planted");
  });
  ASSERT_EQ(other.report, "planted");

  const ChildOutcome user = RunInChild([&] {
    if (!BecomeUser()) return std::string("cannot become the unprivileged user");
    OutputFile file(path);
    file.Write("new", 3);
    const Status committed = file.Commit();
    return committed.ok() ? std::string("converted") : committed.reason();
  });
  EXPECT_EQ(user.report, "converted");
  EXPECT_EQ(ReadFile(path), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
  for (const std::string& name : planted) EXPECT_EQ(ReadFile(dir / name), kEarlier) << name;
}

// Without /proc, as in a minimal container or a chroot, the output is still written: under
// a hidden name, where a nameless file could never be given its own.
TEST_P(OutputFileTest, WithoutProcTheOutputIsStillWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "unmounting /proc takes root";
  TempDir dir;
  GiveToUser(dir.path());
  const std::string path = dir / "out.bin";
  std::vector<std::uint8_t> written;
  const ChildOutcome child = RunInChild([&] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("no mount namespace of its own");
    umount2("/proc", MNT_DETACH);
    if (access("/proc/self/fd", F_OK) == 0) return std::string("/proc is still there");
    if (!BecomeUser()) return std::string("cannot become the unprivileged user");
    OutputFile file(path);
    WritePieces(file, kPieces);
    const Status committed = file.Commit();
    return committed.ok() ? std::string("converted") : committed.reason();
  });
  if (child.report == "no mount namespace of its own") GTEST_SKIP() << child.report;
  EXPECT_EQ(child.report, "converted");
  EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"out.bin"});
  OutputFile reference(dir / "reference");
  EXPECT_TRUE(ReadFile(path) == WritePieces(reference, kPieces));
}

// Past the file-size limit (ulimit -f), a write fails like any other: the reason is told,
// the earlier file stays and no temporary file is left, where the signal that the limit
// raises would end the program.
TEST_P(OutputFileTest, FileSizeLimitIsReportedAsAWriteFailure) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user takes root";
  TempDir dir;
  GiveToUser(dir.path());
  const std::string path = dir / "out.bin";
  WriteFile(path, kEarlier);
  ASSERT_EQ(chown(path.c_str(), kUser, kUserGroup), 0);
  const ChildOutcome child = RunInChild([&] {
    // As a program started from a desktop has it, then as the program's start-up leaves it.
    signal(SIGXFSZ, SIG_DFL);
    GdiplusStartup();
    if (!BecomeUser()) return std::string("cannot become the unprivileged user");
    const rlimit lowered{100000, 100000};
    setrlimit(RLIMIT_FSIZE, &lowered);
    OutputFile file(path);
    WritePieces(file, kPieces);
    return file.Commit().reason();
  });
  ASSERT_TRUE(child.exited) << "ended by signal " << child.signal;
  EXPECT_EQ(child.report, "cannot write \"" + path + "\": File too large");
  EXPECT_EQ(ReadFile(path), kEarlier);
  EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"out.bin"});
}

// A process that may give files away keeps the replaced file's owner and group.
TEST_P(OutputFileTest, PrivilegedReplacementKeepsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user takes root";
  TempDir dir;
  const std::string path = dir / "out.bin";
  WriteFile(path, kEarlier);
  ASSERT_EQ(chown(path.c_str(), kUser, kUserGroup), 0);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  OutputFile file(path);
  file.Write("x", 1);
  ASSERT_TRUE(file.Commit().ok());
  const struct stat after = Info(path);
  EXPECT_EQ(after.st_uid, kUser);
  EXPECT_EQ(after.st_gid, kUserGroup);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
}

// A close that fails (on NFS or FUSE the first to say that the data did not fit) fails
// the commit: the earlier file stays, and no temporary file is left.
TEST_P(OutputFileTest, CloseThatFailsFailsTheCommitAndKeepsTheEarlierFile) {
  TempDir dir;
  const std::string path = dir / "out.bin";
  WriteFile(path, kEarlier);
  const ChildOutcome child = RunInChild([&] {
    OutputFile file(path);
    WritePieces(file, kPieces);
    // From here every close fails with EIO; the report goes back by write alone.
    sock_filter failing_close[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(failing_close)), failing_close};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      return std::string("no seccomp filter");
    return file.Commit().ok() ? std::string("committed") : std::string("failed");
  });
  if (child.report == "no seccomp filter") GTEST_SKIP() << "a seccomp filter cannot be set here";
  EXPECT_EQ(child.report, "failed");
  EXPECT_EQ(ReadFile(path), kEarlier);
  EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"out.bin"});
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

std::string WriteAsUser(const std::string& path) {
  if (!BecomeUser()) return "cannot become the unprivileged user";
  umask(022);
  OutputFile file(path);
  file.Write("new", 3);
  const Status committed = file.Commit();
  return committed.ok() ? "converted" : committed.reason();
}

class PermissionTest : public testing::TestWithParam<std::tuple<PermissionCase, Temporary>> {
 protected:
  const TemporariesMade made_{std::get<1>(GetParam())};
};

TEST_P(PermissionTest, ReplacesOnlyWhatTheUserMayWriteAndKeepsItsMode) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user takes root";
  const PermissionCase& c = std::get<0>(GetParam());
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

  const ChildOutcome child = RunInChild([&] { return WriteAsUser(path); });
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
