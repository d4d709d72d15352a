#include "app/typed_names_file_dialog.h"

#include <QCompleter>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileInfo>
#include <algorithm>

TypedNamesFileDialog::TypedNamesFileDialog(QWidget* parent) : QFileDialog(parent) {
  setObjectName("OpenDialog1");
  // Qt names its own dialog so, but gives a desktop's dialog no name.
  setWindowTitle("Open");
  setFileMode(QFileDialog::ExistingFiles);
  setDefaultSuffix("webp");
  setNameFilter("*.WEBP Files (*.webp)");
}

void TypedNamesFileDialog::setVisible(bool visible) {
  QFileDialog::setVisible(visible);
  // Qt makes its own dialog's widgets only where the desktop's dialog is not shown, which
  // it knows once it has tried to show that.
  if (visible && name_box_ == nullptr && !testAttribute(Qt::WA_DontShowOnScreen)) TakeTypedNames();
}

void TypedNamesFileDialog::accept() {
  // Qt 6.4 leaves the name box's completion popup up, holding the keyboard, once the
  // dialog is gone.
  if (name_box_ != nullptr && name_box_->completer() != nullptr) name_box_->completer()->popup()->hide();
  // A folder's name still opens that folder. Other names are taken without the dialog's
  // own test that each one is a file it shows: a name that does not exist is listed, and
  // converting it reports that it cannot be opened.
  // Qt takes the view's selection alone where there is one. Typed last, the name box holds
  // every name, typed or picked, which the view misses where it does not list them; picked
  // last, the view's selection is whole, while the box holds only what fits (some 1,700).
  if (view_ != nullptr && typed_last_) view_->selectionModel()->clearSelection();
  const QStringList chosen = selectedFiles();
  const auto is_folder = [](const QString& path) { return QFileInfo(path).isDir(); };
  if (view_ == nullptr || chosen.isEmpty() || std::ranges::any_of(chosen, is_folder)) {
    QFileDialog::accept();
    return;
  }
  QDialog::accept();
}

void TypedNamesFileDialog::TakeTypedNames() {
  auto* buttons = findChild<QDialogButtonBox*>("buttonBox");
  auto* name_box = findChild<QLineEdit*>("fileNameEdit");
  auto* view = findChild<QAbstractItemView*>("listView");
  if (name_box == nullptr || view == nullptr || buttons == nullptr) return;
  name_box_ = name_box;
  view_ = view;
  // Qt's dialog greys Open whenever it looks again at the name box and finds a name that
  // it does not list, also once a folder has been read.
  open_ = buttons->button(QDialogButtonBox::Open);
  open_->installEventFilter(this);
  connect(name_box_, &QLineEdit::textChanged, open_, [this] {
    if (HasTypedNames()) open_->setEnabled(true);
  });
  // The box changes while it has the focus only by typing; Qt writes a selection into it
  // only when it has not. Typing selects the listed files it names, the box still focused.
  connect(name_box_, &QLineEdit::textChanged, this, [this] {
    if (name_box_->hasFocus()) typed_last_ = true;
  });
  connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (!name_box_->hasFocus()) typed_last_ = false;
  });
}

bool TypedNamesFileDialog::HasTypedNames() const { return !name_box_->text().trimmed().isEmpty(); }

bool TypedNamesFileDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == open_ && event->type() == QEvent::EnabledChange && !open_->isEnabled() && HasTypedNames())
    open_->setEnabled(true);
  return QFileDialog::eventFilter(watched, event);
}
