#pragma once
// The window's list of files.
#include <QListWidget>

// A list that tells a screen reader of its current item only while it has the focus. Qt 6.4's
// list tells it as the focus moving to that item whenever the item changes, also when files
// are added with the focus on a button: the screen reader then speaks the list, and holds
// two objects focused.
class FileListBox : public QListWidget {
 public:
  using QListWidget::QListWidget;

 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
};
