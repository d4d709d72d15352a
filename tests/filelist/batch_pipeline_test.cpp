// The batch's pipeline, without the window: every case runs with one file in flight and
// with four, and the two must leave the same files, byte for byte, and say the same.
#include "filelist/batch_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "tests/support/test_support.h"

namespace {

using namespace test_support;

enum Kind { kGood, kBig, kUndecodable, kMissing, kWebPNamedLikeOutput };

// One listed file, by name in the case's folder; "link/" names reach it through a link
// to the folder.
struct Entry {
  Kind kind;
  std::string name;
};

struct PipelineCase {
  const char* name;
  std::vector<Entry> files;
  TargetFormat format;
  std::size_t converted;
  std::vector<std::size_t> passed_over;
  int stopped_at;  // -1: no error
  std::vector<std::string> folder;  // what the case's folder holds afterwards
};

void PrintTo(const PipelineCase& test, std::ostream* out) { *out << test.name; }

void MakeInputs(const TempDir& dir, const PipelineCase& test) {
  std::filesystem::create_symlink(dir.path(), dir / "link");
  int made = 0;
  for (const Entry& entry : test.files) {
    const std::string path = dir / entry.name;
    ++made;
    switch (entry.kind) {
      case kGood: WriteFile(path, EncodeWebP(Pattern(40 + made, 30, made % 2 == 0), made % 3 == 0)); break;
      case kBig: WriteFile(path, EncodeWebP(Pattern(1500, 1100 + made, true), false)); break;
      case kUndecodable: WriteFile(path, {'R', 'I', 'F', 'F', 1, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8'}); break;
      case kMissing: break;
      // What an earlier item overwrites: a WebP image, while it still is one.
      case kWebPNamedLikeOutput: WriteFile(path, EncodeWebP(Pattern(20, 20, false), true)); break;
    }
  }
}

std::string ErrorText(const BatchResult& result) {
  try {
    if (result.error) std::rethrow_exception(result.error);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

struct BatchRun {
  BatchResult result;
  std::string error;  // its text, the case's folder named "DIR"
  std::vector<std::size_t> progress;
  std::map<std::string, std::vector<std::uint8_t>> files;  // the folder afterwards
};

BatchRun RunCase(const PipelineCase& test, std::size_t files_in_flight) {
  TempDir dir;
  MakeInputs(dir, test);
  const char* extension = test.format == tfJPEG ? ".jpg" : test.format == tfBMP ? ".bmp" : ".png";
  std::vector<BatchFile> files;
  for (const Entry& entry : test.files) files.push_back({dir / entry.name, dir / entry.name + extension});
  BatchRun run;
  BatchSettings settings = DefaultBatchSettings();
  settings.files_in_flight = files_in_flight;
  run.result = ConvertBatch(files, test.format, settings, [&](std::size_t next) { run.progress.push_back(next); });
  run.error = ErrorText(run.result);
  if (const auto at = run.error.find(dir.path()); at != std::string::npos) run.error.replace(at, dir.path().size(), "DIR");
  for (const std::string& name : ListFolder(dir.path()))
    run.files[name] = name == "link" ? std::vector<std::uint8_t>{} : ReadFile(dir / name);
  return run;
}

class PipelineTest : public testing::TestWithParam<PipelineCase> {};

TEST_P(PipelineTest, OneFileInFlightAndFourGiveTheSameFilesAndTheSameReport) {
  const PipelineCase& test = GetParam();
  const BatchRun alone = RunCase(test, 1);
  const BatchRun together = RunCase(test, 4);
  for (const BatchRun* run : {&alone, &together}) {
    SCOPED_TRACE(run == &alone ? "one in flight" : "four in flight");
    EXPECT_EQ(run->result.converted, test.converted);
    std::vector<std::size_t> passed_over;
    for (const auto& [item, status] : run->result.passed_over) passed_over.push_back(item);
    EXPECT_EQ(passed_over, test.passed_over);
    EXPECT_EQ(run->result.error != nullptr, test.stopped_at >= 0);
    if (test.stopped_at >= 0) {
      EXPECT_EQ(run->result.stopped_at, static_cast<std::size_t>(test.stopped_at));
    }
    std::vector<std::string> folder;
    for (const auto& [name, bytes] : run->files) folder.push_back(name);
    // Nothing else: no output past an error, no temporary left.
    EXPECT_EQ(folder, test.folder);
    // The earliest item not yet done, in order, ending past the last item done.
    ASSERT_FALSE(run->progress.empty());
    EXPECT_TRUE(std::is_sorted(run->progress.begin(), run->progress.end()));
    const std::size_t done = test.stopped_at >= 0 ? static_cast<std::size_t>(test.stopped_at) : test.files.size();
    EXPECT_EQ(run->progress.back(), done);
  }
  EXPECT_EQ(alone.error, together.error);
  EXPECT_TRUE(alone.files == together.files) << "the outputs differ between one file in flight and four";
  for (std::size_t i = 0; i < alone.result.passed_over.size() && i < together.result.passed_over.size(); ++i)
    EXPECT_EQ(alone.result.passed_over[i].second.reason(), together.result.passed_over[i].second.reason());
}

std::vector<PipelineCase> Cases() {
  return {
      {"AllConverted",
       {{kGood, "a.webp"}, {kBig, "b.webp"}, {kGood, "c.webp"}, {kBig, "d.webp"}, {kGood, "e.webp"}, {kGood, "f.webp"}},
       tfPNG, 6, {}, -1,
       {"a.webp", "a.webp.png", "b.webp", "b.webp.png", "c.webp", "c.webp.png", "d.webp", "d.webp.png", "e.webp",
        "e.webp.png", "f.webp", "f.webp.png", "link"}},
      {"PassedOver",
       {{kBig, "a.webp"}, {kUndecodable, "b.webp"}, {kGood, "c.webp"}, {kUndecodable, "d.webp"}, {kGood, "e.webp"}},
       tfJPEG, 3, {1, 3}, -1,
       {"a.webp", "a.webp.jpg", "b.webp", "c.webp", "c.webp.jpg", "d.webp", "e.webp", "e.webp.jpg", "link"}},
      {"AnErrorFirst",
       {{kMissing, "a.webp"}, {kBig, "b.webp"}, {kGood, "c.webp"}},
       tfBMP, 0, {}, 0,
       {"b.webp", "c.webp", "link"}},
      {"AnErrorInTheMiddle",
       {{kGood, "a.webp"}, {kUndecodable, "b.webp"}, {kMissing, "c.webp"}, {kBig, "d.webp"}, {kGood, "e.webp"},
        {kGood, "f.webp"}},
       tfPNG, 1, {1}, 2,
       {"a.webp", "a.webp.png", "b.webp", "d.webp", "e.webp", "f.webp", "link"}},
      // The second item reads what the first writes: a PNG by then, which it passes over.
      {"ALaterItemReadsAnEarlierOutput",
       {{kBig, "a.webp"}, {kWebPNamedLikeOutput, "a.webp.png"}, {kGood, "c.webp"}},
       tfPNG, 2, {1}, -1,
       {"a.webp", "a.webp.png", "c.webp", "c.webp.png", "link"}},
      {"ALaterItemReadsAnEarlierOutputThroughAnotherName",
       {{kBig, "a.webp"}, {kWebPNamedLikeOutput, "link/a.webp.bmp"}, {kGood, "c.webp"}},
       tfBMP, 2, {1}, -1,
       {"a.webp", "a.webp.bmp", "c.webp", "c.webp.bmp", "link"}},
      // Both write the same file, the later last.
      {"DuplicatesByNameThroughALink",
       {{kBig, "a.webp"}, {kGood, "b.webp"}, {kGood, "link/a.webp"}},
       tfJPEG, 3, {}, -1,
       {"a.webp", "a.webp.jpg", "b.webp", "b.webp.jpg", "link"}},
      // Found only once an earlier item has written it; then not a WebP image.
      {"AnInputThatAnEarlierItemCreates",
       {{kBig, "x.webp"}, {kMissing, "x.webp.jpg"}, {kGood, "y.webp"}},
       tfJPEG, 2, {1}, -1,
       {"link", "x.webp", "x.webp.jpg", "y.webp", "y.webp.jpg"}},
  };
}

INSTANTIATE_TEST_SUITE_P(Batches, PipelineTest, testing::ValuesIn(Cases()),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Pipeline, AnEmptyBatchDoesNothing) {
  std::vector<std::size_t> progress;
  const BatchResult result = ConvertBatch({}, tfPNG, DefaultBatchSettings(), [&](std::size_t n) { progress.push_back(n); });
  EXPECT_EQ(result.converted, 0u);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(progress, std::vector<std::size_t>{0});
}

}  // namespace
