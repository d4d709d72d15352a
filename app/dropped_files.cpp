#include "app/dropped_files.h"

#include <QUrl>

QByteArray ExtractFileExt(const QByteArray& path) {
  const qsizetype dot = path.lastIndexOf('.');
  if (dot < 0 || dot < path.lastIndexOf('/')) return {};
  return path.mid(dot);
}

QList<QByteArray> DroppedPaths(const QMimeData& data) {
  QList<QByteArray> paths;
  for (const QUrl& url : data.urls()) {
    if (!url.isLocalFile()) continue;
    // As QUrl::toLocalFile() makes it, without decoding the name as UTF-8 on the way.
    const QString host = url.host(QUrl::FullyEncoded);
    const QString encoded = (host.isEmpty() ? QString() : "//" + host) + url.path(QUrl::FullyEncoded);
    paths << QByteArray::fromPercentEncoding(encoded.toLatin1());
  }
  return paths;
}
