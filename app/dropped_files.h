#pragma once
// Reading the paths out of a drop from the file manager.
#include <QByteArray>
#include <QList>
#include <QMimeData>

// The extension of `path`: from the last "." after the last "/" to the end, the dot
// included; empty when there is no such dot.
QByteArray ExtractFileExt(const QByteArray& path);

// The local paths of the dropped URLs, in the order of the drop, as the file system's
// bytes: a "file:" URL's percent-escapes are decoded to bytes, whatever their encoding.
// URLs that do not name a local file ("http:", "sftp:"...) are left out.
QList<QByteArray> DroppedPaths(const QMimeData& data);
