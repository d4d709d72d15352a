#include "app/error_handler.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <new>

#include "platform/errors.h"

QString ApplicationTitle(const QString& program_file) {
  const QString name = QFileInfo(program_file).fileName().section('.', 0, 0);
  return name.left(1).toUpper() + name.mid(1).toLower();
}

QString ApplicationTitle() { return ApplicationTitle(QCoreApplication::applicationFilePath()); }

QString WithFinalPeriod(QString message) {
  if (!message.isEmpty() && message.back() > u'.') message += u'.';
  return message;
}

QString ErrorMessage(const std::exception& error) {
  // Messages carry paths in the file system's encoding.
  const QString message = dynamic_cast<const std::bad_alloc*>(&error) != nullptr
                              ? QString::fromUtf8(EOutOfMemory().what())
                              : QFile::decodeName(error.what());
  return WithFinalPeriod(message);
}

void ShowException(const std::exception& error) {
  QMessageBox::critical(QApplication::activeWindow(), ApplicationTitle(), ErrorMessage(error));
}
