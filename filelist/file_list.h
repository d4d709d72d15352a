#pragma once
// The list of files to convert. Its items live in the list control itself: each item
// keeps the full path as the dialog or the drop delivered it, as the bytes the file system
// uses, in order of arrival, no two equal. The row shows the path as text.
#include <QByteArray>
#include <QList>
#include <QListWidget>

#include "platform/errors.h"

// The list control took no further item.
class EOutOfResources : public Exception {
 public:
  EOutOfResources() : Exception("Unable to insert a line") {}
};

// The item data role that holds the path's bytes; the text is for the eye only.
constexpr int kPathRole = Qt::UserRole;

// The path that `item` stands for.
QByteArray FilePath(const QListWidgetItem& item);

// True when an item of `list` holds exactly the path `text`, byte for byte. Answered from
// an index kept beside the list, so that taking in n files costs O(n).
bool ListContainsText(const QByteArray& text, const QListWidget& list);

// Appends an item for `path`, shown as text, with replacement characters for bytes that
// are not valid in the file system's encoding. Throws EOutOfResources when the list is full.
void AppendFile(const QByteArray& path, QListWidget& list);

// Appends each candidate that is not listed yet, in the order given. When at least one
// was offered, the last item is then selected, even if nothing was added. Throws
// EOutOfResources when the list is full; the items appended before stay.
void AddFilesToList(const QList<QByteArray>& candidates, QListWidget& list);

// Deletes the selected item, if any; afterwards nothing is selected.
void RemoveSelectedFile(QListWidget& list);

// Deletes every item.
void ClearFileList(QListWidget& list);
