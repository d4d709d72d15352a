#pragma once
// The application's default error handler: every window handler runs inside RunGuarded,
// so that an error is shown to the user and never reaches Qt's event loop.
#include <QString>
#include <exception>
#include <utility>

// `message` ending in a full stop, unless its last character sorts at or before ".".
QString WithFinalPeriod(QString message);

// The error's message as its box shows it.
QString ErrorMessage(const std::exception& error);

// Shows the error's message in a modal message box with the error icon and OK.
void ShowException(const std::exception& error);

// Runs `handler`; an error it raises is shown, and the program goes on.
template <typename Handler>
void RunGuarded(Handler&& handler) {
  try {
    std::forward<Handler>(handler)();
  } catch (const std::exception& error) {
    ShowException(error);
  }
}
