#pragma once
// Reading the paths out of a drop from the file manager.
#include <QMimeData>
#include <QString>
#include <QStringList>

// The extension of `path`: from the last "." after the last "/" to the end, the dot
// included; empty when there is no such dot.
QString ExtractFileExt(const QString& path);

// The local paths of the dropped URLs, in the order of the drop; URLs that do not name a
// local file ("http:", "sftp:"...) are left out.
QStringList DroppedPaths(const QMimeData& data);
