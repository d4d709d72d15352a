// The batch's pipeline, without the window: every case runs with one file in flight and
// with four, and each run must give what the case writes down (the outputs, the image
// each holds, the items passed over and why, the error and where), so that the two give
// the same files, byte for byte, and say the same.
#include "batch/batch_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>

#include "batch/batch_steps.h"
#include "tests/support/conversion_targets.h"
#include "tests/support/decoded_match.h"
#include "tests/support/test_support.h"

namespace {

using namespace test_support;

enum Kind {
  kGood,
  kBig,
  kUndecodable,
  kMissing,
  kWebPNamedLikeOutput,  // what an earlier item overwrites: a WebP image, while it still is one
  kLink,                 // a symbolic link to `target`, which need not exist yet
  kWebPAside,            // a WebP image in the folder, not listed
};

// One file in the case's folder, listed unless it lies aside; "link/" names reach the
// folder through a link to it. Its output is `output`, or its name and the extension.
struct Entry {
  Kind kind;
  std::string name;
  std::string output = {};
  std::string target = {};  // of a link
};

struct PipelineCase {
  const char* name;
  std::vector<Entry> files;
  TargetFormat format;
  std::size_t converted;
  std::vector<std::pair<std::size_t, std::string>> passed_over;  // item, reason ("DIR" the folder)
  int stopped_at;                                                  // -1: no error
  std::string error;                                               // its text
  std::vector<std::string> folder;  // what the case's folder holds afterwards
  // Each output in the folder and the file, by name, whose image it holds.
  std::vector<std::pair<std::string, std::string>> made_from;
  // The budget, in units of the memory that the first kBig file needs (< 0: the default
  // budget), and the most files that may then convert at once (0: unchecked).
  double budget = -1;
  std::size_t most_converting = 0;
};

void PrintTo(const PipelineCase& test, std::ostream* out) { *out << test.name; }

const Target& TargetOf(TargetFormat format) {
  for (const Target& target : kTargets)
    if (target.format == format) return target;
  return kTargets[0];
}

std::string OutputName(const Entry& entry, TargetFormat format) {
  return entry.output.empty() ? entry.name + TargetOf(format).extension : entry.output;
}

// The WebP images made, by name.
std::map<std::string, std::vector<std::uint8_t>> MakeInputs(const TempDir& dir, const PipelineCase& test) {
  std::filesystem::create_symlink(dir.path(), dir / "link");
  std::map<std::string, std::vector<std::uint8_t>> made;
  int count = 0;
  for (const Entry& entry : test.files) {
    const std::string path = dir / entry.name;
    std::vector<std::uint8_t> webp;
    ++count;
    switch (entry.kind) {
      case kGood: webp = EncodeWebP(Pattern(40 + count, 30, count % 2 == 0), count % 3 == 0); break;
      case kBig: webp = EncodeWebP(Pattern(1500, 1100 + count, true), false); break;
      case kUndecodable: WriteFile(path, {'R', 'I', 'F', 'F', 1, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8'}); break;
      case kMissing: break;
      case kWebPNamedLikeOutput:
      case kWebPAside: webp = EncodeWebP(Pattern(20 + count, 20, false), true); break;
      case kLink: std::filesystem::create_symlink(entry.target, path); break;
    }
    if (webp.empty()) continue;
    WriteFile(path, webp);
    made[entry.name] = std::move(webp);
  }
  return made;
}

std::string ErrorText(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& thrown) {
    return thrown.what();
  } catch (...) {
    return "an unknown error";
  }
  return "";
}

std::string InFolder(std::string text, const std::string& dir) {
  for (std::size_t at; (at = text.find(dir)) != std::string::npos;) text.replace(at, dir.size(), "DIR");
  return text;
}

struct BatchRun {
  BatchResult result;
  std::string error;  // its text, the case's folder named "DIR"
  std::vector<std::pair<std::size_t, std::string>> passed_over;  // the same for the reasons
  std::vector<std::size_t> progress;
  std::map<std::string, std::vector<std::uint8_t>> files;  // the folder afterwards
  std::vector<std::string> mismatches;                     // outputs that do not hold their image
  std::uint64_t budget = 0;
};

BatchRun RunCase(const PipelineCase& test, std::size_t files_in_flight) {
  TempDir dir;
  const auto made = MakeInputs(dir, test);
  std::vector<BatchFile> files;
  for (const Entry& entry : test.files)
    if (entry.kind != kWebPAside) files.push_back({dir / entry.name, dir / OutputName(entry, test.format)});
  BatchRun run;
  BatchSettings settings = DefaultBatchSettings();
  settings.files_in_flight = files_in_flight;
  if (test.budget >= 0) {
    const auto big = std::find_if(test.files.begin(), test.files.end(), [](const Entry& e) { return e.kind == kBig; });
    const std::uint64_t one = ConversionMemory(ReadWebPInput(dir / big->name), test.format);
    settings.memory_budget = static_cast<std::uint64_t>(test.budget * static_cast<double>(one));
  }
  run.budget = settings.memory_budget;
  run.result = ConvertBatch(files, test.format, settings, [&](std::size_t next) { run.progress.push_back(next); });
  run.error = InFolder(ErrorText(run.result.error), dir.path());
  for (const auto& [item, status] : run.result.passed_over)
    run.passed_over.emplace_back(item, InFolder(status.reason(), dir.path()));
  for (const std::string& name : ListFolder(dir.path()))
    run.files[name] = name == "link" || std::filesystem::is_symlink(dir / name) ? std::vector<std::uint8_t>{}
                                                                                 : ReadFile(dir / name);
  for (const auto& [output, source] : test.made_from) {
    const auto webp = made.find(source);
    if (webp == made.end()) {
      run.mismatches.push_back(output + ": no image made for " + source);
      continue;
    }
    const std::string mismatch = DecodedMismatch(dir / output, TargetOf(test.format), DecodeWebP(webp->second));
    if (!mismatch.empty()) run.mismatches.push_back(output + " does not hold " + source + ": " + mismatch);
  }
  return run;
}

class PipelineTest : public testing::TestWithParam<PipelineCase> {};

TEST_P(PipelineTest, OneFileInFlightAndFourGiveWhatTheCaseSays) {
  const PipelineCase& test = GetParam();
  const BatchRun alone = RunCase(test, 1);
  const BatchRun together = RunCase(test, 4);
  for (const BatchRun* run : {&alone, &together}) {
    const std::size_t in_flight = run == &alone ? 1 : 4;
    SCOPED_TRACE(run == &alone ? "one in flight" : "four in flight");
    EXPECT_EQ(run->result.converted, test.converted);
    EXPECT_EQ(run->passed_over, test.passed_over);
    EXPECT_EQ(run->result.error != nullptr, test.stopped_at >= 0);
    if (test.stopped_at >= 0) {
      EXPECT_EQ(run->result.stopped_at, static_cast<std::size_t>(test.stopped_at));
    }
    EXPECT_EQ(run->error, test.error);
    std::vector<std::string> folder;
    for (const auto& [name, bytes] : run->files) folder.push_back(name);
    // Nothing else: no output past an error, no temporary left.
    EXPECT_EQ(folder, test.folder);
    EXPECT_TRUE(run->mismatches.empty()) << testing::PrintToString(run->mismatches);
    // The earliest item not yet done, in order, ending past the last item done.
    ASSERT_FALSE(run->progress.empty());
    EXPECT_TRUE(std::is_sorted(run->progress.begin(), run->progress.end()));
    std::size_t listed = 0;
    for (const Entry& entry : test.files) listed += entry.kind != kWebPAside;
    const std::size_t done = test.stopped_at >= 0 ? static_cast<std::size_t>(test.stopped_at) : listed;
    EXPECT_EQ(run->progress.back(), done);
    // Never more in flight than asked; within the budget, or alone.
    EXPECT_LE(run->result.most_in_flight, in_flight);
    EXPECT_LE(run->result.most_converting, in_flight);
    EXPECT_LE(run->result.most_memory_together, run->budget);
    if (test.most_converting > 0) {
      EXPECT_LE(run->result.most_converting, test.most_converting);
    }
  }
  EXPECT_TRUE(alone.files == together.files) << "the outputs differ between one file in flight and four";
}

const char* const kUndecodableReason = "not a WebP image that can be decoded";

std::vector<PipelineCase> Cases() {
  return {
      {"AllConverted",
       {{kGood, "a.webp"}, {kBig, "b.webp"}, {kGood, "c.webp"}, {kBig, "d.webp"}, {kGood, "e.webp"}, {kGood, "f.webp"}},
       tfPNG, 6, {}, -1, "",
       {"a.webp", "a.webp.png", "b.webp", "b.webp.png", "c.webp", "c.webp.png", "d.webp", "d.webp.png", "e.webp",
        "e.webp.png", "f.webp", "f.webp.png", "link"},
       {{"a.webp.png", "a.webp"}, {"b.webp.png", "b.webp"}, {"c.webp.png", "c.webp"}, {"d.webp.png", "d.webp"},
        {"e.webp.png", "e.webp"}, {"f.webp.png", "f.webp"}}},
      {"PassedOver",
       {{kBig, "a.webp"}, {kUndecodable, "b.webp"}, {kGood, "c.webp"}, {kUndecodable, "d.webp"}, {kGood, "e.webp"}},
       tfJPEG, 3, {{1, kUndecodableReason}, {3, kUndecodableReason}}, -1, "",
       {"a.webp", "a.webp.jpg", "b.webp", "c.webp", "c.webp.jpg", "d.webp", "e.webp", "e.webp.jpg", "link"},
       {{"a.webp.jpg", "a.webp"}, {"c.webp.jpg", "c.webp"}, {"e.webp.jpg", "e.webp"}}},
      {"AnErrorFirst",
       {{kMissing, "a.webp"}, {kBig, "b.webp"}, {kGood, "c.webp"}},
       tfBMP, 0, {}, 0, "Cannot open file \"DIR/a.webp\". No such file or directory",
       {"b.webp", "c.webp", "link"},
       {}},
      {"AnErrorInTheMiddle",
       {{kGood, "a.webp"}, {kUndecodable, "b.webp"}, {kMissing, "c.webp"}, {kBig, "d.webp"}, {kGood, "e.webp"},
        {kGood, "f.webp"}},
       tfPNG, 1, {{1, kUndecodableReason}}, 2, "Cannot open file \"DIR/c.webp\". No such file or directory",
       {"a.webp", "a.webp.png", "b.webp", "d.webp", "e.webp", "f.webp", "link"},
       {{"a.webp.png", "a.webp"}}},
      // The second item reads what the first writes: a PNG by then, which it passes over.
      {"ALaterItemReadsAnEarlierOutput",
       {{kBig, "a.webp"}, {kWebPNamedLikeOutput, "a.webp.png"}, {kGood, "c.webp"}},
       tfPNG, 2, {{1, kUndecodableReason}}, -1, "",
       {"a.webp", "a.webp.png", "c.webp", "c.webp.png", "link"},
       {{"a.webp.png", "a.webp"}, {"c.webp.png", "c.webp"}}},
      {"ALaterItemReadsAnEarlierOutputThroughAnotherName",
       {{kBig, "a.webp"}, {kWebPNamedLikeOutput, "link/a.webp.bmp"}, {kGood, "c.webp"}},
       tfBMP, 2, {{1, kUndecodableReason}}, -1, "",
       {"a.webp", "a.webp.bmp", "c.webp", "c.webp.bmp", "link"},
       {{"a.webp.bmp", "a.webp"}, {"c.webp.bmp", "c.webp"}}},
      // The same through a symbolic link to the output, which is not there yet: the link
      // is read once the output is, and is then a PNG.
      {"ALaterItemReadsAnEarlierOutputThroughASymbolicLink",
       {{kBig, "a.webp"}, {kLink, "s.webp", "", "a.webp.png"}, {kGood, "c.webp"}},
       tfPNG, 2, {{1, kUndecodableReason}}, -1, "",
       {"a.webp", "a.webp.png", "c.webp", "c.webp.png", "link", "s.webp"},
       {{"a.webp.png", "a.webp"}, {"c.webp.png", "c.webp"}}},
      // And through a link to the earlier file that the output replaces, a WebP image
      // until then.
      {"ALaterItemReadsAReplacedOutputThroughASymbolicLink",
       {{kWebPAside, "a.webp.jpg"}, {kBig, "a.webp"}, {kLink, "s.webp", "", "a.webp.jpg"}, {kGood, "c.webp"}},
       tfJPEG, 2, {{1, kUndecodableReason}}, -1, "",
       {"a.webp", "a.webp.jpg", "c.webp", "c.webp.jpg", "link", "s.webp"},
       {{"a.webp.jpg", "a.webp"}, {"c.webp.jpg", "c.webp"}}},
      // The first and the third are one file, the image made last through the link;
      // both write the same output, the later last.
      {"DuplicatesByNameThroughALink",
       {{kBig, "a.webp"}, {kGood, "b.webp"}, {kGood, "link/a.webp"}},
       tfJPEG, 3, {}, -1, "",
       {"a.webp", "a.webp.jpg", "b.webp", "b.webp.jpg", "link"},
       {{"a.webp.jpg", "link/a.webp"}, {"b.webp.jpg", "b.webp"}}},
      // Two images to one output through two names: the later one is what stays.
      {"DuplicateOutputsThroughALinkHoldTheLaterImage",
       {{kBig, "a.webp", "out.bmp"}, {kGood, "b.webp"}, {kGood, "c.webp", "link/out.bmp"}},
       tfBMP, 3, {}, -1, "",
       {"a.webp", "b.webp", "b.webp.bmp", "c.webp", "link", "out.bmp"},
       {{"out.bmp", "c.webp"}, {"b.webp.bmp", "b.webp"}}},
      // Found only once an earlier item has written it; then not a WebP image.
      {"AnInputThatAnEarlierItemCreates",
       {{kBig, "x.webp"}, {kMissing, "x.webp.jpg"}, {kGood, "y.webp"}},
       tfJPEG, 2, {{1, kUndecodableReason}}, -1, "",
       {"link", "x.webp", "x.webp.jpg", "y.webp", "y.webp.jpg"},
       {{"x.webp.jpg", "x.webp"}, {"y.webp.jpg", "y.webp"}}},
      // A budget that holds one large file and a small one: the large ones wait for
      // each other.
      {"TheLargeFilesWaitForTheBudget",
       {{kBig, "a.webp"}, {kBig, "b.webp"}, {kGood, "c.webp"}, {kBig, "d.webp"}, {kBig, "e.webp"}},
       tfPNG, 5, {}, -1, "",
       {"a.webp", "a.webp.png", "b.webp", "b.webp.png", "c.webp", "c.webp.png", "d.webp", "d.webp.png", "e.webp",
        "e.webp.png", "link"},
       {{"a.webp.png", "a.webp"}, {"b.webp.png", "b.webp"}, {"c.webp.png", "c.webp"}, {"d.webp.png", "d.webp"},
        {"e.webp.png", "e.webp"}},
       1.5, 2},
      // No budget at all: each file converts alone.
      {"WithoutBudgetEachFileConvertsAlone",
       {{kBig, "a.webp"}, {kGood, "b.webp"}, {kBig, "c.webp"}, {kGood, "d.webp"}},
       tfJPEG, 4, {}, -1, "",
       {"a.webp", "a.webp.jpg", "b.webp", "b.webp.jpg", "c.webp", "c.webp.jpg", "d.webp", "d.webp.jpg", "link"},
       {{"a.webp.jpg", "a.webp"}, {"b.webp.jpg", "b.webp"}, {"c.webp.jpg", "c.webp"}, {"d.webp.jpg", "d.webp"}},
       0, 1},
  };
}

INSTANTIATE_TEST_SUITE_P(Batches, PipelineTest, testing::ValuesIn(Cases()),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Pipeline, AnEmptyBatchDoesNothing) {
  std::vector<std::size_t> progress;
  const BatchResult result =
      ConvertBatch({}, tfPNG, DefaultBatchSettings(), [&](std::size_t n) { progress.push_back(n); });
  EXPECT_EQ(result.converted, 0u);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(progress, std::vector<std::size_t>{0});
}

// A small file, then large ones that take a while.
std::vector<BatchFile> SmallThenLarge(const TempDir& dir, int large) {
  std::vector<BatchFile> files;
  for (int i = 0; i <= large; ++i) {
    const std::string input = dir / (std::to_string(i) + ".webp");
    WriteFile(input, EncodeWebP(i == 0 ? Pattern(40, 30, false) : Pattern(1500, 1100 + i, true), false));
    files.push_back({input, input + ".png"});
  }
  return files;
}

BatchSettings InFlight(std::size_t files) {
  BatchSettings settings = DefaultBatchSettings();
  settings.files_in_flight = files;
  return settings;
}

// What the batch's own thread throws ends the batch: once no worker holds any of its
// files (AddressSanitizer sees any use of the batch after it is gone), with the outputs
// prepared meanwhile discarded, the error returned at the earliest item not done.
TEST(Pipeline, WhatTheProgressCallbackThrowsEndsTheBatchOnceTheWorkersAreDone) {
  for (const bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "bad_alloc" : "runtime_error");
    TempDir dir;
    const std::vector<BatchFile> files = SmallThenLarge(dir, 5);
    const BatchResult result = ConvertBatch(files, tfPNG, InFlight(6), [&](std::size_t next) {
      if (next < 1) return;
      if (memory) throw std::bad_alloc();
      throw std::runtime_error("the progress failed");
    });
    EXPECT_EQ(ErrorText(result.error), memory ? "Out of memory" : "the progress failed");
    EXPECT_EQ(result.stopped_at, 1u);
    EXPECT_EQ(result.converted, 1u);
    EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"0.webp", "0.webp.png", "1.webp", "2.webp", "3.webp",
                                                                "4.webp", "5.webp"}));
  }
}

