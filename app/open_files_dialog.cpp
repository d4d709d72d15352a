#include "app/open_files_dialog.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFileInfo>
#include <algorithm>

OpenFilesDialog::OpenFilesDialog(QWidget* parent) : QFileDialog(parent) {
  setObjectName("OpenDialog1");
  setOption(QFileDialog::DontUseNativeDialog);
  setFileMode(QFileDialog::ExistingFiles);
  setDefaultSuffix("webp");
  setNameFilter("*.WEBP Files (*.webp)");
  name_box_ = findChild<QLineEdit*>("fileNameEdit");
  view_ = findChild<QAbstractItemView*>("listView");
  KeepOpenEnabledForTypedNames();
}

void OpenFilesDialog::setVisible(bool visible) {
  // Each time it opens with no choice made: a name left from the last time, typed and
  // cancelled or already listed, would be taken by a mere Enter.
  if (visible && view_ != nullptr && name_box_ != nullptr) {
    view_->selectionModel()->clearSelection();
    name_box_->clear();
  }
  QFileDialog::setVisible(visible);
}

void OpenFilesDialog::accept() {
  // A folder's name still opens that folder. Other names are taken without the dialog's
  // own test that each one is a file it shows: a name that does not exist is listed, and
  // converting it reports that it cannot be opened.
  // The name box holds every name, whether typed or picked in the view; the view's
  // selection misses the typed ones that it does not list, yet would be taken alone.
  if (view_ != nullptr) view_->selectionModel()->clearSelection();
  const QStringList chosen = selectedFiles();
  if (chosen.isEmpty() || std::any_of(chosen.begin(), chosen.end(), [](const QString& path) {
        return QFileInfo(path).isDir();
      })) {
    QFileDialog::accept();
    return;
  }
  QDialog::accept();
}

void OpenFilesDialog::KeepOpenEnabledForTypedNames() {
  // Qt's dialog greys Open whenever it looks again at the name box and finds a name that
  // it does not list, also once a folder has been read.
  auto* buttons = findChild<QDialogButtonBox*>("buttonBox");
  if (name_box_ == nullptr || buttons == nullptr) return;
  open_ = buttons->button(QDialogButtonBox::Open);
  open_->installEventFilter(this);
  connect(name_box_, &QLineEdit::textChanged, open_, [this] {
    if (HasTypedNames()) open_->setEnabled(true);
  });
}

bool OpenFilesDialog::HasTypedNames() const { return !name_box_->text().trimmed().isEmpty(); }

bool OpenFilesDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == open_ && event->type() == QEvent::EnabledChange && !open_->isEnabled() && HasTypedNames())
    open_->setEnabled(true);
  return QFileDialog::eventFilter(watched, event);
}
