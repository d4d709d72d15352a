// The window of a program started from a folder without the decoder library.
#include <gtest/gtest.h>

#include <QTest>

#include "app/main_window.h"
#include "conversion/webp_decoder.h"
#include "filelist/file_list.h"
#include "tests/app/modal_watcher.h"
#include "tests/support/list_helpers.h"
#include "tests/support/test_support.h"

namespace {

TEST(WithoutDecoder, TheCaptionSaysSoListingWorksAndConvertingShowsTheErrorThenTheReport) {
  ASSERT_FALSE(IsWebPLibraryLoaded()) << "run from a folder that holds no " << DecoderLibraryName;
  WorkerPool pool(2);
  TForm1 form(pool);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.windowTitle(), "QEV .WEBP CONVERTER: WEBP Library load ERROR");

  test_support::TempDir dir;
  test_support::WriteFile(dir / "a.webp", test_support::EncodeWebP(test_support::Pattern(4, 4, false), true));
  AddFilesToList({QByteArray::fromStdString(dir / "a.webp")}, *form.ListBox1);
  MessageBoxCatcher boxes;
  form.Button1->click();

  // The error, then the report of the file where it stopped the batch.
  ASSERT_EQ(boxes.shown().size(), 2u);
  EXPECT_EQ(boxes.shown()[0].icon, QMessageBox::Critical);
  // What is wrong, then what to do about it.
  EXPECT_EQ(boxes.shown()[0].text,
            "The WebP decoder library \"libwebp.so.7\" is not loaded. Start the program from the desktop's menu or "
            "with the qev-webp-converter launcher, which start it in its own folder.");
  EXPECT_TRUE(boxes.shown()[1].text.startsWith("1 of 1 file was not converted:\n" + QString::fromStdString(dir / "a.webp") +
                                               ": " + boxes.shown()[0].text))
      << boxes.shown()[1].text.toStdString();
  EXPECT_EQ(test_support::ListFolder(dir.path()), std::vector<std::string>{"a.webp"});
  EXPECT_EQ(SelectedRow(*form.ListBox1), 0);
}

}  // namespace
