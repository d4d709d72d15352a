#pragma once
// The file list's background, which must show where the list is: it has no frame.
#include <QColor>
#include <QPalette>

// The palette's base where it stands apart from the window (a contrast of 1.3 or more); else
// the base made lighter or darker as it already differs (lighter on a light window where
// alike), or the other way, as far as sets it apart while its text still reads (4.5).
QColor ListBackground(const QPalette& palette);
