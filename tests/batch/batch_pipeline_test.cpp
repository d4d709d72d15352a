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
#include "platform/available_memory.h"
#include "tests/support/batch_outcome.h"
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

struct BatchRun {
  BatchResult result;
  std::string error;  // its text, the case's folder named "DIR"
  std::vector<std::pair<std::size_t, std::string>> passed_over;  // the same for the reasons
  std::vector<std::size_t> progress;
  std::map<std::string, std::vector<std::uint8_t>> files;  // the folder afterwards
  std::vector<std::string> mismatches;                     // outputs that do not hold their image
  std::uint64_t budget = 0;
  // As the program's steps saw the batch: the most files in flight when one was opened
  // (read and not yet committed), the most converting at once, and the most memory that
  // two or more converting at once needed together.
  std::size_t most_in_flight = 0;
  std::size_t most_converting = 0;
  std::uint64_t most_memory_together = 0;
};

// The program's steps, watched: how far a batch goes at once, as BatchRun says.
class WatchedSteps {
 public:
  explicit WatchedSteps(const std::vector<BatchFile>& files) : files_(files) {
    steps.open = [this](const std::string& path, TargetFormat format) {
      WebPSource source = OpenWebPInput(path, format);
      std::lock_guard lock(mutex_);
      const std::size_t item = ItemOf(path);
      need_[item] = source.memory;
      most_in_flight = std::max(most_in_flight, item + 1 - commits_);
      return source;
    };
    steps.encode = [this](WebPInput input, const std::string& output, TargetFormat format, const Resources& help) {
      const std::uint64_t need = Begin(output);
      if (hold) hold();
      PendingOutput written = EncodeWebPInput(std::move(input), output, format, help);
      std::lock_guard lock(mutex_);
      --converting_;
      together_ -= need;
      return written;
    };
    steps.commit = [this](PendingOutput& pending) {
      std::lock_guard lock(mutex_);
      ++commits_;
      return CommitOutput(pending);
    };
  }

  BatchSteps steps = ProgramBatchSteps();
  std::function<void()> hold;  // called as each conversion begins, counted as converting
  std::size_t most_in_flight = 0;
  std::size_t most_converting = 0;
  std::uint64_t most_memory_together = 0;

 private:
  std::size_t ItemOf(const std::string& path, bool output = false) const {
    for (std::size_t i = 0; i < files_.size(); ++i)
      if ((output ? files_[i].output : files_[i].input) == path) return i;
    return files_.size();
  }
  std::uint64_t Begin(const std::string& output) {
    std::lock_guard lock(mutex_);
    const std::uint64_t need = need_[ItemOf(output, true)];
    most_converting = std::max(most_converting, ++converting_);
    together_ += need;
    if (converting_ > 1) most_memory_together = std::max(most_memory_together, together_);
    return need;
  }

  const std::vector<BatchFile>& files_;
  std::mutex mutex_;
  std::map<std::size_t, std::uint64_t> need_;
  std::size_t commits_ = 0;  // in list order: every item done but the one that ends the batch
  std::size_t converting_ = 0;
  std::uint64_t together_ = 0;
};

