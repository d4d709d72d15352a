#pragma once
// A row of radio buttons as one tab stop, at its checked button, through which Up and Down
// move as Left and Right do: Qt moves only towards a button that lies in the arrow's
// direction, while Windows and GTK take all four arrows within a radio group.
#include <QObject>
#include <QRadioButton>
#include <vector>

class RadioGroupArrows : public QObject {
 public:
  // Up goes to the button before the focused one in `group`, Down to the one after it,
  // checking it as Left and Right do; at either end the key goes on to the parent.
  RadioGroupArrows(std::vector<QRadioButton*> group, QObject* parent);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool MoveFrom(QRadioButton* from, int step);

  std::vector<QRadioButton*> group_;
};
