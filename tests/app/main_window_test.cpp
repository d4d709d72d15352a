#include "app/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QRadioButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QTest>

#include "app/caption_fit.h"
#include "app/web_addresses.h"
#include "app/web_link.h"
#include "conversion/webp_decoder.h"

namespace {

// An empty hint is a check too: that control must have no tooltip.
struct ControlCase {
  const char* name;
  QRect place;
  const char* caption;  // null: the list has none, the link label's depends on the build
  const char* hint;
};

// Places at the design size of the client area, 628 × 310.
const ControlCase kControls[] = {
    {"ListBox1", {1, 3, 625, 244}, nullptr, "You Can Drop Files From Windows Explorer Here"},
    {"btnAdd", {4, 252, 75, 25}, "ADD FILEs", "Note: You can add multiple files at once"},
    {"Button1", {252, 252, 75, 25}, "CONVERT", "Conver Files"},
    {"btnClear", {171, 252, 75, 25}, "CLEAR", "Clear File List"},
    {"Button2", {85, 252, 80, 25}, "REMOVE FILE", "Remove selected file from the list"},
    {"rbPNG", {434, 256, 49, 17}, "PNG", "PNG - Bigger Size, Very Good Quality (less Compression)"},
    {"rbJPG", {498, 256, 49, 17}, "JPG", "JPG - Smaller Size, Usual Quality (Max Compression)"},
    {"rbBMP", {559, 256, 49, 17}, "BMP", "BMP - BIG Size, Best Quality (no compression)"},
    {"btnHelp", {545, 279, 75, 25}, "? HELP", ""},
    {"Label1", {341, 256, 85, 17}, "Target Format:", ""},
    {"lbDllOk", {8, 282, 257, 20}, nullptr, ""},
};

// ADD_FAILURE records the failure without stopping the test, so a missing control still comes back
// to the caller as null.
QWidget* Control(const TForm1& form, const char* name) {
  QWidget* control = form.findChild<QWidget*>(name);
  if (control == nullptr) ADD_FAILURE() << "no control " << name;
  return control;
}

// Labels widen to their whole text when the font standing in for "Segoe UI" is wider or
// the site's host longer, keeping one side in place; everything else keeps its place.
void ExpectPlace(const QWidget& control, const QRect& place) {
  // Label1 starts at 341 and is 85 wide, so its right edge is 425. If its text needs 95 pixels, it
  // may run from 341 to 435 or from 331 to 425, but not move both edges.
  if (qobject_cast<const QLabel*>(&control) != nullptr) {
    const QRect actual = control.geometry();
    EXPECT_TRUE(actual.left() == place.left() || actual.right() == place.right()) << actual.left();
    EXPECT_EQ(actual.top(), place.top());
    EXPECT_EQ(actual.height(), place.height());
    EXPECT_EQ(actual.width(), std::max(place.width(), control.sizeHint().width()));
  } else {
    EXPECT_EQ(control.geometry(), place);
  }
}

class MainWindow : public testing::Test {
 protected:
  void SetUp() override {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  }
  WorkerPool pool{2};
  TForm1 form{pool};
};

TEST_F(MainWindow, ControlsHaveTheirNamesPlacesCaptionsAndHints) {
  EXPECT_EQ(form.size(), QSize(628, 310));
  for (const ControlCase& expected : kControls) {
    SCOPED_TRACE(expected.name);
    QWidget* control = Control(form, expected.name);
    ASSERT_NE(control, nullptr);
    ExpectPlace(*control, expected.place);
    if (expected.caption != nullptr) {
      // Buttons and labels both have a "text" property, so reading it by name avoids a cast for
      // each kind of control.
      EXPECT_EQ(control->property("text").toString(), expected.caption);
    }
    EXPECT_EQ(control->toolTip(), expected.hint);
  }
}

TEST_F(MainWindow, NoControlCoversAnother) {
  for (const ControlCase& first : kControls) {
    for (const ControlCase& second : kControls) {
      if (&first == &second) continue;
      EXPECT_FALSE(Control(form, first.name)->geometry().intersects(Control(form, second.name)->geometry()))
          << first.name << " and " << second.name;
    }
  }
}

TEST_F(MainWindow, TabOrderRunsThroughTheControlsLikeTheBottomRowIsBuilt) {
  QStringList order;
  QWidget* widget = form.ListBox1;
  do {
    if (widget->parentWidget() == &form && widget->focusPolicy() != Qt::NoFocus) order << widget->objectName();
    widget = widget->nextInFocusChain();
  } while (widget != form.ListBox1);
  EXPECT_EQ(order, QStringList({"ListBox1", "btnAdd", "Button1", "btnClear", "Button2", "rbPNG", "rbJPG",
                                "rbBMP", "btnHelp", "lbDllOk"}));
}

// Presses Tab where the focus is and names where it goes.
QString TabFrom(QWidget* widget) {
  // Focus is only given within an active window, and focusWidget() is null without one, so the
  // window must be activated before this is called.
  widget->setFocus();
  QTest::keyClick(widget, Qt::Key_Tab);
  return QApplication::focusWidget()->objectName();
}

// JPG starts checked, so Tab from Button2 passes over PNG, and Tab from JPG passes over BMP. The
// arrow key moves both the check and the focus to BMP, which then becomes the group's stop.
TEST_F(MainWindow, TheRadioButtonsAreOneTabStopAtTheCheckedOne) {
  form.activateWindow();
  EXPECT_EQ(TabFrom(form.Button2), "rbJPG");
  EXPECT_EQ(TabFrom(form.rbJPG), "btnHelp");
  form.rbJPG->setFocus();
  QTest::keyClick(form.rbJPG, Qt::Key_Right);
  EXPECT_TRUE(form.rbBMP->isChecked());
  EXPECT_EQ(QApplication::focusWidget(), form.rbBMP);
  EXPECT_EQ(TabFrom(form.Button2), "rbBMP");
}

// Every arrow moves within the format buttons and checks where it lands, as on Windows and
// in GTK; at either end of the row the focus stays.
TEST_F(MainWindow, AllFourArrowsMoveAndCheckWithinTheFormatButtons) {
  struct ArrowCase {
    const char* from;
    Qt::Key key;
    const char* to;
  };
  const ArrowCase cases[] = {
      {"rbJPG", Qt::Key_Up, "rbPNG"},   {"rbJPG", Qt::Key_Left, "rbPNG"}, {"rbJPG", Qt::Key_Down, "rbBMP"},
      {"rbJPG", Qt::Key_Right, "rbBMP"}, {"rbPNG", Qt::Key_Down, "rbJPG"}, {"rbBMP", Qt::Key_Up, "rbJPG"},
      {"rbPNG", Qt::Key_Up, "rbPNG"},   {"rbPNG", Qt::Key_Left, "rbPNG"}, {"rbBMP", Qt::Key_Down, "rbBMP"},
      {"rbBMP", Qt::Key_Right, "rbBMP"},
  };
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  for (const ArrowCase& arrow : cases) {
    SCOPED_TRACE(std::string(arrow.from) + " " + QKeySequence(arrow.key).toString().toStdString());
    auto* from = form.findChild<QRadioButton*>(arrow.from);
    from->click();
    from->setFocus();
    QTest::keyClick(from, arrow.key);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), arrow.to);
    EXPECT_TRUE(form.findChild<QRadioButton*>(arrow.to)->isChecked());
  }
  // Tab then reaches the group where the arrows left the check.
  EXPECT_EQ(TabFrom(form.Button2), "rbBMP");
}