BatchRun RunCase(const PipelineCase& test, std::size_t files_in_flight) {
  TempDir dir;
  const auto made = MakeInputs(dir, test);
  std::vector<BatchFile> files;
  for (const Entry& entry : test.files)
    if (entry.kind != kWebPAside) files.push_back({dir / entry.name, dir / OutputName(entry, test.format)});
  BatchRun run;
  WorkerPool pool(4);
  BatchSettings settings = DefaultBatchSettings(pool);
  settings.files_in_flight = files_in_flight;
  if (test.budget >= 0) {
    const auto big = std::find_if(test.files.begin(), test.files.end(), [](const Entry& e) { return e.kind == kBig; });
    const std::uint64_t one = OpenWebPInput(dir / big->name, test.format).memory;
    settings.memory_budget = static_cast<std::uint64_t>(test.budget * static_cast<double>(one));
  }
  run.budget = settings.memory_budget;
  WatchedSteps watched(files);
  run.result = ConvertBatchWith(watched.steps, pool, files, test.format, settings,
                                [&](std::size_t next) { run.progress.push_back(next); });
  run.most_in_flight = watched.most_in_flight;
  run.most_converting = watched.most_converting;
  run.most_memory_together = watched.most_memory_together;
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
    EXPECT_LE(run->most_in_flight, in_flight);
    EXPECT_LE(run->most_converting, in_flight);
    EXPECT_LE(run->most_memory_together, run->budget);
    if (test.most_converting > 0) {
      EXPECT_LE(run->most_converting, test.most_converting);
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
  WorkerPool pool(2);
  std::vector<std::size_t> progress;
  const BatchResult result =
      ConvertBatch(pool, {}, tfPNG, DefaultBatchSettings(pool), [&](std::size_t n) { progress.push_back(n); });
  EXPECT_EQ(result.converted, 0u);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(progress, std::vector<std::size_t>{0});
}

// Conversions held by a test's own encode step until `width` of them convert at once,
// round after round; a round that does not fill within a minute (a lease, a worker or a
// slot of the window never given back, which costs only speed) is noted and let go.
class Rounds {
 public:
  explicit Rounds(std::size_t width) : width_(width) {}

  void Join() {
    std::unique_lock lock(mutex_);
    const std::size_t round = round_;
    if (++arrived_ == width_) {
      Next();
      return;
    }
    if (!changed_.wait_for(lock, std::chrono::minutes(1), [&] { return round_ != round; })) {
      short_.push_back("round " + std::to_string(round) + ": " + std::to_string(arrived_) + " of " +
                       std::to_string(width_) + " converting at once");
      Next();
    }
  }
  std::vector<std::string> short_rounds() {
    std::lock_guard lock(mutex_);
    return short_;
  }

 private:
  void Next() {
    ++round_;
    arrived_ = 0;
    changed_.notify_all();
  }

  const std::size_t width_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t round_ = 0;
  std::size_t arrived_ = 0;
  std::vector<std::string> short_;
};

// On a pool of N workers, with N files in flight and a budget of exactly N files' memory,
// N files convert at once, round after round, and never more: every lease, worker and slot
// comes back, and each bound is the one that the settings give, not one more.
class PipelineFullWidthTest : public testing::TestWithParam<unsigned> {};

TEST_P(PipelineFullWidthTest, ConvertsAsManyAtOnceAsThePoolHasWorkersRoundAfterRound) {
  const unsigned workers = GetParam();
  TempDir dir;
  const std::vector<std::uint8_t> webp = EncodeWebP(Pattern(64, 48, true), false);
  std::vector<BatchFile> files;
  for (unsigned i = 0; i < 3 * workers; ++i) {
    files.push_back({dir / (std::to_string(i) + ".webp"), dir / (std::to_string(i) + ".webp.jpg")});
    WriteFile(files.back().input, webp);
  }
  const std::uint64_t one = OpenWebPInput(files[0].input, tfJPEG).memory;
  WorkerPool pool(workers);
  WatchedSteps watched(files);
  Rounds rounds(workers);
  watched.hold = [&] { rounds.Join(); };
  const BatchResult result = ConvertBatchWith(watched.steps, pool, files, tfJPEG, {workers, workers * one});
  EXPECT_EQ(ErrorText(result.error), "");
  EXPECT_EQ(result.converted, files.size());
  EXPECT_EQ(rounds.short_rounds(), std::vector<std::string>{});
  EXPECT_EQ(watched.most_in_flight, workers);
  EXPECT_EQ(watched.most_converting, workers);
  if (workers > 1) {
    EXPECT_EQ(watched.most_memory_together, workers * one);
  }
}

INSTANTIATE_TEST_SUITE_P(Pools, PipelineFullWidthTest, testing::Values(1u, 2u, 7u, 15u),
                         [](const auto& param) { return std::to_string(param.param) + "Workers"; });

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
  const MemoryShare share = MemoryShareNow();
  return {files, share.budget, share.cap};
}

// What the batch's own thread throws ends the batch: once no worker holds any of its
// files (AddressSanitizer sees any use of the batch after it is gone), with the outputs
// prepared meanwhile discarded, the error returned at the earliest item not done.
TEST(Pipeline, WhatTheProgressCallbackThrowsEndsTheBatchOnceTheWorkersAreDone) {
  for (const bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "bad_alloc" : "runtime_error");
    TempDir dir;
    const std::vector<BatchFile> files = SmallThenLarge(dir, 5);
    WorkerPool pool(6);
    const BatchResult result = ConvertBatch(pool, files, tfPNG, InFlight(6), [&](std::size_t next) {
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
  WorkerPool pool(2);
  const BatchResult result =
      ConvertBatch(pool, files, tfPNG, InFlight(2), [](std::size_t) { throw std::runtime_error("no progress"); });
  EXPECT_EQ(ErrorText(result.error), "no progress");
  EXPECT_EQ(result.stopped_at, 0u);
  EXPECT_EQ(result.converted, 0u);
  EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"0.webp", "1.webp"}));
}

