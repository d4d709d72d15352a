#pragma once
// The box that ends a batch that passed files over: how many of how many files were not
// converted, then each of them with the reason, in a list that scrolls and wraps, so that
// it fits on the screen whatever the count and every path can be read whole.
#include <QDialog>
#include <vector>

#include "filelist/batch.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

class SkippedFilesReport : public QDialog {
 public:
  // `file_count`: how many files the batch was given.
  SkippedFilesReport(const std::vector<SkippedFile>& skipped, int file_count, QWidget* parent);

  QLabel* summary;
  QPlainTextEdit* files;
  QPushButton* copyAll;  // puts the whole list on the clipboard as text
  QPushButton* ok;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void SizeToFitScreen(int rows);
};

// "2 of 5 files were not converted:" and its singular forms.
QString SkippedSummary(int skipped, int file_count);
