/*
 * Turns a count of finished files into a percentage and broadcasts it on the session bus, from
 * construction until the destructor hides it.
 */
#include "app/launcher_progress.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>
#include <utility>

LauncherProgress::LauncherProgress(QString desktop_file, int total)
    : app_uri_("application://" + std::move(desktop_file)), total_(total) {
  // Passes the repeat check in Show() because shown_percent_ starts at -1.
  Show(0);
}

LauncherProgress::~LauncherProgress() { Send(1.0, false); }

void LauncherProgress::Show(int done) {
  // Long long arithmetic keeps 100 * done from overflowing. 1 of 3 gives 33; an empty batch counts
  // as 100.
  const int percent = total_ > 0 ? static_cast<int>(100LL * done / total_) : 100;
  if (percent == shown_percent_) return;
  shown_percent_ = percent;
  Send(percent / 100.0, true);
}

void LauncherProgress::Send(double progress, bool visible) const {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // Docks match the entry by the URI; the object path is only the sender's own.
  QDBusMessage update =
      QDBusMessage::createSignal("/com/canonical/unity/launcherentry/qev", "com.canonical.Unity.LauncherEntry", "Update");
  update << app_uri_ << QVariantMap{{"progress", progress}, {"progress-visible", visible}};
  bus.send(update);
}
