#include "app/batch.h"

#include <QEventLoop>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "batch/batch_pipeline.h"
#include "filelist/file_list.h"

namespace {

// The batch's progress, from its thread, as the selection of the list's item at `next`
// (the last once all are done), shown through this thread's event queue.
BatchProgress SelectionProgress(QListWidget& list, const std::function<void(int done)>& done, int last) {
  return [&list, &done, last](std::size_t next) {
    QMetaObject::invokeMethod(
        &list,
        [&list, &done, last, next = static_cast<int>(next)] {
          list.setCurrentRow(std::min(next, last));
          if (done) done(next);
        },
        Qt::QueuedConnection);
  };
}

// The batch on a thread of its own, so that this one goes on painting and answering the
// window manager.
BatchResult RunOffThisThread(QListWidget& list, const std::vector<BatchFile>& files, TargetFormat format,
                             WorkerPool& pool, const std::function<void(int done)>& done) {
  const BatchProgress show = SelectionProgress(list, done, static_cast<int>(files.size()) - 1);
  list.setCurrentRow(0);
  QEventLoop waiting;
  BatchResult result;
  // Nothing may leave the thread: an exception there would end the program. ConvertBatch
  // throws nothing, also where its settings cannot be read.
  const auto convert = [&]() noexcept { result = ConvertBatch(pool, files, format, show); };
  std::jthread batch;
  try {
    batch = std::jthread([&]() noexcept {
      convert();
      // After the last progress, so that every selection is shown before the wait ends.
      // Its event is the one allocation that the wait needs: tried until it can be had.
      for (;;) {
        try {
          QMetaObject::invokeMethod(&waiting, &QEventLoop::quit, Qt::QueuedConnection);
          return;
        } catch (...) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
    });
  } catch (const std::system_error&) {
    // No thread can be had (a cap on the user's threads that others fill): the batch
    // converts here, the window still until it ends, rather than not at all.
    convert();
    return result;
  }
  waiting.exec();
  return result;
}

}  // namespace

void ConvertFileList(QListWidget& list, const BatchTarget& target, WorkerPool& pool, BatchOutcome& outcome,
                     const std::function<void(int done)>& done) {
  std::vector<BatchFile> files;
  for (int row = 0; row < list.count(); ++row) {
    const QByteArray input = FilePath(*list.item(row));
    files.push_back({input.toStdString(), (input + QFile::encodeName(target.extension)).toStdString()});
  }
  outcome.file_count = list.count();
  if (files.empty()) return;
  const BatchResult result = RunOffThisThread(list, files, target.format, pool, done);
  outcome.converted = static_cast<int>(result.converted);
  for (const std::string& line : result.unsynced) outcome.unsynced << QFile::decodeName(line.c_str());
  for (const auto& [row, status] : result.passed_over)
    outcome.skipped.push_back({list.item(static_cast<int>(row))->text(), QFile::decodeName(status.reason().c_str())});
  if (!result.error) return;
  outcome.stopped_at = static_cast<int>(result.stopped_at);
  list.setCurrentRow(outcome.stopped_at);
  std::rethrow_exception(result.error);
}

QString SkippedFilesText(const std::vector<SkippedFile>& skipped) {
  QStringList lines;
  for (const SkippedFile& file : skipped) lines << file.path + ": " + file.reason;
  return lines.join('\n');
}
