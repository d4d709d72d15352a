#pragma once
// The add dialog: WebP files, several at once, and names typed in its name box taken as
// typed, whether or not such a file exists and whether or not the filter shows it.
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>

class OpenFilesDialog : public QFileDialog {
 public:
  explicit OpenFilesDialog(QWidget* parent);

 protected:
  void accept() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void KeepOpenEnabledForTypedNames();
  bool HasTypedNames() const;

  QLineEdit* name_box_ = nullptr;
  QPushButton* open_ = nullptr;
};
