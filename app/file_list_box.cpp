#include "app/file_list_box.h"

void FileListBox::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  // The list view's own part of this adds only the screen reader's focus event.
  if (hasFocus()) QListWidget::currentChanged(current, previous);
  else QAbstractItemView::currentChanged(current, previous);
}