// Conversions that the program's encoder has ended, counted by a test's own encode step,
// so that a case can hold one conversion until another has ended, on any machine.
class EncodesEnded {
 public:
  void Count() {
    std::lock_guard lock(mutex_);
    ++ended_;
    changed_.notify_all();
  }
  // Waits until `count` have ended; false after a minute, a batch that will not run them
  // beside each other.
  bool WaitFor(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return ended_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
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
  WorkerPool pool(2);
  EncodesEnded ended;
  BatchSteps steps = ProgramBatchSteps();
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
  steps.encode = [&](WebPInput input, const std::string& output, TargetFormat format, const Resources& help) {
    if (output != files[0].output || tries++ > 0) {
      PendingOutput written = EncodeWebPInput(std::move(input), output, format, help);
      ended.Count();
      return written;
    }
    // The second file was in flight while this one held memory and wrote; it is done now.
    if (!ended.WaitFor(1)) throw std::runtime_error("the second file did not convert beside the first");
    if (third_gone && third_removed.wait_for(std::chrono::minutes(1)) != std::future_status::ready)
      throw std::runtime_error("the third file was not opened beside the first");
    if (what == "memory") throw EOutOfMemory();
    return PendingOutput{nullptr, Status::CannotWrite(output, what == "space" ? ENOSPC : EDQUOT)};
  };
  const BatchResult result = ConvertBatchWith(steps, pool, files, tfPNG, InFlight(files.size()));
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
  WorkerPool pool(2);
  EncodesEnded ended;
  BatchSteps steps = ProgramBatchSteps();
  int commits = 0;  // in list order: the first is the first file's
  steps.commit = [&](PendingOutput& pending) {
    if (commits++ > 0 || pending.file == nullptr || !ended.WaitFor(2)) return CommitOutput(pending);
    pending.file.reset();
    return Status::CannotWrite(files[0].output, ENOSPC);
  };
  // The first file's output is named only once the second's is written.
  steps.encode = [&](WebPInput input, const std::string& output, TargetFormat format, const Resources& help) {
    if (output == files[0].output && commits == 0) ended.WaitFor(1);
    PendingOutput written = EncodeWebPInput(std::move(input), output, format, help);
    ended.Count();
    return written;
  };
  const BatchResult result = ConvertBatchWith(steps, pool, files, tfPNG, InFlight(2));
  EXPECT_EQ(ErrorText(result.error), "");
  EXPECT_EQ(result.converted, 2u);
  EXPECT_EQ(commits, 3);  // the first file's twice, then the second's
  EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"0.webp", "0.webp.png", "1.webp", "1.webp.png"}));
}

// Alone, the same shortage is the file's own: reported once, not tried again.
TEST(Pipeline, SpaceShortAloneIsReported) {
  TempDir dir;
  const std::vector<BatchFile> files = SmallThenLarge(dir, 2);
  WorkerPool pool(2);
  BatchSteps steps = ProgramBatchSteps();
  int tries = 0;
  steps.encode = [&](WebPInput input, const std::string& output, TargetFormat format, const Resources& help) {
    if (output != files[1].output) return EncodeWebPInput(std::move(input), output, format, help);
    ++tries;
    return PendingOutput{nullptr, Status::CannotWrite(output, ENOSPC)};
  };
  const BatchResult result = ConvertBatchWith(steps, pool, files, tfPNG, InFlight(1));
  EXPECT_EQ(result.converted, 2u);
  ASSERT_EQ(result.passed_over.size(), 1u);
  EXPECT_EQ(result.passed_over[0].first, 1u);
  EXPECT_EQ(InFolder(result.passed_over[0].second.reason(), dir.path()),
            "cannot write \"DIR/1.webp.png\": No space left on device");
  EXPECT_EQ(tries, 1);
}

