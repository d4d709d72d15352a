#include "app/focus_ring.h"

#include <QApplication>
#include <QCommonStyle>
#include <QPainter>

#include "app/colour_contrast.h"

QColor FocusRingColour(const QPalette& palette) {
  const QColor window = palette.color(QPalette::Window);
  for (const QColor& colour : {palette.color(QPalette::Highlight), palette.color(QPalette::WindowText)}) {
    if (ContrastRatio(colour, window) >= kVisible) return colour;
  }
  return BlackOrWhiteOn(window);
}

FocusRing::FocusRing(QWidget* window) : QFocusFrame(window) {
  // Qt's common style lays the frame out as a ring two pixels wide just outside its
  // control, whatever the desktop's style does with a focus frame.
  auto* ring_style = new QCommonStyle;
  ring_style->setParent(this);
  setStyle(ring_style);
  connect(qApp, &QApplication::focusChanged, this, [this, window](QWidget*, QWidget* now) {
    setWidget(now != nullptr && now != window && now->window() == window ? now : nullptr);
  });
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
  const bool filtered = QFocusFrame::eventFilter(watched, event);
  // Qt's frame hides when its control's style changes, as when a desktop's theme reaches
  // the window after it has shown, though the control keeps the focus.
  if (watched == widget() && event->type() == QEvent::StyleChange && widget()->isVisible()) show();
  return filtered;
}

void FocusRing::paintEvent(QPaintEvent*) {
  // The style's mask leaves only the ring to paint.
  QPainter(this).fillRect(rect(), FocusRingColour(parentWidget()->palette()));
}
