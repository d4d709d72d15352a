#include "app/link_colour.h"

QColor LinkColour(const QPalette& palette) {
  constexpr QColor kNavy(0, 0, 128);
  const QColor background = palette.color(QPalette::Window);
  if (ContrastRatio(kNavy, background) >= kLegible) return kNavy;
  const QColor link = palette.color(QPalette::Link);
  if (ContrastRatio(link, background) >= kLegible) return link;
  return BlackOrWhiteOn(background);
}