// No worker can be had (a pool that could start none): the batch's own thread converts
// each file.
TEST(Pipeline, WhenNoWorkerCanBeHadTheBatchConvertsOnItsOwnThread) {
  TempDir dir;
  const std::vector<BatchFile> files = SmallThenLarge(dir, 3);
  WorkerPool pool(0);
  BatchSteps steps = ProgramBatchSteps();
  std::vector<std::thread::id> threads;
  steps.encode = [&](WebPInput input, const std::string& output, TargetFormat format, const Resources& help) {
    threads.push_back(std::this_thread::get_id());
    return EncodeWebPInput(std::move(input), output, format, help);
  };
  const BatchResult result = ConvertBatchWith(steps, pool, files, tfPNG, InFlight(4));
  EXPECT_EQ(ErrorText(result.error), "");
  EXPECT_EQ(result.converted, 4u);
  EXPECT_EQ(threads, std::vector<std::thread::id>(4, std::this_thread::get_id()));
  for (const BatchFile& file : files) EXPECT_EQ(DetectFormat(file.output), "png") << file.output;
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
  WorkerPool pool(static_cast<unsigned>(c.workers));
  BatchSteps steps = ProgramBatchSteps();
  std::mutex mutex;
  std::map<std::string, bool> spare;  // by output
  int borrowing = 0;
  int most_borrowing = 0;
  steps.encode = [&](WebPInput input, const std::string& output, TargetFormat format, const Resources& help) {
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
  const BatchResult result = ConvertBatchWith(steps, pool, files, tfJPEG, InFlight(c.in_flight));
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

// Waits until `count` of the pool's workers are idle at once, by queuing that many tasks
// that meet; false after a minute.
bool WaitForIdleWorkers(WorkerPool& pool, int count) {
  auto met = std::make_shared<Rounds>(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) pool.Run([met] { met->Join(); });
  auto all = std::make_shared<std::promise<void>>();
  std::future<void> done = all->get_future();
  pool.Run([all] { all->set_value(); });  // runs once the meeting has ended
  return done.wait_for(std::chrono::minutes(1)) == std::future_status::ready && met->short_rounds().empty();
}

// The lent core comes back as its file's conversion ends, not once its output is named:
// with the first file held, the third borrows the core, ends, and the fourth borrows it
// again while the third still waits to be committed behind the first.
TEST(Pipeline, TheLentCoreComesBackWhenItsFileIsConverted) {
  TempDir dir;
  std::vector<BatchFile> files;
  for (int i = 0; i < 4; ++i) {
    const std::string input = dir / (std::to_string(i) + ".webp");
    WriteFile(input, EncodeWebP(Pattern(40, 30, false), false));
    files.push_back({input, input + ".jpg"});
  }
  WorkerPool pool(4);
  EncodesEnded ended;
  BatchSteps steps = ProgramBatchSteps();
  // Each later file is opened once the one before it has converted and its worker is
  // back in the pool, beside every other but the first file's.
  steps.open = [&](const std::string& path, TargetFormat format) {
    for (int i = 2; i < 4; ++i)
      if (path == files[i].input && !(ended.WaitFor(i - 1) && WaitForIdleWorkers(pool, 3)))
        throw std::runtime_error("file " + std::to_string(i - 1) + " did not convert");
    return OpenWebPInput(path, format);
  };
  std::mutex mutex;
  std::map<std::string, bool> spare;  // by output
  steps.encode = [&](WebPInput input, const std::string& output, TargetFormat format, const Resources& help) {
    {
      std::lock_guard lock(mutex);
      spare[output] = help.spare_core;
    }
    if (output == files[0].output && !ended.WaitFor(3)) throw std::runtime_error("the others did not convert");
    PendingOutput written = EncodeWebPInput(std::move(input), output, format, help);
    ended.Count();
    return written;
  };
  const BatchResult result = ConvertBatchWith(steps, pool, files, tfJPEG, InFlight(4));
  EXPECT_EQ(ErrorText(result.error), "");
  EXPECT_EQ(result.converted, 4u);
  EXPECT_EQ(spare, (std::map<std::string, bool>{{files[0].output, false}, {files[1].output, false},
                                                 {files[2].output, true}, {files[3].output, true}}));
}

// A file's memory comes back as its conversion ends, not once its output is named: with a
// budget of two files and the first file held, the second converts, and the third takes
// the memory that the second gave back while the second still waits behind the first.
TEST(Pipeline, AFilesMemoryComesBackWhenItIsConverted) {
  TempDir dir;
  std::vector<BatchFile> files;
  for (int i = 0; i < 3; ++i) {
    const std::string input = dir / (std::to_string(i) + ".webp");
    WriteFile(input, EncodeWebP(Pattern(40, 30, false), false));
    files.push_back({input, input + ".jpg"});
  }
  const std::uint64_t one = OpenWebPInput(files[0].input, tfJPEG).memory;
  WorkerPool pool(2);
  EncodesEnded ended;
  BatchSteps steps = ProgramBatchSteps();
  steps.encode = [&](WebPInput input, const std::string& output, TargetFormat format, const Resources& help) {
    if (output == files[0].output && !ended.WaitFor(2)) throw std::runtime_error("the others did not convert");
    PendingOutput written = EncodeWebPInput(std::move(input), output, format, help);
    ended.Count();
    return written;
  };
  const BatchResult result = ConvertBatchWith(steps, pool, files, tfJPEG, {3, 2 * one});
  EXPECT_EQ(ErrorText(result.error), "");
  EXPECT_EQ(result.converted, 3u);
}

}  // namespace