TEST(Pipeline, WhatTheFirstProgressThrowsEndsTheBatchBeforeItStarts) {
  TempDir dir;
  const std::vector<BatchFile> files = SmallThenLarge(dir, 1);
  const BatchResult result =
      ConvertBatch(files, tfPNG, InFlight(2), [](std::size_t) { throw std::runtime_error("no progress"); });
  EXPECT_EQ(ErrorText(result.error), "no progress");
  EXPECT_EQ(result.stopped_at, 0u);
  EXPECT_EQ(result.converted, 0u);
  EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"0.webp", "1.webp"}));
}

// Steps of the program's own, and threads that the test starts for the workers: so that
// a case can hold one conversion until another has ended, on any machine.
class ThreadsForWorkers {
 public:
  ~ThreadsForWorkers() {
    for (std::thread& thread : threads_) thread.join();
  }
  // The hand: each conversion on a thread of its own; the number of conversions
  // ended so far is counted.
  void Hand(std::function<void()> conversion) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back([this, conversion = std::move(conversion)] {
      conversion();
      std::lock_guard ended(mutex_);
      ++ended_;
      changed_.notify_all();
    });
  }
  // Waits until `count` conversions have ended; false after a minute, a batch that will
  // not run them beside each other.
  bool WaitForEnded(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return ended_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> threads_;
  int ended_ = 0;
};

