// The output file appears whole or not at all: it replaces an earlier file only when
// committed, leaves no temporary file behind, and is created as the umask allows.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/imaging/output_file.h"
#include "tests/support/test_support.h"

namespace {

using namespace test_support;

const std::vector<std::uint8_t> kEarlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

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

mode_t Permissions(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Pieces that fill the buffer exactly, overflow it by a little, and exceed its size.
const std::vector<std::size_t> kPieces = {1, (1 << 18) - 1, 5, 300000, 3, 1 << 18, 2};

TEST(OutputFileTest, CommitReplacesEarlierFileWithEveryByteWritten) {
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

TEST(OutputFileTest, AbandonedFileLeavesEarlierFileAndNoTemporaryFile) {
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

TEST(OutputFileTest, NewFileHasThePermissionsTheUmaskAllows) {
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

}  // namespace
