#include "filelist/batch.h"

#include <QFile>

#include "platform/imaging/output_sync.h"

BatchTarget ChooseTarget(bool png_checked, bool jpg_checked, bool bmp_checked) {
  if (png_checked) return {".png", tfPNG};
  if (jpg_checked) return {".jpg", tfJPEG};
  if (bmp_checked) return {".bmp", tfBMP};
  return {".png", tfPNG};
}

std::vector<SkippedFile> ConvertFileList(QListWidget& list, const BatchTarget& target) {
  const OutputSync sync;  // the outputs reach the disk when the batch ends, all at once
  std::vector<SkippedFile> skipped;
  const int count = list.count();
  for (int row = 0; row < count; ++row) {
    list.setCurrentRow(row);
    // Painted now: the batch takes no events until it ends.
    list.repaint();
    const QString input = list.item(row)->text();
    const Status converted = ConvertWebPFile(QFile::encodeName(input).toStdString(),
                                             QFile::encodeName(input + target.extension).toStdString(),
                                             target.format);
    if (!converted.ok()) skipped.push_back({input, QFile::decodeName(converted.reason().c_str())});
  }
  return skipped;
}

QString SkippedFilesMessage(const std::vector<SkippedFile>& skipped) {
  QString message = "These files were not converted:\n";
  for (const SkippedFile& file : skipped) message += "\n" + file.path + ": " + file.reason;
  return message;
}
