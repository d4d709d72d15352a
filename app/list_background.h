#pragma once
// The file list's background, which must show where the list is: it has no frame.
#include <QColor>
#include <QPalette>

// The palette's base where it stands apart from the window (a contrast of 1.3 or more);
// else the base made lighter or darker, the way it already differs from the window (on
// a light window lighter where they are alike), or the other way where that cannot
// reach it, as far as sets it apart while the list's text still reads (4.5 or more).
QColor ListBackground(const QPalette& palette);
