#include "tests/app/modal_watcher.h"

#include <QApplication>

ModalWatcher::ModalWatcher(std::function<void(QWidget*)> on_modal) {
  QObject::connect(&timer_, &QTimer::timeout, [on_modal] {
    if (QWidget* modal = QApplication::activeModalWidget()) on_modal(modal);
  });
  timer_.start(10);
}

MessageBoxCatcher::MessageBoxCatcher()
    : watcher_([this](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr) {
          modal->close();
          return;
        }
        shown_.push_back({box->icon(), box->windowTitle(), box->text(), box->standardButtons(),
                          QApplication::overrideCursor() != nullptr});
        box->accept();
      }) {}
