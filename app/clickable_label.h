#pragma once
// A label that works as a link: it reports a click of the left mouse button, and Enter,
// Return or Space while it has the keyboard's focus, which Tab gives it. The style draws
// its focus as it draws every control's.
#include <QLabel>

class ClickableLabel : public QLabel {
  Q_OBJECT

 public:
  ClickableLabel(const QString& text, QWidget* parent);

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};
