#pragma once
// The title of the program's message boxes and dialogs.
#include <QString>

// Made from the program file's name: without its folder, cut at the first ".", the first
// character in upper case, the rest lower.
QString ApplicationTitle(const QString& program_file);
// The title for the running program.
QString ApplicationTitle();
