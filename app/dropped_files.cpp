#include "app/dropped_files.h"

#include <QUrl>

QString ExtractFileExt(const QString& path) {
  const qsizetype dot = path.lastIndexOf(u'.');
  if (dot < 0 || dot < path.lastIndexOf(u'/')) return {};
  return path.mid(dot);
}

QStringList DroppedPaths(const QMimeData& data) {
  QStringList paths;
  for (const QUrl& url : data.urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  return paths;
}
