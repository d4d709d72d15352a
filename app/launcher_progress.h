#pragma once
// The batch's progress on the program's entry in the dock or task manager, through the
// com.canonical.Unity.LauncherEntry signal that KDE Plasma, Ubuntu's dock, Dash to Dock
// and Plank understand. Without a session bus, or with no dock listening, nothing shows.
#include <QString>

class LauncherProgress {
 public:
  // The entry of the desktop file named `desktop_file` ("name.desktop"), for a batch of
  // `total` files; the progress shows from 0 on.
  LauncherProgress(QString desktop_file, int total);
  // Takes the progress off the entry.
  ~LauncherProgress();
  LauncherProgress(const LauncherProgress&) = delete;
  LauncherProgress& operator=(const LauncherProgress&) = delete;

  // `done` of the files are done; sent only when the whole percent it shows changes.
  void Show(int done);

 private:
  void Send(double progress, bool visible) const;

  QString app_uri_;
  int total_;
  int shown_percent_ = -1;
};
