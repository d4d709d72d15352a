#include "filelist/file_list.h"

#include <limits>

bool ListContainsText(const QString& text, const QListWidget& list) {
  for (int row = 0; row < list.count(); ++row)
    if (list.item(row)->text() == text) return true;
  return false;
}

void AddFilesToList(const QStringList& candidates, QListWidget& list) {
  for (const QString& path : candidates) {
    if (ListContainsText(path, list)) continue;
    // An item view addresses its rows by int; that is the one limit the control has.
    if (list.count() == std::numeric_limits<int>::max()) throw EOutOfResources();
    list.addItem(path);
  }
  if (!candidates.isEmpty() && list.count() > 0) list.setCurrentRow(list.count() - 1);
}

void RemoveSelectedFile(QListWidget& list) {
  const QList<QListWidgetItem*> selected = list.selectedItems();
  if (selected.isEmpty()) return;
  delete list.takeItem(list.row(selected.first()));
  // Taking the item moves the current row to a neighbour; the user picks the next one.
  list.setCurrentRow(-1);
  list.clearSelection();
}

void ClearFileList(QListWidget& list) { list.clear(); }
