/*
 * Checks how an error raised in a handler reaches the user: the title made from the program's
 * path, the full stop added to a message, and the box that RunGuarded shows instead of letting the
 * exception out. The first two are tables of text in and text out; the last throws real exceptions
 * and reads the box that was caught.
 */
#include "app/application_title.h"
#include "app/error_handler.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>

#include "platform/errors.h"
#include "tests/app/modal_watcher.h"

namespace {

struct TextCase {
  const char* given;
  const char* expected;
};

TEST(ErrorHandler, TheTitleIsTheProgramFilesNameUpToItsFirstDot) {
  const TextCase cases[] = {
      {"/usr/local/bin/qev-webp-converter", "Qev-webp-converter"},
      {"/opt/QEV/QEV-WEBP-CONVERTER", "Qev-webp-converter"},
      {"/opt/tool.v2.bin", "Tool"},
      {"/opt/x", "X"},
      {"/opt/.hidden", ""},
  };
  for (const TextCase& test : cases) {
    SCOPED_TRACE(test.given);
    EXPECT_EQ(ApplicationTitle(test.given), test.expected);
  }
}

// A closing slash gets the full stop too; a final quote, bracket, comma or full stop leaves the
// text alone, and empty text stays empty.
TEST(ErrorHandler, AFullStopEndsMessagesThatEndInALetterOrDigit) {
  const TextCase cases[] = {
      {"Out of memory", "Out of memory."},
      {"Unable to insert a line", "Unable to insert a line."},
      {"Error 42", "Error 42."},
      {"Cannot open file \"/tmp/a.webp\". No such file or directory",
       "Cannot open file \"/tmp/a.webp\". No such file or directory."},
      {"ends in a slash/", "ends in a slash/."},
      {"ends in a full stop.", "ends in a full stop."},
      {"ends in a quote \"x\"", "ends in a quote \"x\""},
      {"ends in a bracket (x)", "ends in a bracket (x)"},
      {"ends in a comma,", "ends in a comma,"},
      {"", ""},
  };
  for (const TextCase& test : cases) {
    SCOPED_TRACE(test.given);
    EXPECT_EQ(WithFinalPeriod(test.given), test.expected);
  }
}

TEST(ErrorHandler, AnErrorEscapingAHandlerIsShownInAnErrorBoxAndGoesNoFurther) {
  struct ErrorCase {
    std::function<void()> raise;
    const char* text;
  };
  const ErrorCase cases[] = {
      {[] { throw EOutOfMemory(); }, "Out of memory."},
      {[] { throw std::bad_alloc(); }, "Out of memory."},
      {[] { throw EFOpenError("/tmp/é.webp", ENOENT); },
       "Cannot open file \"/tmp/é.webp\". No such file or directory."},
  };
  for (const ErrorCase& test : cases) {
    SCOPED_TRACE(test.text);
    // Made anew for each case, so that the single box expected below is this error's.
    MessageBoxCatcher boxes;
    RunGuarded(test.raise);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.shown()[0].title, ApplicationTitle());
    EXPECT_EQ(boxes.shown()[0].text, QString::fromUtf8(test.text));
    EXPECT_EQ(boxes.shown()[0].buttons, QMessageBox::Ok);
  }
}

}  // namespace
