// When the batch's outputs are synced, a file system that cannot write them back is
// named, with the system's reason, and one that can is not.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output/output_file.h"
#include "output/output_sync.h"
#include "tests/support/scratch_mounts.h"
#include "tests/support/test_support.h"

namespace {

using namespace test_support;

// Noise, so that the file system cannot store it in less room.
std::vector<std::uint8_t> Noise(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::mt19937 random(5);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

Status WriteOutput(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  OutputFile file(path);
  file.Write(bytes.data(), bytes.size());
  return file.Commit();
}

TEST(OutputSyncTest, FinishNamesTheFileSystemThatCouldNotWriteBack) {
  TempDir dir;
  const std::string full = dir / "full";
  const FailingDisk disk(full);
  if (!disk.ready()) GTEST_SKIP() << disk.why();

  OutputSync sync;
  // More than the disk's backing can hold, so that writing it back fails.
  ASSERT_TRUE(WriteOutput(full + "/big.png", Noise(std::size_t{24} << 20)).ok());
  ASSERT_TRUE(WriteOutput(dir / "small.png", Noise(1000)).ok());
  const std::vector<std::string> failures = sync.Finish();
  ASSERT_EQ(failures.size(), 1u);
  // The kernel tells the lost writes as either.
  const std::string head = "The files written to the file system of \"" + full + "\" may not be on the disk: ";
  EXPECT_TRUE(failures[0] == head + "Input/output error" || failures[0] == head + "No space left on device")
      << failures[0];
  EXPECT_TRUE(sync.Finish().empty()) << "each file system is synced once";
}

TEST(OutputSyncTest, FinishSaysNothingWhenEveryOutputIsOnTheDisk) {
  TempDir dir;
  OutputSync sync;
  ASSERT_TRUE(WriteOutput(dir / "a.png", Noise(1000)).ok());
  ASSERT_TRUE(WriteOutput(dir / "b.png", Noise(1000)).ok());
  EXPECT_TRUE(sync.Finish().empty());
}

}  // namespace
