/*
 * Runs whole batches on real files and checks what they leave behind. Most tests write WebP files
 * into a temporary folder, list their paths with AppendFile, hand the list to ConvertFileList,
 * then look at the outputs, the selected row and outcome.skipped. A file that opens but cannot be
 * decoded is recorded there and the batch goes on, while one that cannot be opened raises
 * EFOpenError and ends it.
 */
#include "app/batch.h"
#include "app/batch_target.h"
#include "filelist/file_list.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/list_helpers.h"
#include "tests/support/conversion_targets.h"
#include "tests/support/decoded_match.h"
#include "tests/support/test_support.h"

namespace {

using test_support::TempDir;

struct TargetCase {
  bool png, jpg, bmp;
  const char* extension;
  TargetFormat format;
};

TEST(Batch, TheFirstCheckedChoiceInTheOrderPngJpgBmpWins) {
  // With nothing checked the answer is still PNG, as the fourth case expects. The last two show
  // the precedence: all three checked gives PNG, JPG with BMP gives JPEG.
  const TargetCase cases[] = {
      {true, false, false, ".png", tfPNG},  {false, true, false, ".jpg", tfJPEG},
      {false, false, true, ".bmp", tfBMP},  {false, false, false, ".png", tfPNG},
      {true, true, true, ".png", tfPNG},    {false, true, true, ".jpg", tfJPEG},
  };
  for (const TargetCase& test : cases) {
    SCOPED_TRACE(testing::Message() << test.png << test.jpg << test.bmp);
    const BatchTarget target = ChooseTarget(test.png, test.jpg, test.bmp);
    EXPECT_EQ(target.extension, test.extension);
    EXPECT_EQ(target.format, test.format);
  }
}

// Writes a WebP file of its own size and colour, so that outputs mixed up between files
// show; smooth, so that JPEG keeps close to it.
test_support::Image WriteWebP(const std::string& path, int width, int height, std::uint8_t red = 0) {
  test_support::Image image{width, height, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Blue grows from left to right and green from top to bottom, fully opaque. At width 20 the
      // last column gets 255 * 19 / 20 = 242, so the value stays within a byte.
      image.bgra.insert(image.bgra.end(), {static_cast<std::uint8_t>(255 * x / width),
                                           static_cast<std::uint8_t>(255 * y / height),
                                           red, 255});
    }
  }
  const auto webp = test_support::EncodeWebP(image, true);
  test_support::WriteFile(path, webp);
  // Returns the decoded file, not the image drawn, so that callers compare outputs with what the
  // WebP really holds.
  return test_support::DecodeWebP(webp);
}

TEST(Batch, ConvertsEveryFileInOrderBesideItsSourceAndLeavesTheLastSelected) {
  for (const test_support::Target& target : test_support::kTargets) {
    SCOPED_TRACE(target.reader_format);
    TempDir dir;
    QListWidget list;
    std::vector<test_support::Image> decoded;
    for (int i = 0; i < 3; ++i) {
      const std::string path = dir / ("cat " + std::to_string(i) + ".webp");
      // File 0 is 20 by 10 with red 40, file 2 is 22 by 12 with red 200.
      decoded.push_back(WriteWebP(path, 20 + i, 10 + i, static_cast<std::uint8_t>(40 + 80 * i)));
      AppendFile(QByteArray::fromStdString(path), list);
    }
    BatchOutcome outcome;
    WorkerPool pool(2);
    ConvertFileList(list, {target.extension, target.format}, pool, outcome);
    EXPECT_TRUE(outcome.skipped.empty());
    for (int i = 0; i < 3; ++i) {
      const std::string output = list.item(i)->text().toStdString() + target.extension;
      EXPECT_EQ(test_support::DecodedMismatch(output, target, decoded[i]), "") << output;
    }
    // Three sources and three outputs: a temporary file left behind would raise the count.
    EXPECT_EQ(test_support::ListFolder(dir.path()).size(), 6u);
    EXPECT_EQ(SelectedRow(list), 2);
  }
}

