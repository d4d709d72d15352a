/*
 * Checks the report shown after a batch that did not go wholly well: when it is due, what it says,
 * and how it is read and closed. Each test builds a BatchOutcome by hand beside a list of made-up
 * paths, so no file is converted or opened. The first test runs a table of outcomes through the
 * text and the copy button; the others show the dialog, since key presses and label positions need
 * a real window.
 */
#include "app/batch_report.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "tests/support/list_helpers.h"

namespace {

// One outcome and the report expected of it. The fields up to `stopped_at`, and `unsynced`, go
// into the BatchOutcome; `summary` and `lines` are what must come out.
struct ReportCase {
  const char* name;
  int file_count;
  int converted;
  std::vector<int> skipped;  // rows passed over
  // The row whose error ended the batch, -1 when it ran to its end.
  int stopped_at;
  QStringList unsynced;
  const char* summary;  // null when no report is due
  QStringList lines;
};

// Row i of the list is "/p/i.webp"; each file passed over was "not a WebP file".
QString Row(int row) { return QString("/p/%1.webp").arg(row); }
QString PassedOver(int row) { return Row(row) + ": not a WebP file"; }

const QString kGone = "Cannot open file \"/p/gone\". No such file or directory.";
const QString kUnsynced = "Outputs on /media/stick may not be on the disk: Input/output error.";

TEST(BatchReport, CountsWhatWasAndWasNotConvertedAndTellsWhereAnErrorEndedTheBatch) {
  QStringList long_batch_lines;
  for (int row = 1; row <= 150; ++row) long_batch_lines << PassedOver(row);
  // Of 303 files, 1 is converted, 150 are passed over and row 151 fails, which leaves 303 - 152 =
  // 151 untried.
  long_batch_lines << Row(151) + ": " + kGone << "The batch stopped at this file; the 151 files after it were not tried.";
  std::vector<int> long_batch_skipped;
  for (int row = 1; row <= 150; ++row) long_batch_skipped.push_back(row);

  // The summary counts untried files as not converted: with 6 files, 2 passed over, an error at
  // row 3 and 2 after it, 5 were not. The lines keep one order: files passed over, the error,
  // where the batch stopped, then unsynced outputs.
  const ReportCase cases[] = {
      {"all converted", 3, 3, {}, -1, {}, nullptr, {}},
      {"all converted, one file system unsynced", 3, 3, {}, -1, {kUnsynced}, "3 of 3 files were converted:",
       {kUnsynced}},
      {"some passed over", 4, 2, {0, 2}, -1, {}, "2 of 4 files were not converted (2 were):",
       {PassedOver(0), PassedOver(2)}},
      {"one of one passed over", 1, 0, {0}, -1, {}, "1 of 1 file was not converted:", {PassedOver(0)}},
      {"an error first", 3, 0, {}, 0, {}, "3 of 3 files were not converted:",
       {Row(0) + ": " + kGone, "The batch stopped at this file; the 2 files after it were not tried."}},
      {"an error in the middle after files passed over", 6, 1, {1, 2}, 3, {kUnsynced},
       "5 of 6 files were not converted (1 was):",
       {PassedOver(1), PassedOver(2), Row(3) + ": " + kGone,
        "The batch stopped at this file; the 2 files after it were not tried.", kUnsynced}},
      {"an error at the last but one", 3, 1, {}, 1, {}, "2 of 3 files were not converted (1 was):",
       {Row(1) + ": " + kGone, "The batch stopped at this file; the file after it was not tried."}},
      {"an error at the last", 2, 1, {}, 1, {}, "1 of 2 files was not converted (1 was):",
       {Row(1) + ": " + kGone, "The batch stopped at this file, the last in the list."}},
      {"one good, 150 passed over, a missing one, 150 more", 303, 1, long_batch_skipped, 151, {},
       "302 of 303 files were not converted (1 was):", long_batch_lines},
  };
  for (const ReportCase& test : cases) {
    SCOPED_TRACE(test.name);
    QListWidget list;
    for (int row = 0; row < test.file_count; ++row) ListPaths(list, {Row(row)});
    // kGone is given even where `stopped_at` is -1, so those cases also show that the error's text
    // is left out when no file stopped the batch.
    BatchOutcome outcome{test.file_count, test.converted, {}, test.stopped_at, kGone, test.unsynced};
    for (int row : test.skipped) outcome.skipped.push_back({Row(row), "not a WebP file"});

    // An assertion, as the cases below it would make no sense after a wrong answer; it ends the
    // whole test, not just this case.
    ASSERT_EQ(BatchReport::IsDue(outcome), test.summary != nullptr);
    if (test.summary == nullptr) continue;
    BatchReport report(outcome, list, nullptr);
    EXPECT_EQ(report.summary->text().toStdString(), test.summary);
    EXPECT_EQ(report.files->toPlainText().split('\n'), test.lines);
    // Emptied first, so that text left by the case before cannot pass for this one's.
    QApplication::clipboard()->clear();
    report.copyAll->click();
    // The inner parentheses matter: `test.summary + '\n'` alone would move the char pointer by ten
    // instead of joining text.
    EXPECT_EQ(QApplication::clipboard()->text(), test.summary + ('\n' + test.lines.join('\n')));
  }
}

// A screen reader's user reads the files line by line: the list is named by the summary,
// the arrow keys move its caret from line to line, and Return there closes the report.
TEST(BatchReport, ItsFilesAreReadLineByLineAndReturnClosesIt) {
  QListWidget list;
  ListPaths(list, {Row(0), Row(1), Row(2)});
  BatchOutcome outcome{3, 0, {{Row(0), "not a WebP file"}, {Row(1), "not a WebP file"}}, 2, kGone, {}};
  BatchReport report(outcome, list, nullptr);
  report.show();
  // Key presses and focus need the active window, not merely a visible one.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&report));
  QAccessibleInterface* files = QAccessible::queryAccessibleInterface(report.files);
  EXPECT_EQ(files->text(QAccessible::Name), "3 of 3 files were not converted:");
  report.files->setFocus();
  const QStringList lines = report.files->toPlainText().split('\n');
  for (int line = 1; line < lines.size(); ++line) {
    QTest::keyClick(report.files, Qt::Key_Down);
    // textCursor() gives a copy, so selecting the line in it leaves the widget's own caret where
    // the key put it.
    QTextCursor caret = report.files->textCursor();
    // Selects the line as laid out, so a path wrapped over two rows would not match its entry in
    // `lines`.
    caret.select(QTextCursor::LineUnderCursor);
    EXPECT_EQ(caret.selectedText(), lines[line]);
  }
  // Set up before the key press, to catch the signal; `accepted` tells a proper close from a
  // rejected one.
  QSignalSpy closed(&report, &QDialog::accepted);
  QTest::keyClick(report.files, Qt::Key_Return);
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(report.isVisible());
}

// A report warns: before its summary, at the top of its row, stands the sign that the
// desktop's own warning boxes show, not another of the style's signs.
TEST(BatchReport, ShowsTheWarningSignOfTheDesktopsMessageBoxesBeforeItsSummary) {
  QListWidget list;
  ListPaths(list, {Row(0)});
  const BatchOutcome outcome{1, 0, {{Row(0), "not a WebP file"}}, -1, {}, {}};
  BatchReport report(outcome, list, nullptr);
  report.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&report));
  // Never shown: it only supplies the icon that the current style gives a warning.
  const QMessageBox warning(QMessageBox::Warning, "", "");
  std::vector<const QLabel*> signs;
  for (const QLabel* label : report.findChildren<QLabel*>())
    if (!label->pixmap().isNull()) signs.push_back(label);
  // Must hold before signs[0] is read; it also rules out a second picture in the dialog.
  ASSERT_EQ(signs.size(), 1u);
  EXPECT_EQ(signs[0]->pixmap().toImage(), warning.iconPixmap().toImage());
  // geometry() is relative to a widget's parent, so these comparisons count on both labels having
  // the same one.
  EXPECT_LT(signs[0]->geometry().right(), report.summary->geometry().left());
  EXPECT_LE(signs[0]->geometry().top(), report.summary->geometry().top());
}

}  // namespace