// Two files: the first runs short of memory, or of disk space, while the second converts,
// which is done before the first fails. One at a time, the first would have converted:
// it is tried again alone, and both convert. With a third file that is removed as the
// batch opens it, while the first still converts (one missing from the start would wait
// for the earlier outputs): the retry sets its error aside, and the error is met again
// when its turn comes, and ends the batch there.
class PipelineShortAmongOthersTest : public testing::TestWithParam<std::tuple<std::string, bool>> {};

TEST_P(PipelineShortAmongOthersTest, IsDecidedFromWhileItRanNotFromWhenItEnded) {
  const std::string what = std::get<0>(GetParam());
  const bool third_gone = std::get<1>(GetParam());
  TempDir dir;
  std::vector<BatchFile> files = SmallThenLarge(dir, 1);
  if (third_gone) {
    WriteFile(dir / "2.webp", EncodeWebP(Pattern(40, 30, false), false));
    files.push_back({dir / "2.webp", dir / "2.webp.png"});
  }
  ThreadsForWorkers workers;
  BatchSteps steps = ProgramBatchSteps();
  steps.hand = [&](std::function<void()> conversion) { workers.Hand(std::move(conversion)); };
  int opens = 0;  // of the third file, on the batch's thread
  std::promise<void> removed;
  std::future<void> third_removed = removed.get_future();
  steps.open = [&](const std::string& path, TargetFormat format) {
    if (third_gone && path == files[2].input && opens++ == 0) {
      std::filesystem::remove(path);
      removed.set_value();
    }
    return OpenWebPInput(path, format);
  };
  int tries = 0;  // of the first file
  steps.encode = [&](WebPInput input, const std::string& output, TargetFormat format, const ConversionHelp& help) {
    if (output != files[0].output || tries++ > 0) return EncodeWebPInput(std::move(input), output, format, help);
    // The second file was in flight while this one held memory and wrote; it is done now.
    if (!workers.WaitForEnded(1)) throw std::runtime_error("the second file did not convert beside the first");
    if (third_gone && third_removed.wait_for(std::chrono::minutes(1)) != std::future_status::ready)
      throw std::runtime_error("the third file was not opened beside the first");
    if (what == "memory") throw EOutOfMemory();
    return PendingOutput{nullptr, Status::CannotWrite(output, what == "space" ? ENOSPC : EDQUOT)};
  };
  const BatchResult result = ConvertBatchWith(steps, files, tfPNG, InFlight(files.size()));
  EXPECT_EQ(InFolder(ErrorText(result.error), dir.path()),
            third_gone ? "Cannot open file \"DIR/2.webp\". No such file or directory" : "");
  if (third_gone) {
    EXPECT_EQ(result.stopped_at, 2u);
  }
  EXPECT_EQ(result.converted, 2u);
  EXPECT_TRUE(result.passed_over.empty());
  EXPECT_EQ(tries, 2);
  EXPECT_EQ(opens, third_gone ? 2 : 0);
  EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"0.webp", "0.webp.png", "1.webp", "1.webp.png"}));
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(DecodedMismatch(files[i].output, kTargets[0], DecodeWebP(ReadFile(files[i].input))), "") << i;
}

