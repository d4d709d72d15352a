#pragma once
// Setting up and reading back a list control in the tests.
#include <QFile>
#include <QListWidget>
#include <QStringList>
#include <ostream>

#include "filelist/file_list.h"

// Failures show text as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

// Lists `paths` as the dialog or a drop would, without changing the selection.
inline void ListPaths(QListWidget& list, const QStringList& paths) {
  for (const QString& path : paths) AppendFile(QFile::encodeName(path), list);
}

// The candidates of an intake, as the file system's bytes.
inline QList<QByteArray> Candidates(const QStringList& paths) {
  QList<QByteArray> bytes;
  for (const QString& path : paths) bytes << QFile::encodeName(path);
  return bytes;
}

// The items of `list`, in order.
inline QStringList Items(const QListWidget& list) {
  QStringList items;
  for (int row = 0; row < list.count(); ++row) items << list.item(row)->text();
  return items;
}

// The row of the selected item, -1 when none is selected.
inline int SelectedRow(const QListWidget& list) {
  const QList<QListWidgetItem*> selected = list.selectedItems();
  return selected.isEmpty() ? -1 : list.row(selected.first());
}

// Fills `list` with `items` and selects `row` (none when -1).
inline void Fill(QListWidget& list, const QStringList& items, int row) {
  ListPaths(list, items);
  list.setCurrentRow(row);
  list.clearSelection();
  if (row >= 0) list.item(row)->setSelected(true);
}
