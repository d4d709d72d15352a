/*
 * Asks the button's style how wide a caption may be, then lowers the font's pixel size until the
 * text's advance is no wider.
 */
#include "app/caption_fit.h"

#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>

int RoomForCaption(const QAbstractButton& button) {
  QStyleOptionButton option;
  option.initFrom(&button);
  if (auto* push_button = qobject_cast<const QPushButton*>(&button)) {
    // initFrom() copies only general widget state; styles may keep extra margin for an
    // auto-default button, which narrows the result.
    option.features = push_button->autoDefault() ? QStyleOptionButton::AutoDefaultButton : QStyleOptionButton::None;
    return button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button).width();
  }
  if (qobject_cast<const QRadioButton*>(&button) != nullptr)
    return button.style()->subElementRect(QStyle::SE_RadioButtonContents, &option, &button).width();
  return button.contentsRect().width();
}

void ShrinkFontToFitCaption(QAbstractButton& button) {
  const int room = RoomForCaption(button);
  QFont font = button.font();
  // Stops at 1 pixel even if the caption is still too wide.
  while (font.pixelSize() > 1 && QFontMetrics(font).horizontalAdvance(button.text()) > room)
    font.setPixelSize(font.pixelSize() - 1);
  if (font != button.font()) button.setFont(font);
}
