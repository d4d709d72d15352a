// A thousand files in one batch, through the window's own list: every file converted,
// no memory kept per file, no descriptor left open.
#include <malloc.h>

#include <QListWidget>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "app/batch.h"
#include "filelist/file_list.h"
#include "platform/available_cores.h"
#include "tests/support/process_figures.h"
#include "tests/support/conversion_targets.h"
#include "tests/support/skips.h"
#include "tests/support/test_support.h"

namespace {

using namespace test_support;

constexpr int kFiles = 1000;

class LongBatchTest : public testing::TestWithParam<Target> {};

TEST_P(LongBatchTest, ConvertsEveryFileKeepingNeitherMemoryNorDescriptors) {
  SKIP_UNLESS_HELD(Needs::kOwnMemoryAndThreads);
  const Target& target = GetParam();
  const BatchTarget batch{target.extension, target.format};
  TempDir dir;
  const auto webp = EncodeWebP(Pattern(64, 48, true), false);
  QListWidget list;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = dir / ("photo " + std::to_string(i) + ".webp");
    WriteFile(path, webp);
    AppendFile(QByteArray::fromStdString(path), list);
  }
  const int descriptors = OpenDescriptorCount();

  // Large blocks mapped and unmapped each time, whichever worker's arena frees them:
  // otherwise glibc keeps a freed one of a few hundred KiB in that arena, which says
  // nothing of what a conversion keeps.
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  WorkerPool pool(AvailableCores());
  // The first batches warm the allocator, the libraries and the stack of each worker,
  // whichever files it happens to take; the next must add nothing.
  BatchOutcome outcome;
  // The workers share one allocator arena, where the order in which they free leaves
  // free pages between live blocks; they are given back before each reading, so that
  // what is counted is what the conversions keep.
  ConvertFileList(list, batch, pool, outcome);
  ConvertFileList(list, batch, pool, outcome);
  malloc_trim(0);
  const long warm_kib = ResidentKiB();
  ConvertFileList(list, batch, pool, outcome);
  ASSERT_TRUE(outcome.skipped.empty());
  malloc_trim(0);
  const long growth_kib = ResidentKiB() - warm_kib;

  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  for (int i = 0; i < kFiles; ++i) {
    const std::string output = list.item(i)->text().toStdString() + target.extension;
    ASSERT_EQ(DetectFormat(output), target.reader_format) << output;
  }
  EXPECT_EQ(ListFolder(dir.path()).size(), std::size_t{2} * kFiles);
  std::printf("%d files: resident memory grew by %ld KiB over the third batch (%.3f KiB a file)\n", kFiles,
              growth_kib, static_cast<double>(growth_kib) / kFiles);
  if (!UnderAddressSanitizer()) {  // whose leak checker watches for this instead
    EXPECT_LT(growth_kib, 256) << "memory kept by each conversion";
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, LongBatchTest, testing::ValuesIn(kTargets),
                         [](const auto& param) { return TargetName(param.param); });

}  // namespace
