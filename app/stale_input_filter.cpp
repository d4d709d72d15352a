#include "app/stale_input_filter.h"

#include <QApplication>
#include <QInputEvent>
#include <algorithm>
#include <array>
#include <cstdint>

namespace {

bool IsUserInput(const QEvent& event) {
  constexpr std::array kUserInput{QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                                  QEvent::KeyPress,         QEvent::KeyRelease,         QEvent::Wheel};
  return std::find(kUserInput.begin(), kUserInput.end(), event.type()) != kUserInput.end();
}

// X11 stamps are 32 bits wide and wrap after 49 days; compared in that width, a stamp
// just past the wrap is still later.
bool StampedAtOrBefore(quint64 stamp, quint64 moment) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(stamp - moment)) <= 0;
}

}  // namespace

StaleInputFilter::StaleInputFilter(QObject* parent) : QObject(parent) { qApp->installEventFilter(this); }

// Qt's bridge to a screen reader, installed again whenever one registers for more events,
// takes each key first and re-sends an unstamped copy: installed again, this filter
// judges the stamped key itself, and a stale one never reaches the bridge to be copied.
void StaleInputFilter::BeginDiscarding() {
  discarding_ = true;
  qApp->installEventFilter(this);
}

void StaleInputFilter::EndDiscarding() {
  discarding_ = false;
  qApp->installEventFilter(this);
  // The window system's clock has gone on since the latest event seen, by the time
  // that passed since.
  if (latest_stamp_) discard_until_ = *latest_stamp_ + static_cast<quint64>(since_latest_.elapsed());
}

bool StaleInputFilter::eventFilter(QObject* watched, QEvent* event) {
  if (!IsUserInput(*event)) return QObject::eventFilter(watched, event);
  const quint64 stamp = static_cast<QInputEvent*>(event)->timestamp();
  // A copy of a key already judged: it tells nothing of the window system's clock.
  if (stamp == 0) return discarding_ || QObject::eventFilter(watched, event);
  const bool stale = discard_until_ && StampedAtOrBefore(stamp, *discard_until_);
  if (stale) return true;
  discard_until_.reset();
  // Learnt also from the events dropped, which are the latest while a batch runs.
  latest_stamp_ = stamp;
  since_latest_.start();
  return discarding_ || QObject::eventFilter(watched, event);
}
