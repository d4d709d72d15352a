#pragma once
// Converting every listed file, one after the other, beside its source.
#include <QListWidget>
#include <QString>
#include <QStringList>
#include <vector>

#include "conversion/converter.h"

// What a batch writes: the extension appended to each input path, and the format.
struct BatchTarget {
  QString extension;
  TargetFormat format;
};

// The target of the first checked choice, in the order PNG, JPG, BMP; PNG when none is.
BatchTarget ChooseTarget(bool png_checked, bool jpg_checked, bool bmp_checked);

// A listed file that was not converted, and why; both as text to show.
struct SkippedFile {
  QString path;
  QString reason;
};

// What a batch did, for the report that closes it.
struct BatchOutcome {
  int file_count = 0;                // items the batch was given
  int converted = 0;                 // outputs written
  std::vector<SkippedFile> skipped;  // passed over, in list order, with the reason
  int stopped_at = -1;               // the item whose error ended the batch, or -1
  QString error;                     // that error's message, when it ended the batch
  QStringList unsynced;              // lines saying which file systems' outputs may not be on the disk
};

// Converts each item in list order into the item's path followed by the extension,
// selecting and repainting the item first so that the user sees which file is being
// converted. Files that cannot be decoded or written are passed over and appended to
// `skipped` as the batch goes, so that they are known even when an error ends it. An
// error (the file cannot be opened, no memory, no decoder) ends the batch: it is thrown
// with the failing item selected.
void ConvertFileList(QListWidget& list, const BatchTarget& target, std::vector<SkippedFile>& skipped);

// One line for each skipped file: its path, ": " and the reason.
QString SkippedFilesText(const std::vector<SkippedFile>& skipped);
