#pragma once
// Converting every listed file beside its source, on every core, while the window stays
// alive.
#include <QListWidget>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "app/batch_target.h"
#include "platform/worker_pool.h"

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

// Converts each item beside it on `pool`, running the event loop meanwhile, the current
// item and `done` following the earliest not yet done; undecodable or unwritable files are
// passed over. An error ends the batch: `outcome` filled in, the error thrown, its item selected.
void ConvertFileList(QListWidget& list, const BatchTarget& target, WorkerPool& pool, BatchOutcome& outcome,
                     const std::function<void(int done)>& done = {});

// One line for each skipped file: its path, ": " and the reason.
QString SkippedFilesText(const std::vector<SkippedFile>& skipped);
