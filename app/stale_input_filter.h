#pragma once
// Drops the clicks and key presses that the user makes while a batch runs, so that they
// are neither taken during it nor replayed on whatever the window shows afterwards.
#include <QElapsedTimer>
#include <QObject>
#include <optional>

// Watches every input event of the application while it lives, learning the window
// system's clock (milliseconds) from the latest stamped one. An event stamped 0 is the
// copy of a key that Qt re-sends once a screen reader has heard it.
class StaleInputFilter : public QObject {
 public:
  // Qt drops it from the application's filters once it is destroyed.
  explicit StaleInputFilter(QObject* parent);

  // Until EndDiscarding, every mouse button, wheel and key event is dropped. Drops and
  // everything else pass. Each of the two sees that the filter is consulted first.
  void BeginDiscarding();
  // From now on, such events stamped before this moment are still dropped when they are
  // delivered later; the next one stamped after it passes, and so does all that follows.
  void EndDiscarding();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::optional<quint64> latest_stamp_;  // of the latest stamped input event seen
  QElapsedTimer since_latest_;           // started when it was seen
  bool discarding_ = false;
  std::optional<quint64> discard_until_;
};
