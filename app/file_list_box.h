#pragma once
// The window's list of files, its rows 15 pixels high whatever the font's line height.
#include <QListWidget>

// A list that tells a screen reader of its current item only while it has the focus: Qt 6.4's
// tells it as the focus moving there whenever the item changes, also when files are added with
// the focus on a button, and the screen reader then holds two objects focused.
class FileListBox : public QListWidget {
 public:
  explicit FileListBox(QWidget* parent);

 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
};
