#pragma once
// The paths that a list control's items hold, indexed beside the items, so that asking
// whether a path is listed costs the same for a list of 100,000 files as for ten. It
// follows the control's model, whoever adds, takes or clears items.
#include <QByteArray>
#include <QHash>
#include <QListWidget>
#include <QObject>

class PathIndex : public QObject {
  Q_OBJECT

 public:
  // The index of `list`, made as the list's child the first time it is asked for.
  static const PathIndex& Of(const QListWidget& list);

  // True when an item holds exactly `path`, byte for byte.
  bool Contains(const QByteArray& path) const { return items_holding_.contains(path); }

 private:
  explicit PathIndex(QListWidget& list);
  void Add(int first_row, int last_row);
  void Remove(int first_row, int last_row);
  void Rebuild();
  QByteArray PathAt(int row) const;

  const QAbstractItemModel& model_;
  QHash<QByteArray, int> items_holding_;  // how many items hold each path
};
