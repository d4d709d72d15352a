#pragma once
// List rows of one fixed height, whatever the font's line height.
#include <QStyledItemDelegate>

class FixedRowHeightDelegate : public QStyledItemDelegate {
 public:
  FixedRowHeightDelegate(int row_height, QObject* parent);
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  int row_height_;
};
