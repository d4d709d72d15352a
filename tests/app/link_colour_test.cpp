/*
 * Checks how the link label's colour is picked from a palette, and that it keeps up when the
 * palette changes. One test pins the contrast measure to known values, and the next relies on that
 * measure to judge the colour picked for each row of a table. The last goes through a real form,
 * swapping the application's palette and putting it back.
 */
#include "app/link_colour.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "app/main_window.h"

namespace {

constexpr QColor kNavy(0, 0, 128);

QPalette WindowAndLink(QColor window, QColor link) {
  QPalette palette;
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::Link, link);
  return palette;
}

TEST(LinkColour, ContrastIsWcagsRatio) {
  // Luminance is 0 for black and 1 for white, so the ratio is (1 + 0.05) / (0 + 0.05) = 21 in
  // either order.
  EXPECT_DOUBLE_EQ(ContrastRatio(Qt::black, Qt::white), 21.0);
  EXPECT_DOUBLE_EQ(ContrastRatio(Qt::white, Qt::black), 21.0);
  EXPECT_DOUBLE_EQ(ContrastRatio(kNavy, kNavy), 1.0);
  EXPECT_NEAR(ContrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.01);  // WCAG's lightest legible grey
}

struct PaletteCase {
  const char* name;
  QColor window;
  QColor link;
  QColor expected;
};

TEST(LinkColour, NavyWhereItReadsElseTheLinkColourElseBlackOrWhite) {
  const PaletteCase cases[] = {
      {"light (Fusion)", QColor(0xEF, 0xEF, 0xEF), QColor(0x00, 0x00, 0xFF), kNavy},
      {"white", Qt::white, QColor(0x00, 0x00, 0xFF), kNavy},
      {"dark with a light link (Adwaita dark)", QColor(0x35, 0x35, 0x35), QColor(0x8A, 0xB4, 0xF8),
       QColor(0x8A, 0xB4, 0xF8)},
      {"dark with a dark link (Fusion's default link)", QColor(0x35, 0x35, 0x35), QColor(0x00, 0x00, 0xFF),
       Qt::white},
      {"high contrast, black", Qt::black, QColor(0xFF, 0xFF, 0x00), QColor(0xFF, 0xFF, 0x00)},
      {"mid grey, where navy and the link fail", QColor(0x80, 0x80, 0x80), QColor(0x40, 0x40, 0x90), Qt::black},
  };
  for (const PaletteCase& test : cases) {
    SCOPED_TRACE(test.name);
    const QColor colour = LinkColour(WindowAndLink(test.window, test.link));
    EXPECT_EQ(colour, test.expected);
    // On the 0x80 grey, navy reaches about 4.05 and white 3.9, both under 4.5, while black reaches
    // 5.3.
    EXPECT_GE(ContrastRatio(colour, test.window), 4.5);
  }
}

TEST(LinkColour, TheLabelFollowsTheDesktopsPalette) {
  TForm1 form;
  EXPECT_EQ(form.lbDllOk->palette().color(QPalette::WindowText), kNavy);
  const QPalette light = QApplication::palette();
  // A theme changed while the program runs: the palette reaches the widgets as posted events.
  QApplication::setPalette(WindowAndLink(QColor(0x35, 0x35, 0x35), QColor(0x8A, 0xB4, 0xF8)));
  QApplication::processEvents();
  EXPECT_EQ(form.lbDllOk->palette().color(QPalette::WindowText), QColor(0x8A, 0xB4, 0xF8));
  // The palette is shared by the whole process, so leaving the dark one set would reach forms
  // created by later tests.
  QApplication::setPalette(light);
  QApplication::processEvents();
  EXPECT_EQ(form.lbDllOk->palette().color(QPalette::WindowText), kNavy);
}

}  // namespace
