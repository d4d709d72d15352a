#pragma once
// What a batch writes, as the window's choice of format picks it.
#include <QString>

#include "conversion/converter.h"

// The extension appended to each input path, and the format.
struct BatchTarget {
  QString extension;
  TargetFormat format;
};

// The target of the first checked choice, in the order PNG, JPG, BMP; PNG when none is.
BatchTarget ChooseTarget(bool png_checked, bool jpg_checked, bool bmp_checked);
