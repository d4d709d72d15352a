#pragma once
// The link label's colour on the window's palette.
#include <QColor>
#include <QPalette>

#include "app/colour_contrast.h"

// Navy where it reads on the window's background (a contrast of 4.5 or more); otherwise
// the palette's own link colour where that reads, else black or white, whichever reads
// better.
QColor LinkColour(const QPalette& palette);
