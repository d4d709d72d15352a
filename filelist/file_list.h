#pragma once
// The list of files to convert. Its items live in the list control itself: each item is
// the full path as the dialog or the drop delivered it, in order of arrival, no two equal.
#include <QListWidget>
#include <QStringList>

#include "platform/errors.h"

// The list control took no further item.
class EOutOfResources : public Exception {
 public:
  EOutOfResources() : Exception("Unable to insert a line") {}
};

// True when an item of `list` equals `text` exactly, letter case included.
bool ListContainsText(const QString& text, const QListWidget& list);

// Appends each candidate that is not listed yet, in the order given. When at least one
// was offered, the last item is then selected, even if nothing was added. Throws
// EOutOfResources when the list is full; the items appended before stay.
void AddFilesToList(const QStringList& candidates, QListWidget& list);

// Deletes the selected item, if any; afterwards nothing is selected.
void RemoveSelectedFile(QListWidget& list);

// Deletes every item.
void ClearFileList(QListWidget& list);