INSTANTIATE_TEST_SUITE_P(Resources, PipelineShortAmongOthersTest,
                         testing::Combine(testing::Values("memory", "space", "quota"), testing::Bool()),
                         [](const auto& param) {
                           return std::get<0>(param.param) + (std::get<1>(param.param) ? "_ThenAFileGone" : "");
                         });

// The same when the space runs out as the output is named, while a later output is there.
TEST(Pipeline, SpaceShortAtTheCommitAmongOthersIsTriedAgainAlone) {
  TempDir dir;
  const std::vector<BatchFile> files = SmallThenLarge(dir, 1);
  ThreadsForWorkers workers;
  BatchSteps steps = ProgramBatchSteps();
  steps.hand = [&](std::function<void()> conversion) { workers.Hand(std::move(conversion)); };
  int commits = 0;  // in list order: the first is the first file's
  steps.commit = [&](PendingOutput& pending) {
    if (commits++ > 0 || pending.file == nullptr || !workers.WaitForEnded(2)) return CommitOutput(pending);
    pending.file.reset();
    return Status::CannotWrite(files[0].output, ENOSPC);
  };
  // The first file's output is named only once the second's is written.
  steps.encode = [&](WebPInput input, const std::string& output, TargetFormat format, const ConversionHelp& help) {
    if (output == files[0].output && commits == 0) workers.WaitForEnded(1);
    return EncodeWebPInput(std::move(input), output, format, help);
  };
  const BatchResult result = ConvertBatchWith(steps, files, tfPNG, InFlight(2));
  EXPECT_EQ(ErrorText(result.error), "");
  EXPECT_EQ(result.converted, 2u);
  EXPECT_EQ(commits, 3);  // the first file's twice, then the second's
  EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"0.webp", "0.webp.png", "1.webp", "1.webp.png"}));
}

