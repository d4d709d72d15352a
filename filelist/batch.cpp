/*
 * Turns the checked format into a target, converts the listed files in turn on the calling thread,
 * and formats those skipped as text.
 */
#include "filelist/batch.h"

#include <QFile>

#include "filelist/file_list.h"
#include "platform/imaging/output_sync.h"

BatchTarget ChooseTarget(bool png_checked, bool jpg_checked, bool bmp_checked) {
  if (png_checked) return {".png", tfPNG};
  if (jpg_checked) return {".jpg", tfJPEG};
  if (bmp_checked) return {".bmp", tfBMP};
  return {".png", tfPNG};
}

void ConvertFileList(QListWidget& list, const BatchTarget& target, std::vector<SkippedFile>& skipped) {
  const OutputSync sync;  // the outputs reach the disk when the batch ends, all at once
  const int count = list.count();
  for (int row = 0; row < count; ++row) {
    list.setCurrentRow(row);
    // Painted now: the batch takes no events until it ends.
    list.repaint();
    // The stored bytes, not the row's text, where undecodable bytes were replaced.
    const QByteArray input = FilePath(*list.item(row));
    // The extension is added, not swapped: "a.webp" gives "a.webp.png".
    const Status converted = ConvertWebPFile(input.toStdString(), (input + target.extension.toUtf8()).toStdString(),
                                             target.format);
    // Only a returned failure is recorded here; an exception leaves the loop at once, keeping
    // earlier entries.
    if (!converted.ok()) skipped.push_back({list.item(row)->text(), QFile::decodeName(converted.reason().c_str())});
  }
}

QString SkippedFilesText(const std::vector<SkippedFile>& skipped) {
  QStringList lines;
  for (const SkippedFile& file : skipped) lines << file.path + ": " + file.reason;
  // No newline follows the last line; an empty list gives empty text.
  return lines.join('\n');
}
