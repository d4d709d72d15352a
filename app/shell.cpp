/*
 * Parses the address as a QUrl for QDesktopServices to open.
 */
#include "app/shell.h"

#include <QDesktopServices>
#include <QUrl>

void ShellExecute(const QString& address) { QDesktopServices::openUrl(QUrl(address)); }
