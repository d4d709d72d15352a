#pragma once
// The link label's colour on the window's palette.
#include <QColor>
#include <QPalette>

// How far apart two colours are to the eye: the ratio of their relative luminances, each
// plus 0.05, from 1 (the same) to 21 (black on white), as WCAG 2 measures text.
double ContrastRatio(const QColor& a, const QColor& b);

// Navy where it reads on the window's background (a contrast of 4.5 or more); otherwise
// the palette's own link colour where that reads, else black or white, whichever reads
// better.
QColor LinkColour(const QPalette& palette);