// The link is the last stop, after ? HELP, and shows the focus there, drawn by the style.
TEST_F(MainWindow, TabReachesTheLinkLastAndItShowsTheFocus) {
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  const QImage unfocused = form.lbDllOk->grab().toImage();
  EXPECT_EQ(TabFrom(form.btnHelp), "lbDllOk");
  EXPECT_NE(form.lbDllOk->grab().toImage(), unfocused);
  EXPECT_EQ(TabFrom(form.lbDllOk), "ListBox1");
}

TEST_F(MainWindow, ShowsTheDecoderStateInItsCaption) {
  ASSERT_TRUE(IsWebPLibraryLoaded());
  EXPECT_EQ(form.windowTitle(), "QEV .WEBP CONVERTER: WEBP Library loaded OK");
  EXPECT_EQ(TForm1(pool).windowTitle(), "QEV WEBP CONVERTER ");
}

TEST_F(MainWindow, OpensCentredWithItsIconAndJpgChosen) {
  const QRect desktop = form.screen()->availableGeometry();
  // The frame that the platform puts around the client area may shift it a little.
  EXPECT_LE((form.geometry().center() - desktop.center()).manhattanLength(), 8);
  EXPECT_FALSE(form.windowIcon().pixmap(32).isNull());
  EXPECT_FALSE(form.rbPNG->isChecked());
  EXPECT_TRUE(form.rbJPG->isChecked());
  EXPECT_FALSE(form.rbBMP->isChecked());
}

TEST_F(MainWindow, TheRadioButtonsAreOneGroup) {
  form.rbBMP->click();
  EXPECT_TRUE(form.rbBMP->isChecked());
  EXPECT_FALSE(form.rbJPG->isChecked());
  form.rbPNG->click();
  EXPECT_TRUE(form.rbPNG->isChecked());
  EXPECT_FALSE(form.rbBMP->isChecked());
}

