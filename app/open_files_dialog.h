#pragma once
// The add dialog, the desktop's own where a platform theme offers one. Made anew each
// time: kept hidden, it would go on reading its last folder, telling a screen reader of
// each change, and Qt 6.4's completion list would keep the keyboard after Enter.
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QWidget>

class OpenFilesDialog : public QObject {
 public:
  explicit OpenFilesDialog(QWidget* parent);

  // Runs the dialog in `folder`: the full paths of the files chosen, in the dialog's order,
  // or none when the user cancels or chose only files that are not local.
  QStringList Execute(const QString& folder);
};

// The paths of the local files among `chosen`: a desktop's dialog may offer remote places,
// whose files have no path.
QStringList LocalFiles(const QList<QUrl>& chosen);
