#pragma once
// The add dialog: WebP files, several at once, and names typed in its name box taken as
// typed, whether or not such a file exists and whether or not the filter shows it. It is
// Qt's own dialog under every desktop: a desktop's dialog, which a platform theme would
// put in its place, insists that the files it opens exist.
#include <QAbstractItemView>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>

class OpenFilesDialog : public QFileDialog {
 public:
  explicit OpenFilesDialog(QWidget* parent);

  void setVisible(bool visible) override;

 protected:
  void accept() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void KeepOpenEnabledForTypedNames();
  void NoteWhereTheUserChoseLast();
  bool HasTypedNames() const;

  // Parts of Qt's dialog, found by their object names; null if a Qt renamed them.
  QLineEdit* name_box_;
  QAbstractItemView* view_;
  QPushButton* open_ = nullptr;
  // The user typed in the name box after picking in the view, if at all.
  bool typed_last_ = false;
};
