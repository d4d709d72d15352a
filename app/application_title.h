#pragma once
// The title of the program's message boxes and dialogs.
#include <QCoreApplication>
#include <QString>

// Made from the program file's name, the running program's unless given: without its
// folder, cut at the first ".", the first character in upper case, the rest lower.
QString ApplicationTitle(const QString& program_file = QCoreApplication::applicationFilePath());
