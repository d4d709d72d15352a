#include "app/open_files_dialog.h"

#include "app/typed_names_file_dialog.h"

OpenFilesDialog::OpenFilesDialog(QWidget* parent) : QObject(parent), parent_(parent) {}

QStringList OpenFilesDialog::Execute(const QString& folder) {
  // Gone once it has run: kept hidden, Qt's own dialog would go on reading the folder it
  // showed, and after Enter took a typed name its name box's completion list would stay on
  // the screen and keep the keyboard (Qt 6.4).
  TypedNamesFileDialog dialog(parent_);
  dialog.setDirectory(folder);
  if (dialog.exec() != QDialog::Accepted) return {};
  return LocalFiles(dialog.selectedUrls());
}

QStringList LocalFiles(const QList<QUrl>& chosen) {
  QStringList paths;
  for (const QUrl& url : chosen)
    if (url.isLocalFile()) paths << url.toLocalFile();
  return paths;
}
