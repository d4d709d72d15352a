#pragma once
// The box that ends a batch that did not convert every file, or whose outputs may not
// have reached the disk: how many files of how many were not converted, then each file
// passed over with the reason, the file whose error ended the batch and how many after it
// were not tried, and the file systems that may have lost outputs, in a list that scrolls
// and wraps, so that it fits on the screen whatever the count and every path can be read
// whole.
#include <QDialog>
#include <QListWidget>

#include "app/batch.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

class BatchReport : public QDialog {
 public:
  // `list`: the list the batch ran over, which names the file where an error ended it.
  BatchReport(const BatchOutcome& outcome, const QListWidget& list, QWidget* parent);

  // True when a batch that ended so leaves the user something to know.
  static bool IsDue(const BatchOutcome& outcome);

  QLabel* summary;
  QPlainTextEdit* files;
  QPushButton* copyAll;  // puts the whole report on the clipboard as text
  QPushButton* ok;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void SizeToFitScreen(int rows);
};

// "2 of 5 files were not converted (3 were):", "3 of 3 files were converted:" and their
// singular forms.
QString BatchSummary(const BatchOutcome& outcome);

// The report's list: the files passed over, then the one whose error ended the batch with
// a line on those after it, then the file systems' lines.
QStringList BatchReportLines(const BatchOutcome& outcome, const QListWidget& list);
