#pragma once
// The box that ends a batch that did not convert every file, or whose outputs may not have
// reached the disk: a summary, then the files passed over, the one an error ended it at and
// the file systems that may have lost outputs, in a list that scrolls and wraps.
#include <QDialog>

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
