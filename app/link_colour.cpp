/*
 * Tries navy, then the palette's link colour, against the window background, and falls back to
 * black or white when neither reaches kLegible.
 */
#include "app/link_colour.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr QColor kNavy(0, 0, 128);
constexpr double kLegible = 4.5;

double Linear(double channel) {
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double RelativeLuminance(const QColor& colour) {
  const QColor rgb = colour.toRgb();
  return 0.2126 * Linear(rgb.redF()) + 0.7152 * Linear(rgb.greenF()) + 0.0722 * Linear(rgb.blueF());
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
  // The braced list makes std::minmax return copies; with two plain arguments it would return
  // references to expired temporaries.
  const auto [darker, lighter] = std::minmax({RelativeLuminance(a), RelativeLuminance(b)});
  return (lighter + 0.05) / (darker + 0.05);
}

QColor LinkColour(const QPalette& palette) {
  const QColor background = palette.color(QPalette::Window);
  // On white, navy scores about 1.05 / 0.066 = 16 and is kept; on black about 1.3, so the next
  // choice is tried.
  if (ContrastRatio(kNavy, background) >= kLegible) return kNavy;
  const QColor link = palette.color(QPalette::Link);
  if (ContrastRatio(link, background) >= kLegible) return link;
  return ContrastRatio(Qt::black, background) >= ContrastRatio(Qt::white, background) ? QColor(Qt::black)
                                                                                      : QColor(Qt::white);
}
