#pragma once
// Captions that fit their buttons in whatever font stands in for the one they were
// measured in.
#include <QAbstractButton>
#include <initializer_list>

// The width that `button`'s style leaves for its caption: a push button's inside its
// frame, any other's beside its indicator, as a radio button's.
int RoomForCaption(const QAbstractButton& button);

// Gives the buttons of a group one font size, the largest at which each caption fits its
// room, so that none is drawn smaller than the others; a group of one shrinks alone.
void ShrinkFontsToFitCaptions(std::initializer_list<QAbstractButton*> group);
