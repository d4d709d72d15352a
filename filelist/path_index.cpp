#include "filelist/path_index.h"

#include "filelist/file_list.h"

const PathIndex& PathIndex::Of(const QListWidget& list) {
  if (auto* index = list.findChild<PathIndex*>(QString(), Qt::FindDirectChildrenOnly)) return *index;
  // The index is kept beside the items; making it changes none of them.
  return *new PathIndex(const_cast<QListWidget&>(list));
}

// Read through the model, which is still whole when it says it was cleared as the list
// is destroyed, while the list itself is not.
PathIndex::PathIndex(QListWidget& list) : QObject(&list), model_(*list.model()) {
  connect(&model_, &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex&, int first, int last) { Add(first, last); });
  connect(&model_, &QAbstractItemModel::rowsAboutToBeRemoved, this,
          [this](const QModelIndex&, int first, int last) { Remove(first, last); });
  connect(&model_, &QAbstractItemModel::modelReset, this, &PathIndex::Rebuild);
  // Items hold their paths from before they are listed; a path changed afterwards, which
  // the model does not say the old value of, costs a new index.
  connect(&model_, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
            if (roles.isEmpty() || roles.contains(kPathRole)) Rebuild();
          });
  Rebuild();
}

QByteArray PathIndex::PathAt(int row) const { return model_.index(row, 0).data(kPathRole).toByteArray(); }

void PathIndex::Add(int first_row, int last_row) {
  for (int row = first_row; row <= last_row; ++row) ++items_holding_[PathAt(row)];
}

void PathIndex::Remove(int first_row, int last_row) {
  for (int row = first_row; row <= last_row; ++row) {
    const auto held = items_holding_.find(PathAt(row));
    if (--*held == 0) items_holding_.erase(held);
  }
}

void PathIndex::Rebuild() {
  items_holding_.clear();
  Add(0, model_.rowCount() - 1);
}
