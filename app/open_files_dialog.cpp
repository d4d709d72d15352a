/*
 * Runs a new file dialog over the parent window and reduces the URLs it accepts to local paths.
 */
#include "app/open_files_dialog.h"

#include "app/typed_names_file_dialog.h"

OpenFilesDialog::OpenFilesDialog(QWidget* parent) : QObject(parent) {}

QStringList OpenFilesDialog::Execute(const QString& folder) {
  // The cast relies on the constructor, which takes only a QWidget as parent.
  TypedNamesFileDialog dialog(static_cast<QWidget*>(parent()));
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