TEST_F(MainWindow, OnlyTheListGrowsAndTheRestKeepsToTheBottomLeft) {
  form.resize(900, 500);
  // The window grows by 900 - 628 = 272 across and 500 - 310 = 190 down. The list takes up both,
  // and the other controls only move down by the 190.
  EXPECT_EQ(form.ListBox1->geometry(), QRect(1, 3, 625 + 272, 244 + 190));
  for (const ControlCase& expected : kControls) {
    if (std::string_view(expected.name) == "ListBox1") continue;
    SCOPED_TRACE(expected.name);
    ExpectPlace(*Control(form, expected.name), expected.place.translated(0, 190));
  }
}

TEST_F(MainWindow, CannotBeMadeSmallerThanItOpens) {
  // Qt limits a resize to the minimum size, so the request for 300 × 200 leaves the window as it
  // opened.
  form.resize(300, 200);
  EXPECT_EQ(form.size(), QSize(628, 310));
  EXPECT_EQ(form.minimumSize(), QSize(628, 310));
}

struct FontCase {
  const char* name;
  int pixel_size;
  bool bold;
  bool underline;
};

TEST_F(MainWindow, FontsAndTheLinkLabelsLook) {
  const FontCase cases[] = {
      {"btnAdd", 12, false, false},
      {"ListBox1", 12, false, false},
      {"Label1", 13, false, false},
      {"lbDllOk", 15, true, true},
  };
  for (const FontCase& expected : cases) {
    SCOPED_TRACE(expected.name);
    const QFont font = Control(form, expected.name)->font();
    EXPECT_EQ(font.families().value(0), "Segoe UI");
    EXPECT_EQ(QFontInfo(font).pixelSize(), expected.pixel_size);
    EXPECT_EQ(font.bold(), expected.bold);
    EXPECT_EQ(font.underline(), expected.underline);
  }
  EXPECT_EQ(form.lbDllOk->text(), SiteCaption(SiteAddress));
  EXPECT_EQ(form.lbDllOk->palette().color(QPalette::WindowText), QColor(0, 0, 128));
  EXPECT_EQ(form.lbDllOk->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(MainWindow, TheListHasNoBorderRowsOf15PixelsAndSingleSelection) {
  form.ListBox1->addItems({"/b.webp", "/a.webp"});
  EXPECT_EQ(form.ListBox1->frameShape(), QFrame::NoFrame);
  EXPECT_EQ(form.ListBox1->visualItemRect(form.ListBox1->item(1)).height(), 15);
  EXPECT_EQ(form.ListBox1->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_FALSE(form.ListBox1->isSortingEnabled());
}

// A caption fits when the style can lay it out inside its control: a button's text
// inside the button's frame, a radio button's beside its indicator, a label's whole.
int RoomForText(const QWidget& control) {
  if (auto* button = qobject_cast<const QPushButton*>(&control)) {
    QStyleOptionButton option;
    option.initFrom(button);
    // initFrom() copies only general state such as the rectangle and the font metrics. The
    // auto-default flag must be set by hand, because a style may keep extra space around such a
    // button, which leaves less for the text.
    option.features = button->autoDefault() ? QStyleOptionButton::AutoDefaultButton : QStyleOptionButton::None;
    return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
  }
  if (auto* radio = qobject_cast<const QRadioButton*>(&control)) {
    QStyleOptionButton option;
    option.initFrom(radio);
    return radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, radio).width();
  }
  return control.contentsRect().width();
}

TEST_F(MainWindow, EveryCaptionFitsItsControl) {
  for (const ControlCase& expected : kControls) {
    if (std::string_view(expected.name) == "ListBox1") continue;
    SCOPED_TRACE(expected.name);
    const QWidget& control = *Control(form, expected.name);
    const QString caption = control.property("text").toString();
    const int width = QFontMetrics(control.font()).horizontalAdvance(caption);
    EXPECT_LE(width, RoomForText(control)) << caption.toStdString() << " in " << QFontInfo(control.font()).family().toStdString();
    EXPECT_LE(QFontMetrics(control.font()).tightBoundingRect(caption).height(), control.height())
        << caption.toStdString();
    // A font made smaller than the window's is as large as lets the caption fit (the format
    // buttons': see below).
    QFont larger = control.font();
    larger.setPixelSize(larger.pixelSize() + 1);
    if (qobject_cast<const QPushButton*>(&control) != nullptr && larger.pixelSize() <= form.font().pixelSize()) {
      EXPECT_GT(QFontMetrics(larger).horizontalAdvance(caption), RoomForText(control)) << caption.toStdString();
    }
  }
}

// The caption fit stops at the largest font that fits, not a pixel before or after: on
// each captioned button of the window, given room for its caption exactly, a pixel less,
// two thirds, and one pixel, where the font goes no smaller than one pixel.
TEST_F(MainWindow, CaptionFitStopsAtTheLargestFontThatFits) {
  for (const ControlCase& expected : kControls) {
    const auto* control = qobject_cast<const QAbstractButton*>(Control(form, expected.name));
    if (control == nullptr) continue;
    const bool radio = qobject_cast<const QRadioButton*>(control) != nullptr;
    const QFont font = form.font();
    const QString caption = control->text();
    const int natural = QFontMetrics(font).horizontalAdvance(caption);
    for (const int room : {natural, natural - 1, natural * 2 / 3, 1}) {
      SCOPED_TRACE(caption.toStdString() + " in " + std::to_string(room) + " of " + std::to_string(natural) +
                   " pixels");
      QPushButton push(caption);
      QRadioButton radio_button(caption);
      QAbstractButton& button = radio ? static_cast<QAbstractButton&>(radio_button) : push;
      button.setFont(font);
      // The style's margins, then a width that leaves `room` for the caption.
      button.resize(200, control->height());
      button.resize(200 - RoomForCaption(button) + room, control->height());
      ASSERT_EQ(RoomForCaption(button), room);
      ShrinkFontsToFitCaptions({&button});
      const int size = button.font().pixelSize();
      QFont larger = button.font();
      larger.setPixelSize(size + 1);
      if (room >= natural) {
        EXPECT_EQ(button.font(), font) << "shrunk though it fits";
      } else if (size > 1) {
        EXPECT_LE(QFontMetrics(button.font()).horizontalAdvance(caption), room) << size << " px";
        EXPECT_GT(QFontMetrics(larger).horizontalAdvance(caption), room) << size + 1 << " px fits too";
      } else {
        EXPECT_EQ(size, 1);
        EXPECT_GT(QFontMetrics(larger).horizontalAdvance(caption), room) << "2 px fits";
      }
    }
  }
}

// Side by side, the format captions are drawn at one size: the largest at which all three
// fit, whichever of them is the widest in the font and style at hand.
TEST_F(MainWindow, TheFormatCaptionsShareTheLargestSizeAtWhichAllFit) {
  const std::initializer_list<const QRadioButton*> formats = {form.rbPNG, form.rbJPG, form.rbBMP};
  const int size = form.rbPNG->font().pixelSize();
  bool one_fits_no_larger = size == form.font().pixelSize();
  for (const QRadioButton* button : formats) {
    EXPECT_EQ(button->font().pixelSize(), size) << button->text().toStdString();
    QFont larger = button->font();
    larger.setPixelSize(size + 1);
    one_fits_no_larger |= QFontMetrics(larger).horizontalAdvance(button->text()) > RoomForText(*button);
  }
  EXPECT_TRUE(one_fits_no_larger) << size + 1 << " px fits all three";
}

// A group whose one caption needs a smaller font than the others: all take that one's.
TEST(CaptionFit, AGroupTakesTheLargestSizeAtWhichEveryCaptionFits) {
  QFont font;
  font.setPixelSize(12);
  QRadioButton png("PNG"), jpg("JPG"), bmp("BMP");
  for (QRadioButton* button : {&png, &jpg, &bmp}) {
    button->setFont(font);
    button->resize(200, 17);
  }
  // Room for BMP at two pixels less than its natural size.
  QFont smaller = font;
  smaller.setPixelSize(10);
  bmp.resize(200 - RoomForCaption(bmp) + QFontMetrics(smaller).horizontalAdvance("BMP"), 17);
  ShrinkFontsToFitCaptions({&png, &jpg, &bmp});
  for (const QRadioButton* button : {&png, &jpg, &bmp}) EXPECT_EQ(button->font().pixelSize(), 10) << button->text().toStdString();
}

TEST_F(MainWindow, CaptionsAreInOpenSansWhereSegoeUiIsMissing) {
  const QString family = QFontInfo(form.btnAdd->font()).family();
  // Where Segoe UI is installed, the used family is Segoe UI itself and there is no fallback to
  // check. The order of the requested names is checked either way.
  if (family != "Segoe UI") {
    EXPECT_EQ(family, "Open Sans");
  }
  EXPECT_EQ(form.btnAdd->font().families().mid(0, 2), QStringList({"Segoe UI", "Open Sans"}));
}

}  // namespace
