#pragma once
// The add dialog: WebP files, several at once. The desktop's own wherever a platform theme
// offers one (GNOME's through Qt's gtk3 theme, KDE's, a desktop portal's), Qt's own
// elsewhere; made anew each time it runs, as a dialog kept hidden between uses would go on
// reading its last folder and telling a screen reader of every change there.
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

 private:
  QWidget* parent_;
};

// The paths of the local files among `chosen`: a desktop's dialog may offer remote places,
// whose files have no path.
QStringList LocalFiles(const QList<QUrl>& chosen);
