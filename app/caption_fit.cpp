#include "app/caption_fit.h"

#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <algorithm>
#include <limits>

int RoomForCaption(const QAbstractButton& button) {
  QStyleOptionButton option;
  option.initFrom(&button);
  if (auto* push_button = qobject_cast<const QPushButton*>(&button)) {
    option.features = push_button->autoDefault() ? QStyleOptionButton::AutoDefaultButton : QStyleOptionButton::None;
    return button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button).width();
  }
  if (qobject_cast<const QRadioButton*>(&button) != nullptr)
    return button.style()->subElementRect(QStyle::SE_RadioButtonContents, &option, &button).width();
  return button.contentsRect().width();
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

void ShrinkFontToFitCaption(QAbstractButton& button) { ShrinkFontsToFitCaptions({&button}); }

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
