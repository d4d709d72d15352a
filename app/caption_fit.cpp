#include "app/caption_fit.h"

#include <QPushButton>
#include <QStyleOptionButton>
#include <algorithm>
#include <limits>

int RoomForCaption(const QAbstractButton& button) {
  QStyleOptionButton option;
  option.initFrom(&button);
  const auto* push_button = qobject_cast<const QPushButton*>(&button);
  if (push_button != nullptr && push_button->autoDefault()) option.features = QStyleOptionButton::AutoDefaultButton;
  const auto contents = push_button != nullptr ? QStyle::SE_PushButtonContents : QStyle::SE_RadioButtonContents;
  return button.style()->subElementRect(contents, &option, &button).width();
}

namespace {

int LargestFittingPixelSize(const QAbstractButton& button) {
  const int room = RoomForCaption(button);
  QFont font = button.font();
  while (font.pixelSize() > 1 && QFontMetrics(font).horizontalAdvance(button.text()) > room)
    font.setPixelSize(font.pixelSize() - 1);
  return font.pixelSize();
}

}  // namespace

void ShrinkFontsToFitCaptions(std::initializer_list<QAbstractButton*> group) {
  int size = std::numeric_limits<int>::max();
  for (const QAbstractButton* button : group) size = std::min(size, LargestFittingPixelSize(*button));
  for (QAbstractButton* button : group) {
    if (button->font().pixelSize() == size) continue;
    QFont font = button->font();
    font.setPixelSize(size);
    button->setFont(font);
  }
}
