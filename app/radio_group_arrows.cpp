/*
 * Filters the key presses of the grouped buttons and turns a plain Up or Down into a walk along
 * the group's order, while focus policies follow the checked state.
 */
#include "app/radio_group_arrows.h"

#include <QKeyEvent>
#include <algorithm>
#include <cstddef>
#include <utility>

RadioGroupArrows::RadioGroupArrows(std::vector<QRadioButton*> group, QObject* parent)
    : QObject(parent), group_(std::move(group)) {
  // Tab reaches the group at its checked button; the arrow keys move within it.
  for (QRadioButton* button : group_) {
    button->installEventFilter(this);
    // The group must be built before a button is checked, as the form does with rbJPG: toggled
    // reports only later changes.
    button->setFocusPolicy(Qt::ClickFocus);
    connect(button, &QRadioButton::toggled, button,
            [button](bool checked) { button->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus); });
  }
}

bool RadioGroupArrows::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  // Arrows on the keypad carry KeypadModifier and still count; with Shift, Ctrl or Alt the key is
  // left alone.
  if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
  auto* button = static_cast<QRadioButton*>(watched);
  if (key->key() == Qt::Key_Up) return MoveFrom(button, -1);
  if (key->key() == Qt::Key_Down) return MoveFrom(button, 1);
  return false;
}

bool RadioGroupArrows::MoveFrom(QRadioButton* from, int step) {
  const auto size = static_cast<std::ptrdiff_t>(group_.size());
  const std::ptrdiff_t at = std::find(group_.begin(), group_.end(), from) - group_.begin();
  // Disabled and hidden buttons are stepped over. Of three, Down from index 1 tries 2; from 2 the
  // loop ends at once.
  for (std::ptrdiff_t next = at + step; next >= 0 && next < size; next += step) {
    QRadioButton* target = group_[next];
    if (!target->isEnabled() || target->isHidden()) continue;
    // As with Left and Right, the check follows the focus only from a checked button.
    if (from->isChecked()) target->click();
    target->setFocus(step < 0 ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    return true;
  }
  return false;
}