// Alone, the same shortage is the file's own: reported once, not tried again.
TEST(Pipeline, SpaceShortAloneIsReported) {
  TempDir dir;
  const std::vector<BatchFile> files = SmallThenLarge(dir, 2);
  BatchSteps steps = ProgramBatchSteps();
  int tries = 0;
  steps.encode = [&](WebPInput input, const std::string& output, TargetFormat format, const ConversionHelp& help) {
    if (output != files[1].output) return EncodeWebPInput(std::move(input), output, format, help);
    ++tries;
    return PendingOutput{nullptr, Status::CannotWrite(output, ENOSPC)};
  };
  const BatchResult result = ConvertBatchWith(steps, files, tfPNG, InFlight(1));
  EXPECT_EQ(result.converted, 2u);
  ASSERT_EQ(result.passed_over.size(), 1u);
  EXPECT_EQ(result.passed_over[0].first, 1u);
  EXPECT_EQ(InFolder(result.passed_over[0].second.reason(), dir.path()),
            "cannot write \"DIR/1.webp.png\": No space left on device");
  EXPECT_EQ(tries, 1);
}

// No worker can be had (oneTBB throws from enqueue when it cannot start a thread): the
// batch's own thread converts each file. A conversion that was queued before the hand
// failed, and runs later, finds it taken and leaves the batch alone, which is gone by then.
TEST(Pipeline, WhenNoWorkerCanBeHadTheBatchConvertsOnItsOwnThread) {
  for (const bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "queued, then failed" : "failed");
    TempDir dir;
    const std::vector<BatchFile> files = SmallThenLarge(dir, 3);
    std::vector<std::function<void()>> left;
    int hands = 0;
    BatchSteps steps = ProgramBatchSteps();
    steps.hand = [&](std::function<void()> conversion) {
      ++hands;
      if (queued) left.push_back(std::move(conversion));
      throw std::system_error(EAGAIN, std::generic_category(), "pthread_create has failed");
    };
    const BatchResult result = ConvertBatchWith(steps, files, tfPNG, InFlight(4));
    for (const auto& conversion : left) conversion();
    EXPECT_EQ(ErrorText(result.error), "");
    EXPECT_EQ(result.converted, 4u);
    EXPECT_EQ(hands, 1) << "handed over again after a hand failed";
    EXPECT_EQ(result.most_converting, 1u);
    for (const BatchFile& file : files) EXPECT_EQ(DetectFormat(file.output), "png") << file.output;
  }
}

