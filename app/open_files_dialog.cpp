#include "app/open_files_dialog.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

OpenFilesDialog::OpenFilesDialog(QWidget* parent) : QFileDialog(parent) {
  setObjectName("OpenDialog1");
  setFileMode(QFileDialog::ExistingFiles);
  setDefaultSuffix("webp");
  setNameFilter("*.WEBP Files (*.webp)");
  KeepOpenEnabledForTypedNames();
}

void OpenFilesDialog::accept() {
  // A folder's name still opens that folder. Other names are taken without the dialog's
  // own test that each one is a file it shows: a name that does not exist is listed, and
  // converting it reports that it cannot be opened.
  // The name box holds every name, whether typed or picked in the view; the view's
  // selection misses the typed ones that it does not list, yet would be taken alone.
  if (auto* view = findChild<QAbstractItemView*>("listView")) view->selectionModel()->clearSelection();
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
  // Qt's own dialog greys Open while the name box names a file that it does not list.
  // A native dialog has no such children, and its own rules.
  auto* name_box = findChild<QLineEdit*>("fileNameEdit");
  auto* buttons = findChild<QDialogButtonBox*>("buttonBox");
  if (name_box == nullptr || buttons == nullptr) return;
  QPushButton* open = buttons->button(QDialogButtonBox::Open);
  // Connected after the dialog's own handler, so this one has the last word.
  connect(name_box, &QLineEdit::textChanged, open, [open](const QString& text) {
    if (!text.trimmed().isEmpty()) open->setEnabled(true);
  });
}
