/*
 * Turns a caught exception into the text of a modal box, owned by whichever window is active.
 */
#include "app/error_handler.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <new>

#include "app/application_title.h"
#include "platform/errors.h"

QString WithFinalPeriod(QString message) {
  // The empty test guards back(). "failed (5)" stays as it is, since ")" sorts before "."; letters
  // and digits gain the period.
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
