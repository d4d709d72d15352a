#pragma once
// A ring around whichever control of a window has the keyboard's focus, drawn the same
// under every style in a colour that stands out from the window.
#include <QColor>
#include <QFocusFrame>
#include <QPalette>

// The palette's highlight where it stands out from the window (a contrast of 3 or
// more, as a focus indicator needs), else its window text, else black or white.
QColor FocusRingColour(const QPalette& palette);

class FocusRing : public QFocusFrame {
  Q_OBJECT

 public:
  // Follows the focus among `window`'s controls; hidden while no control of it has it.
  explicit FocusRing(QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};
