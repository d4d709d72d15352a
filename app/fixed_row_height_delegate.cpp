/*
 * Keeps the width of the base delegate's hint and replaces its height, so long rows still widen
 * the list's contents.
 */
#include "app/fixed_row_height_delegate.h"

FixedRowHeightDelegate::FixedRowHeightDelegate(int row_height, QObject* parent)
    : QStyledItemDelegate(parent), row_height_(row_height) {}

QSize FixedRowHeightDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  return {QStyledItemDelegate::sizeHint(option, index).width(), row_height_};
}
