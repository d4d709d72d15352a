#include "app/stale_input_filter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include <memory>
#include <vector>

namespace {

// A widget that notes each input event that reaches it, but for the shortcut check that
// Qt makes of a key before delivering it.
class Recorder : public QWidget {
 public:
  std::vector<QEvent::Type> seen;

 protected:
  bool event(QEvent* event) override {
    if (dynamic_cast<QInputEvent*>(event) != nullptr && event->type() != QEvent::ShortcutOverride)
      seen.push_back(event->type());
    return QWidget::event(event);
  }
};

// An event of `type` as the window system delivers it, stamped `stamp`.
std::unique_ptr<QInputEvent> Stamped(QEvent::Type type, quint64 stamp) {
  const QPointF at(5, 5);
  std::unique_ptr<QInputEvent> event;
  if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
    event = std::make_unique<QKeyEvent>(type, Qt::Key_A, Qt::NoModifier, "a");
  } else if (type == QEvent::Wheel) {
    event = std::make_unique<QWheelEvent>(at, at, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                                          Qt::NoScrollPhase, false);
  } else {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    event = std::make_unique<QMouseEvent>(type, at, at, Qt::LeftButton, held, Qt::NoModifier);
  }
  event->setTimestamp(stamp);
  return event;
}

// Each click, key and turn of the wheel made during a batch is dropped, then and when it
// is delivered after it; one made after the batch is taken; a pointer's move always passes.
TEST(StaleInput, ClicksKeysAndTheWheelMadeDuringABatchAreDropped) {
  const QEvent::Type kinds[] = {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                                QEvent::KeyPress,         QEvent::KeyRelease,         QEvent::Wheel};
  for (const QEvent::Type kind : kinds) {
    SCOPED_TRACE(kind);
    QObject owner;
    StaleInputFilter filter(&owner);
    Recorder target;
    QApplication::sendEvent(&target, Stamped(kind, 1000).get());
    filter.BeginDiscarding();
    QApplication::sendEvent(&target, Stamped(kind, 1001).get());
    QApplication::sendEvent(&target, Stamped(QEvent::MouseMove, 1002).get());
    filter.EndDiscarding();
    QApplication::sendEvent(&target, Stamped(kind, 1001).get());
    // A stamp far past the batch's end, whatever the time it took.
    QApplication::sendEvent(&target, Stamped(kind, 100'000'000).get());
    EXPECT_EQ(target.seen, (std::vector<QEvent::Type>{kind, QEvent::MouseMove, kind}));
  }
}

}  // namespace
