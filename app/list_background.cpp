#include "app/list_background.h"

#include "app/colour_contrast.h"

namespace {

constexpr double kApart = 1.3;
constexpr int kSteps = 64;

}  // namespace

QColor ListBackground(const QPalette& palette) {
  const QColor window = palette.color(QPalette::Window);
  const QColor base = palette.color(QPalette::Base);
  const QColor text = palette.color(QPalette::Text);
  if (ContrastRatio(base, window) >= kApart) return base;
  const double base_to_white = ContrastRatio(base, Qt::white);
  const double window_to_white = ContrastRatio(window, Qt::white);
  const bool lighter_first =
      base_to_white != window_to_white ? base_to_white < window_to_white : BlackOrWhiteOn(window) == Qt::black;
  const QColor first = lighter_first ? QColor(Qt::white) : QColor(Qt::black);
  const QColor second = lighter_first ? QColor(Qt::black) : QColor(Qt::white);
  for (const QColor& end : {first, second}) {
    for (int step = 1; step <= kSteps; ++step) {
      const QColor candidate = Blend(base, end, static_cast<double>(step) / kSteps);
      if (ContrastRatio(candidate, window) >= kApart && ContrastRatio(candidate, text) >= kLegible) return candidate;
    }
  }
  return base;
}