// A file may take a worker beside its own only where that worker has no file left to
// convert: a full batch keeps one file to a worker.
struct SpareCoreCase {
  const char* name;
  int files;
  std::size_t workers;  // 0: the batch's own thread converts
  std::size_t in_flight;
  std::vector<std::optional<bool>> spare;  // for each file; none where it depends on timing
};

void PrintTo(const SpareCoreCase& c, std::ostream* out) { *out << c.name; }

const SpareCoreCase kSpareCoreCases[] = {
    {"OneFileOnTwoWorkers", 1, 2, 4, {true}},
    {"OneFileOnItsOwnThread", 1, 0, 4, {false}},
    // One file at a time borrows the core that no file is left for.
    {"ThreeFilesOnFourWorkers", 3, 4, 4, {true, std::nullopt, std::nullopt}},
    // The last may find the other worker idle, or not yet.
    {"FourFilesOnTwoWorkers", 4, 2, 4, {false, false, false, std::nullopt}},
    // As many files as workers: the second worker has the second file.
    {"TwoFilesOnTwoWorkers", 2, 2, 4, {false, std::nullopt}},
    // Files one after another: the first leaves a worker to each of the others; then each
    // borrows the core that the one before gave back.
    {"OneAtATimeOnThreeWorkers", 3, 3, 1, {false, true, true}},
};

