/*
 * A repeating timer looks for the active modal widget and hands it to a callback, which records
 * what the user would see and then closes it. A modal dialog runs its own event loop, so the timer
 * still fires while the code that opened the dialog waits. Reports and message boxes go into one
 * list, in the order they were met.
 */
#include "tests/app/modal_watcher.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

namespace {

bool BusyPointer() { return QApplication::overrideCursor() != nullptr; }

// The box lies in the screen's available area and its OK button in the box.
bool FitsScreen(const QWidget& box, const QWidget& ok) {
  // The button's own position is relative to its parent, so it is mapped to the screen coordinates
  // that frameGeometry() uses.
  const QRect ok_on_screen(ok.mapToGlobal(QPoint(0, 0)), ok.size());
  return box.screen()->availableGeometry().contains(box.frameGeometry()) && ok.isVisible() &&
         box.frameGeometry().contains(ok_on_screen);
}

}  // namespace

ModalWatcher::ModalWatcher(std::function<void(QWidget*)> on_modal) {
  QObject::connect(&timer_, &QTimer::timeout, [on_modal] {
    if (QWidget* modal = QApplication::activeModalWidget()) on_modal(modal);
  });
  timer_.start(10);
}

MessageBoxCatcher::MessageBoxCatcher()
    : watcher_([this](QWidget* modal) {
        if (modal->objectName() == "BatchReport") {
          RecordReport(*qobject_cast<QDialog*>(modal));
          return;
        }
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr) {
          modal->close();
          return;
        }
        // Recorded before accept() hides the box, since FitsScreen needs a visible OK button.
        shown_.push_back({box->icon(), box->windowTitle(), box->text(), box->standardButtons(), BusyPointer(),
                          FitsScreen(*box, *box->button(QMessageBox::Ok)), QString()});
        box->accept();
      }) {}

void MessageBoxCatcher::RecordReport(QDialog& report) {
  // Emptied first, so that text left by an earlier copy cannot pass for this button's.
  QApplication::clipboard()->clear();
  report.findChild<QPushButton*>("copyAll")->click();
  QPushButton* ok = nullptr;
  for (QPushButton* button : report.findChildren<QPushButton*>())
    if (button->text() == "OK" || button->text() == "&OK") ok = button;
  const QString text =
      report.findChild<QLabel*>("summary")->text() + "\n" + report.findChild<QPlainTextEdit*>("files")->toPlainText();
  shown_.push_back({QMessageBox::Warning, report.windowTitle(), text, QMessageBox::Ok, BusyPointer(),
                    ok != nullptr && FitsScreen(report, *ok), QApplication::clipboard()->text()});
  report.accept();
}
