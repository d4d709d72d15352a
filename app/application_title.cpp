#include "app/application_title.h"

#include <QFileInfo>

QString ApplicationTitle(const QString& program_file) {
  const QString name = QFileInfo(program_file).fileName().section('.', 0, 0);
  return name.left(1).toUpper() + name.mid(1).toLower();
}
