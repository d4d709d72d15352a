#pragma once
// The desktop's style, with an unchecked radio button's ring drawn where it shows: some
// styles draw it barely apart from the window, on a dark theme above all.
#include <QColor>
#include <QPalette>
#include <QProxyStyle>

// The colour nearest the window's, on the way to its text's (or black's or white's), that
// stands out from the window and from the button's inside (a contrast of 3 or more, as a
// control's boundary needs).
QColor RadioBoundaryColour(const QPalette& palette);

class RadioBoundaryStyle : public QProxyStyle {
 public:
  // Draws as the application's style does, over which it rings each unchecked indicator.
  explicit RadioBoundaryStyle(QObject* owner);
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};
