#include "app/radio_boundary_style.h"

#include <QPainter>
#include <QStyleOption>

#include "app/colour_contrast.h"

QColor RadioBoundaryColour(const QPalette& palette) {
  constexpr int kSteps = 32;
  const QColor window = palette.color(QPalette::Window);
  const QColor inside = palette.color(QPalette::Base);
  // Towards black or white where the window's text is too close to the window.
  for (const QColor& end : {palette.color(QPalette::WindowText), BlackOrWhiteOn(window)}) {
    for (int step = 1; step <= kSteps; ++step) {
      const QColor candidate = Blend(window, end, static_cast<double>(step) / kSteps);
      if (ContrastRatio(candidate, window) >= kVisible && ContrastRatio(candidate, inside) >= kVisible) {
        return candidate;
      }
    }
  }
  return BlackOrWhiteOn(window);
}

RadioBoundaryStyle::RadioBoundaryStyle(QObject* owner) { setParent(owner); }

void RadioBoundaryStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                       const QWidget* widget) const {
  QProxyStyle::drawPrimitive(element, option, painter, widget);
  if (element != PE_IndicatorRadioButton || !(option->state & State_Off)) return;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  // Two pixels wide, just inside the indicator, so that where the ring is upright or level
  // it covers whole pixels in its own colour, whether the indicator's middle falls on a
  // pixel or between two.
  constexpr double kPenWidth = 2;
  painter->setPen(QPen(RadioBoundaryColour(option->palette), kPenWidth));
  painter->setBrush(Qt::NoBrush);
  const double inset = kPenWidth / 2;
  painter->drawEllipse(QRectF(option->rect).adjusted(inset, inset, -inset, -inset));
  painter->restore();
}
