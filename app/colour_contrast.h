#pragma once
// How far apart two colours are to the eye, as WCAG 2 measures it.
#include <QColor>

// WCAG 2.2's least contrasts: for text, and for what is not text (focus indicators,
// control boundaries).
constexpr double kLegible = 4.5;
constexpr double kVisible = 3.0;

// The ratio of the colours' relative luminances, each plus 0.05: from 1 (the same) to 21
// (black on white).
double ContrastRatio(const QColor& a, const QColor& b);

// The colour a `share` (0 to 1) of the way from `from` to `to`, channel by channel.
QColor Blend(const QColor& from, const QColor& to, double share);

// Black or white, whichever reads better on `background`.
QColor BlackOrWhiteOn(const QColor& background);
