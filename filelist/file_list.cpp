#include "filelist/file_list.h"

#include <QFile>
#include <limits>

#include "filelist/path_index.h"

QByteArray FilePath(const QListWidgetItem& item) { return item.data(kPathRole).toByteArray(); }

bool ListContainsText(const QByteArray& text, const QListWidget& list) { return PathIndex::Of(list).Contains(text); }

void AppendFile(const QByteArray& path, QListWidget& list) {
  // An item view addresses its rows by int; that is the one limit the control has.
  if (list.count() == std::numeric_limits<int>::max()) throw EOutOfResources();
  auto* item = new QListWidgetItem(QFile::decodeName(path));
  item->setData(kPathRole, path);
  list.addItem(item);
}

void AddFilesToList(const QList<QByteArray>& candidates, QListWidget& list) {
  for (const QByteArray& path : candidates)
    if (!ListContainsText(path, list)) AppendFile(path, list);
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
