// An image too large for the memory at hand, in the middle of a batch: "Out of memory"
// ends the batch at that file, the files before it keep their outputs, nothing is
// written for it or after it, and the process goes on.
#include <sys/resource.h>
#include <unistd.h>

#include <QListWidget>
#include <string>

#include <gtest/gtest.h>

#include "app/batch.h"
#include "batch/batch_pipeline.h"
#include "filelist/file_list.h"
#include "platform/available_cores.h"
#include "tests/support/child_process.h"
#include "tests/support/crafted_webp.h"
#include "tests/support/process_figures.h"
#include "tests/support/skips.h"
#include "tests/support/test_support.h"

namespace {

using namespace test_support;

TEST(OutOfMemoryBatch, EndsAtTheLargeImageAndWritesNothingForIt) {
  SKIP_UNLESS_HELD(Needs::kAddressSpaceLimit);
  TempDir dir;
  constexpr std::uint8_t kColour[4] = {10, 20, 30, 255};
  WriteFile(dir / "1.webp", EncodeWebP(Pattern(40, 30, false), false));
  WriteFile(dir / "2.webp", FlatLosslessWebP(16383, 16383, kColour));
  WriteFile(dir / "3.webp", EncodeWebP(Pattern(40, 30, false), false));
  QListWidget list;
  for (const char* name : {"1.webp", "2.webp", "3.webp"}) AppendFile(QByteArray::fromStdString(dir / name), list);

  const ChildOutcome child = RunInChild([&] {
    const rlim_t limit = AddressSpaceInUse() + (rlim_t{512} << 20);
    const rlimit lowered{limit, limit};
    setrlimit(RLIMIT_AS, &lowered);
    WorkerPool pool(AvailableCores());  // its stacks within the limit
    std::string report = "no error";
    try {
      BatchOutcome outcome;
      ConvertFileList(list, {".jpg", tfJPEG}, pool, outcome);
    } catch (const Exception& error) {
      report = error.what();
    }
    return report + ", row " + std::to_string(list.currentRow()) + " selected";
  });

  ASSERT_TRUE(child.exited) << "signal " << child.signal;
  EXPECT_EQ(child.report, "Out of memory, row 1 selected");
  EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"1.webp", "1.webp.jpg", "2.webp", "3.webp"}));
}

}  // namespace

namespace {

// Four images, each of which fits in the memory at hand while no two fit together: every
// file that runs short among the others is tried again alone, and all four convert.
TEST(OutOfMemoryBatch, AFileShortOfMemoryAmongOthersIsTriedAgainAlone) {
  SKIP_UNLESS_HELD(Needs::kAddressSpaceLimit);
  TempDir dir;
  constexpr std::uint8_t kColour[4] = {200, 100, 50, 255};
  std::vector<BatchFile> files;
  for (const char* name : {"1.webp", "2.webp", "3.webp", "4.webp"}) {
    WriteFile(dir / name, FlatLosslessWebP(3000, 3000, kColour));
    files.push_back({dir / name, dir / name + ".bmp"});
  }
  const std::vector<BatchFile> warm_up = {{files[0].input, dir / "warm.bmp"}, {files[1].input, dir / "warm2.bmp"}};

  const ChildOutcome child = RunInChild([&] {
    // The workers and their allocator arenas exist before the limit is taken.
    WorkerPool pool(AvailableCores());
    ConvertBatch(pool, warm_up, tfBMP);
    const std::uint64_t one_file = 4 * std::uint64_t{3000 * 3000} * 2;  // output and libwebp's copy
    const rlim_t limit = AddressSpaceInUse() + one_file * 3 / 2;
    const rlimit lowered{limit, limit};
    setrlimit(RLIMIT_AS, &lowered);
    const BatchResult result = ConvertBatch(pool, files, tfBMP);
    return std::to_string(result.converted) + " converted" + (result.error ? ", an error" : "");
  });

  ASSERT_TRUE(child.exited) << "signal " << child.signal;
  EXPECT_EQ(child.report, "4 converted");
  for (const BatchFile& file : files) EXPECT_EQ(DetectFormat(file.output), "bmp") << file.output;
}

}  // namespace

namespace {

// Under a cap on the user's threads that another program of the user fills, the window
// cannot have a thread for its batch, nor the pool any worker: the batch converts on the
// window's own thread rather than not at all.
TEST(ThreadCapBatch, WithNoThreadToBeHadTheWindowsThreadConverts) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user takes root; the cap does not bind root";
  SKIP_UNLESS_HELD(Needs::kOwnMemoryAndThreads);
  const uid_t capped_user = UserOfThisProcess();
  TempDir dir;
  ASSERT_EQ(chown(dir.path().c_str(), capped_user, capped_user), 0);
  QListWidget list;
  for (const char* name : {"1.webp", "2.webp"}) {
    WriteFile(dir / name, EncodeWebP(Pattern(40, 30, false), false));
    AppendFile(QByteArray::fromStdString(dir / name), list);
  }

  const ChildOutcome child = RunInChild([&] {
    if (!BecomeUser(capped_user, capped_user)) return std::string("cannot become the capped user");
    const rlimit cap{2, 2};  // this process and the other
    if (setrlimit(RLIMIT_NPROC, &cap) != 0) return std::string("cannot set the cap");
    SlotTaker taker;
    if (!taker.TakeAll()) return std::string("the other process did not start");
    WorkerPool pool(AvailableCores());  // of no thread, as none can be started
    BatchOutcome outcome;
    try {
      ConvertFileList(list, {".png", tfPNG}, pool, outcome);
    } catch (const Exception& error) {
      return std::string(error.what());
    }
    return std::to_string(outcome.converted) + " converted";
  });

  ASSERT_TRUE(child.exited) << "signal " << child.signal;
  EXPECT_EQ(child.report, "2 converted");
  EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"1.webp", "1.webp.png", "2.webp", "2.webp.png"}));
}

}  // namespace