TEST(Batch, AppendsTheExtensionToTheWholeNameAndNeverTouchesTheInput) {
  TempDir dir;
  // WebP data under a .png name: were the extension replaced instead of appended, the output would
  // be x.png again and overwrite its own source.
  WriteWebP(dir / "x.png", 8, 8);
  const auto input = test_support::ReadFile(dir / "x.png");
  QListWidget list;
  AppendFile(QByteArray::fromStdString(dir / "x.png"), list);
  BatchOutcome outcome;
  WorkerPool pool(2);
  ConvertFileList(list, {".png", tfPNG}, pool, outcome);
  EXPECT_TRUE(outcome.skipped.empty());
  EXPECT_EQ(test_support::DetectFormat(dir / "x.png.png"), "png");
  EXPECT_EQ(test_support::ReadFile(dir / "x.png"), input);
}

TEST(Batch, AFileThatCannotBeOpenedEndsTheBatchThereWithItSelectedAndWhatWasPassedOverKept) {
  TempDir dir;
  QListWidget list;
  for (const char* name : {"0.webp", "1.webp", "2.webp", "3.webp"}) {
    WriteWebP(dir / name, 8, 8);
    AppendFile(QByteArray::fromStdString(dir / name), list);
  }
  // The files are spoiled after listing, so the batch is the first to meet them in this state.
  // These four bytes can be opened but hold no image, which makes row 0 a skipped file rather than
  // an error.
  test_support::WriteFile(dir / "0.webp", {'R', 'I', 'F', 'F'});
  std::filesystem::remove(dir / "2.webp");
  BatchOutcome outcome;
  try {
    // The pool lives inside the try block and is gone before the handler runs; the outcome is
    // declared outside so that the checks below can still read it.
    WorkerPool pool(2);
    ConvertFileList(list, {".jpg", tfJPEG}, pool, outcome);
    ADD_FAILURE() << "no error raised";
  } catch (const EFOpenError& error) {
    EXPECT_STREQ(error.what(), ("Cannot open file \"" + dir / "2.webp" + "\". No such file or directory").c_str());
  }
  EXPECT_EQ(test_support::DetectFormat(dir / "1.webp.jpg"), "jpeg");
  EXPECT_FALSE(test_support::Exists(dir / "2.webp.jpg"));
  // 3.webp is a good file, so only the stop at row 2 keeps its output from existing.
  EXPECT_FALSE(test_support::Exists(dir / "3.webp.jpg"));
  EXPECT_EQ(SelectedRow(list), 2);
  ASSERT_EQ(outcome.skipped.size(), 1u);
  EXPECT_EQ(outcome.skipped[0].path, QString::fromStdString(dir / "0.webp"));
}

TEST(Batch, FilesThatCannotBeDecodedArePassedOverAndReported) {
  TempDir dir;
  WriteWebP(dir / "1.webp", 8, 8);
  test_support::WriteFile(dir / "2.webp", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  WriteWebP(dir / "3.webp", 8, 8);
  QListWidget list;
  for (const char* name : {"1.webp", "2.webp", "3.webp"}) AppendFile(QByteArray::fromStdString(dir / name), list);

  BatchOutcome outcome;
  WorkerPool pool(2);
  ConvertFileList(list, {".bmp", tfBMP}, pool, outcome);

  ASSERT_EQ(outcome.skipped.size(), 1u);
  EXPECT_EQ(outcome.skipped[0].path, QString::fromStdString(dir / "2.webp"));
  // The converter's own reason, passed on unchanged; the conversion tests pin its words.
  EXPECT_EQ(outcome.skipped[0].reason.toStdString(),
            ConvertWebPFile(dir / "2.webp", dir / "2.webp.bmp", tfBMP).reason());
  EXPECT_EQ(test_support::DetectFormat(dir / "1.webp.bmp"), "bmp");
  EXPECT_FALSE(test_support::Exists(dir / "2.webp.bmp"));
  EXPECT_EQ(test_support::DetectFormat(dir / "3.webp.bmp"), "bmp");
  EXPECT_EQ(SelectedRow(list), 2);
  // One entry gives path, colon and reason, with no line break at the end.
  EXPECT_EQ(SkippedFilesText(outcome.skipped), outcome.skipped[0].path + ": " + outcome.skipped[0].reason);
}

TEST(Batch, AnEmptyListDoesNothing) {
  QListWidget list;
  BatchOutcome outcome;
  WorkerPool pool(2);
  ConvertFileList(list, {".jpg", tfJPEG}, pool, outcome);
  EXPECT_TRUE(outcome.skipped.empty());
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(SelectedRow(list), -1);
}

}  // namespace
