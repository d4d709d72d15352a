#pragma once
// Drops the clicks and key presses that the user made while the window could not take
// them, so that they are not replayed on whatever the window shows afterwards.
#include <QElapsedTimer>
#include <QObject>
#include <optional>

// Watches every input event of the application while it lives. Input events carry the
// time the window system stamped them with, in milliseconds of a clock of its own; the
// filter learns that clock from the latest event it sees.
class StaleInputFilter : public QObject {
 public:
  explicit StaleInputFilter(QObject* parent);
  ~StaleInputFilter() override;
  StaleInputFilter(const StaleInputFilter&) = delete;
  StaleInputFilter& operator=(const StaleInputFilter&) = delete;

  // From now on, mouse button and key events stamped before this moment are dropped
  // when they are delivered. Drops and everything else pass.
  void DiscardInputMadeUntilNow();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::optional<quint64> latest_stamp_;  // of the latest input event seen
  QElapsedTimer since_latest_;           // started when it was seen
  std::optional<quint64> discard_until_;
};
