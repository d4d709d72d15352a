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

// A message box, or the report that closes a batch, as the user saw it.
struct ShownMessage {
  QMessageBox::Icon icon;
  QString title;
  QString text;  // the report's: its summary line, then the lines of its list
  QMessageBox::StandardButtons buttons;
  bool busy_cursor;  // the busy pointer was still showing
  bool fits_screen;  // the whole box, OK included, lies in the screen's available area
  QString copied;    // the report's: what its Copy All button put on the clipboard
};

// Records every message box and report and closes it with its default button.
class MessageBoxCatcher {
 public:
  MessageBoxCatcher();
  const std::vector<ShownMessage>& shown() const { return shown_; }

 private:
  void RecordReport(QDialog& report);
  std::vector<ShownMessage> shown_;
  ModalWatcher watcher_;
};
