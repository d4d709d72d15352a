#pragma once
// The add dialog: WebP files, several at once, and names typed in its name box taken as
// typed, whether or not such a file exists and whether or not the filter shows it.
#include <QFileDialog>

class OpenFilesDialog : public QFileDialog {
 public:
  explicit OpenFilesDialog(QWidget* parent);

 protected:
  void accept() override;

 private:
  void KeepOpenEnabledForTypedNames();
};
