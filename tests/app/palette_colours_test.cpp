// The colours the window picks on a desktop's palette so that its focus, its format
// buttons and its list show: on the palettes that desktops give it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "app/colour_contrast.h"
#include "app/focus_ring.h"
#include "app/list_background.h"
#include "app/main_window.h"
#include "app/radio_boundary_style.h"
#include "platform/worker_pool.h"

namespace {

struct DesktopPalette {
  const char* name;
  QColor window, window_text, base, text, highlight;
};

// As the desktops' themes set them in Qt.
const DesktopPalette kPalettes[] = {
    {"Qt's light default", QColor(239, 239, 239), Qt::black, Qt::white, Qt::black, QColor(48, 140, 198)},
    {"Adwaita", QColor(250, 249, 248), QColor(46, 52, 54), QColor(250, 249, 248), QColor(46, 52, 54),
     QColor(53, 132, 228)},
    {"Adwaita dark", QColor(50, 50, 50), Qt::white, QColor(50, 50, 50), Qt::white, QColor(53, 132, 228)},
    {"Breeze", QColor(239, 240, 241), QColor(35, 38, 41), QColor(252, 252, 252), QColor(35, 38, 41),
     QColor(61, 174, 233)},
    {"Breeze Dark", QColor(32, 35, 38), QColor(252, 252, 252), QColor(20, 22, 24), QColor(252, 252, 252),
     QColor(61, 174, 233)},
    {"Fusion, qt6ct's darker", QColor(34, 32, 32), Qt::white, QColor(61, 61, 61), Qt::white, QColor(18, 96, 138)},
    {"a white list on grey, far enough apart", QColor(180, 180, 180), Qt::black, Qt::white, Qt::black,
     QColor(0, 0, 128)},
    {"mid grey, where the highlight and the text fail", QColor(128, 128, 128), QColor(100, 100, 100),
     QColor(128, 128, 128), Qt::black, QColor(140, 140, 160)},
};

QPalette PaletteOf(const DesktopPalette& desktop) {
  QPalette palette;
  palette.setColor(QPalette::Window, desktop.window);
  palette.setColor(QPalette::WindowText, desktop.window_text);
  palette.setColor(QPalette::Base, desktop.base);
  palette.setColor(QPalette::Text, desktop.text);
  palette.setColor(QPalette::Highlight, desktop.highlight);
  return palette;
}

TEST(PaletteColours, TheFocusRingStandsOutInTheHighlightWhereItCan) {
  for (const DesktopPalette& desktop : kPalettes) {
    SCOPED_TRACE(desktop.name);
    const QColor ring = FocusRingColour(PaletteOf(desktop));
    EXPECT_GE(ContrastRatio(ring, desktop.window), 3.0);
    if (ContrastRatio(desktop.highlight, desktop.window) >= 3.0) {
      EXPECT_EQ(ring, desktop.highlight);
    } else if (ContrastRatio(desktop.window_text, desktop.window) >= 3.0) {
      EXPECT_EQ(ring, desktop.window_text);
    }
  }
}

TEST(PaletteColours, AnUncheckedRadioButtonsRingStandsOutFromTheWindowAndItsInside) {
  for (const DesktopPalette& desktop : kPalettes) {
    SCOPED_TRACE(desktop.name);
    const QColor ring = RadioBoundaryColour(PaletteOf(desktop));
    EXPECT_GE(ContrastRatio(ring, desktop.window), 3.0);
    EXPECT_GE(ContrastRatio(ring, desktop.base), 3.0);
    // No farther from the window than it needs: a step back towards it falls short.
    EXPECT_LT(std::min(ContrastRatio(Blend(ring, desktop.window, 0.1), desktop.window),
                       ContrastRatio(Blend(ring, desktop.window, 0.1), desktop.base)),
              3.0);
  }
}

bool Lighter(const QColor& a, const QColor& b) { return ContrastRatio(a, Qt::white) < ContrastRatio(b, Qt::white); }

TEST(PaletteColours, TheListStandsApartFromTheWindowItsTextLegible) {
  for (const DesktopPalette& desktop : kPalettes) {
    SCOPED_TRACE(desktop.name);
    const QColor list = ListBackground(PaletteOf(desktop));
    EXPECT_GE(ContrastRatio(list, desktop.window), 1.3);
    EXPECT_GE(ContrastRatio(list, desktop.text), 4.5);
    if (ContrastRatio(desktop.base, desktop.window) >= 1.3) {
      EXPECT_EQ(list, desktop.base);
    }
  }
}

TEST(PaletteColours, TheListKeepsTheWayItDiffersFromTheWindowWhereThatReaches) {
  const auto list_of = [](const char* name) {
    for (const DesktopPalette& desktop : kPalettes) {
      if (std::string_view(desktop.name) == name) return std::pair(ListBackground(PaletteOf(desktop)), desktop);
    }
    ADD_FAILURE() << name;
    return std::pair(QColor(), kPalettes[0]);
  };
  // Breeze Dark's list is darker than its window, and can be darker still.
  auto [breeze_dark, breeze] = list_of("Breeze Dark");
  EXPECT_TRUE(Lighter(breeze.window, breeze_dark));
  // A dark window the same as its list: darker, as dark themes' lists are.
  auto [adwaita_dark, adwaita] = list_of("Adwaita dark");
  EXPECT_TRUE(Lighter(adwaita.window, adwaita_dark));
  // A light one: nothing is lighter enough than (250, 249, 248), so darker.
  auto [adwaita_light, light] = list_of("Adwaita");
  EXPECT_TRUE(Lighter(light.window, adwaita_light));
}

// The window's own: its list and the ring that follows the focus among its controls, kept
// through a change of style, gone while a window of its own (a dialog) has the focus.
TEST(PaletteColours, TheWindowsListAndFocusRing) {
  WorkerPool pool(2);
  TForm1 form(pool);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.ListBox1->palette().color(QPalette::Base), ListBackground(form.palette()));
  auto* ring = form.findChild<FocusRing*>();
  ASSERT_NE(ring, nullptr);
  for (QWidget* control : std::initializer_list<QWidget*>{form.ListBox1, form.btnAdd, form.rbJPG, form.btnHelp}) {
    control->setFocus();
    EXPECT_EQ(ring->widget(), control) << control->objectName().toStdString();
    EXPECT_TRUE(ring->isVisible());
    EXPECT_EQ(ring->geometry(), control->geometry().adjusted(-2, -2, 2, 2));
  }
  // A desktop's theme that reaches the window after it has shown changes the controls' style.
  form.btnHelp->setStyle(form.style());
  EXPECT_TRUE(ring->isVisible()) << "gone when the style changed";
  QWidget dialog(&form, Qt::Dialog);
  auto* field = new QWidget(&dialog);
  field->setFocusPolicy(Qt::StrongFocus);
  dialog.show();
  QApplication::setActiveWindow(&dialog);
  field->setFocus();
  EXPECT_EQ(ring->widget(), nullptr);
  EXPECT_FALSE(ring->isVisible());
}

}  // namespace