class PipelineSpareCoreTest : public testing::TestWithParam<SpareCoreCase> {};

TEST_P(PipelineSpareCoreTest, IsLentOnlyWhenAWorkerWouldIdle) {
  const SpareCoreCase& c = GetParam();
  TempDir dir;
  std::vector<BatchFile> files;
  for (int i = 0; i < c.files; ++i) {
    const std::string input = dir / (std::to_string(i) + ".webp");
    WriteFile(input, EncodeWebP(Pattern(40, 30, false), false));
    files.push_back({input, input + ".jpg"});
  }
  ThreadsForWorkers workers;
  BatchSteps steps = ProgramBatchSteps();
  steps.workers = c.workers;
  steps.lend_cores = true;
  steps.hand = {};
  if (c.workers > 0) steps.hand = [&](std::function<void()> conversion) { workers.Hand(std::move(conversion)); };
  std::mutex mutex;
  std::map<std::string, bool> spare;  // by output
  int borrowing = 0;
  int most_borrowing = 0;
  steps.encode = [&](WebPInput input, const std::string& output, TargetFormat format, const ConversionHelp& help) {
    {
      std::lock_guard lock(mutex);
      spare[output] = help.spare_core;
      borrowing += help.spare_core ? 1 : 0;
      most_borrowing = std::max(most_borrowing, borrowing);
    }
    PendingOutput written = EncodeWebPInput(std::move(input), output, format, help);
    std::lock_guard lock(mutex);
    borrowing -= help.spare_core ? 1 : 0;
    return written;
  };
  const BatchResult result = ConvertBatchWith(steps, files, tfJPEG, InFlight(c.in_flight));
  EXPECT_EQ(ErrorText(result.error), "");
  EXPECT_EQ(result.converted, files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    ASSERT_TRUE(spare.contains(files[i].output)) << i;
    if (c.spare[i]) {
      EXPECT_EQ(spare[files[i].output], *c.spare[i]) << "file " << i;
    }
  }
  EXPECT_LE(most_borrowing, 1) << "files borrowing a core at once";
}

INSTANTIATE_TEST_SUITE_P(Batches, PipelineSpareCoreTest, testing::ValuesIn(kSpareCoreCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
