#pragma once
// Closing the modal dialogs that handlers open, so that a test never blocks on one.
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <vector>

// Calls `on_modal` with each modal dialog that is open while the watcher lives; the call
// must close the dialog.
class ModalWatcher {
 public:
  explicit ModalWatcher(std::function<void(QWidget*)> on_modal);

 private:
  QTimer timer_;
};

// A message box as the user saw it.
struct ShownMessage {
  QMessageBox::Icon icon;
  QString title;
  QString text;
  QMessageBox::StandardButtons buttons;
  bool busy_cursor;  // the busy pointer was still showing
};

// Records every message box and closes it with its default button.
class MessageBoxCatcher {
 public:
  MessageBoxCatcher();
  const std::vector<ShownMessage>& shown() const { return shown_; }

 private:
  std::vector<ShownMessage> shown_;
  ModalWatcher watcher_;
};
