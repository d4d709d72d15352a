#include "app/file_list_box.h"

#include <QStyledItemDelegate>

namespace {

class FixedRowHeightDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), 15};
  }
};

}  // namespace

FileListBox::FileListBox(QWidget* parent) : QListWidget(parent) { setItemDelegate(new FixedRowHeightDelegate(this)); }

void FileListBox::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  // The list view's own part of this adds only the screen reader's focus event.
  if (hasFocus()) QListWidget::currentChanged(current, previous);
  else QAbstractItemView::currentChanged(current, previous);
}
