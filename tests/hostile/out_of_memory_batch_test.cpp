// An image too large for the memory at hand, in the middle of a batch: "Out of memory"
// ends the batch at that file, the files before it keep their outputs, nothing is
// written for it or after it, and the process goes on.
#include <sys/resource.h>

#include <QListWidget>
#include <string>

#include <gtest/gtest.h>

#include "filelist/batch.h"
#include "filelist/file_list.h"
#include "tests/hostile/child_process.h"
#include "tests/hostile/crafted_webp.h"
#include "tests/hostile/process_figures.h"
#include "tests/support/test_support.h"

namespace {

using namespace test_support;

TEST(OutOfMemoryBatch, EndsAtTheLargeImageAndWritesNothingForIt) {
  if (UnderAddressSanitizer()) GTEST_SKIP() << "address-space limits mean nothing under AddressSanitizer";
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
    std::string outcome = "no error";
    try {
      BatchOutcome outcome;
      ConvertFileList(list, {".jpg", tfJPEG}, outcome);
    } catch (const Exception& error) {
      outcome = error.what();
    }
    return outcome + ", row " + std::to_string(list.currentRow()) + " selected";
  });

  ASSERT_TRUE(child.exited) << "signal " << child.signal;
  EXPECT_EQ(child.report, "Out of memory, row 1 selected");
  EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"1.webp", "1.webp.jpg", "2.webp", "3.webp"}));
}

}  // namespace
