/*
 * Checks the colour chosen for the link text from a palette's window and link colours, and the
 * contrast ratio that choice rests on. The ratio is tested first against known values, because the
 * later palette tests use it to judge legibility. Tables of window and link colours then pin down
 * the order of preference and the greys at which the choice turns. The last test goes through a
 * real form, changing the application's palette and reading the label's colour back.
 */
#include "app/link_colour.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "app/main_window.h"

namespace {

constexpr QColor kNavy(0, 0, 128);

// Sets two roles in all colour groups and leaves the rest at their defaults, so a case varies by
// window and link alone.
QPalette WindowAndLink(QColor window, QColor link) {
  QPalette palette;
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::Link, link);
  return palette;
}

struct PaletteCase {
  const char* name;
  QColor window;
  QColor link;
  QColor expected;
};

TEST(LinkColour, ContrastIsWcagsRatio) {
  // Luminance runs from 0 to 1 and the ratio adds 0.05 to both sides: 1.05 / 0.05 = 21, the
  // largest possible.
  EXPECT_DOUBLE_EQ(ContrastRatio(Qt::black, Qt::white), 21.0);
  EXPECT_DOUBLE_EQ(ContrastRatio(Qt::white, Qt::black), 21.0);
  EXPECT_DOUBLE_EQ(ContrastRatio(kNavy, kNavy), 1.0);
  EXPECT_NEAR(ContrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.01);  // WCAG's lightest legible grey
}

struct ContrastCase {
  const char* name;
  QColor a;
  QColor b;
  double ratio;  // as WCAG 2's contrast checkers give it, to two places
};

// Each primary weighs in by its own share of luminance, and mid tones by sRGB's curve.
TEST(LinkColour, ContrastOfColourPairsIsWhatWcagCheckersGiveEitherWayRound) {
  const ContrastCase cases[] = {
      {"red on white", QColor(0xFF, 0x00, 0x00), Qt::white, 4.00},
      {"lime on white", QColor(0x00, 0xFF, 0x00), Qt::white, 1.37},
      {"blue on white", QColor(0x00, 0x00, 0xFF), Qt::white, 8.59},
      {"blue on black", QColor(0x00, 0x00, 0xFF), Qt::black, 2.44},
      {"yellow on black", QColor(0xFF, 0xFF, 0x00), Qt::black, 19.56},
      {"navy on white", kNavy, Qt::white, 16.01},
      {"teal on white", QColor(0x00, 0x80, 0x80), Qt::white, 4.77},
      {"orange on white", QColor(0xFF, 0xA5, 0x00), Qt::white, 1.97},
      {"#777777, just short of legible", QColor(0x77, 0x77, 0x77), Qt::white, 4.48},
      {"#595959, enhanced contrast's grey", QColor(0x59, 0x59, 0x59), Qt::white, 7.00},
      {"mid grey on white", QColor(0x80, 0x80, 0x80), Qt::white, 3.95},
      {"near black on black, on sRGB's straight segment", QColor(0x0A, 0x0A, 0x0A), Qt::black, 1.06},
  };
  for (const ContrastCase& test : cases) {
    SCOPED_TRACE(test.name);
    // Half a unit of the table's second decimal: 4.48 accepts 4.475 to 4.485.
    EXPECT_NEAR(ContrastRatio(test.a, test.b), test.ratio, 0.005);
    EXPECT_DOUBLE_EQ(ContrastRatio(test.b, test.a), ContrastRatio(test.a, test.b));
  }
}

// Where navy and the link both fail, black or white is taken by which reads better, and
// navy is taken from a contrast of 4.5 on: greys on either side of each turn.
TEST(LinkColour, EachChoiceTurnsWhereTheContrastsSay) {
  // Too close to all four window greys to reach 4.5, so the link colour is never the answer here.
  const QColor failing_link(0x80, 0x80, 0x80);
  // Contrasts with black and with white multiply to 21. On #767676 white gives about 4.54, so
  // black gives about 4.62 and wins; one step darker the order flips.
  const PaletteCase cases[] = {
      {"#757575: white reads better", QColor(0x75, 0x75, 0x75), failing_link, Qt::white},
      {"#767676: black reads better", QColor(0x76, 0x76, 0x76), failing_link, Qt::black},
      {"#878787: navy just short of 4.5", QColor(0x87, 0x87, 0x87), failing_link, Qt::black},
      {"#888888: navy just past 4.5", QColor(0x88, 0x88, 0x88), failing_link, kNavy},
  };
  for (const PaletteCase& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(LinkColour(WindowAndLink(test.window, test.link)), test.expected);
  }
}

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
    // Holds in the fallback too: as the two contrasts multiply to 21, the better of black and
    // white is at least the root of 21, about 4.58.
    EXPECT_GE(ContrastRatio(colour, test.window), 4.5);
  }
}

TEST(LinkColour, TheLabelFollowsTheDesktopsPalette) {
  WorkerPool pool(2);
  TForm1 form(pool);
  // Needs a starting palette whose window is light enough for navy.
  EXPECT_EQ(form.lbDllOk->palette().color(QPalette::WindowText), kNavy);
  const QPalette light = QApplication::palette();
  // A theme changed while the program runs: the palette reaches the widgets as posted events.
  QApplication::setPalette(WindowAndLink(QColor(0x35, 0x35, 0x35), QColor(0x8A, 0xB4, 0xF8)));
  QApplication::processEvents();
  EXPECT_EQ(form.lbDllOk->palette().color(QPalette::WindowText), QColor(0x8A, 0xB4, 0xF8));
  // The palette belongs to the whole application, so it is put back for later tests; the checks
  // above are EXPECTs, which let this run even when they fail.
  QApplication::setPalette(light);
  QApplication::processEvents();
  EXPECT_EQ(form.lbDllOk->palette().color(QPalette::WindowText), kNavy);
}

}  // namespace
