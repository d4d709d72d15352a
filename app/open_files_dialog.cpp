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
  NoteWhereTheUserChoseLast();
}

void OpenFilesDialog::setVisible(bool visible) {
  // Each time it opens with no choice made: a name left from the last time, typed and
  // cancelled or already listed, would be taken by a mere Enter.
  if (visible && view_ != nullptr && name_box_ != nullptr) {
    view_->selectionModel()->clearSelection();
    name_box_->clear();
    typed_last_ = false;
  }
  QFileDialog::setVisible(visible);
}

void OpenFilesDialog::accept() {
  // A folder's name still opens that folder. Other names are taken without the dialog's
  // own test that each one is a file it shows: a name that does not exist is listed, and
  // converting it reports that it cannot be opened.
  // Qt takes the view's selection alone whenever there is one. Once the user has typed,
  // the name box holds every name, typed or picked, while the view misses typed names
  // that it does not list. Picked last, the view's selection is whole, while the box
  // holds only as many names as fit in it (some 1,700 short ones).
  if (typed_last_) view_->selectionModel()->clearSelection();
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

void OpenFilesDialog::NoteWhereTheUserChoseLast() {
  if (name_box_ == nullptr || view_ == nullptr) return;
  // The box changes while it has the focus only by typing; Qt writes a selection into it
  // only when it has not. Typing selects the listed files it names, the box still focused.
  connect(name_box_, &QLineEdit::textChanged, this, [this] {
    if (name_box_->hasFocus()) typed_last_ = true;
  });
  connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (!name_box_->hasFocus()) typed_last_ = false;
  });
}

bool OpenFilesDialog::HasTypedNames() const { return !name_box_->text().trimmed().isEmpty(); }

bool OpenFilesDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == open_ && event->type() == QEvent::EnabledChange && !open_->isEnabled() && HasTypedNames())
    open_->setEnabled(true);
  return QFileDialog::eventFilter(watched, event);
}
