/*
 * Sends drag and drop events to the main window and checks the action it answers with, the rows of
 * ListBox1 and the selected row. Drop plays both halves of the gesture, and a refused drag ends it
 * before the drop. The paths under /p are not created here, so those cases go by name alone; the
 * last test uses real files and carries on through the conversion to the outputs.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <filesystem>

#include "app/main_window.h"
#include "tests/app/modal_watcher.h"
#include "tests/support/list_helpers.h"
#include "tests/support/test_support.h"

namespace {

// Drags `urls` over the form and drops them, as the file manager does. Returns the
// action the form took, Qt::IgnoreAction when it refused the drag.
Qt::DropAction Drop(TForm1& form, const QList<QUrl>& urls) {
  // The events keep only a pointer to this data, so it must outlive both; sendEvent returns after
  // delivery, which makes a local enough.
  QMimeData data;
  data.setUrls(urls);
  const QPoint centre = form.rect().center();
  // Move is offered beside copy, so the copy that the cases expect is not the only possible
  // answer. A move would ask the source to remove its files.
  QDragEnterEvent enter(centre, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &enter);
  if (!enter.isAccepted()) return Qt::IgnoreAction;
  QDropEvent drop(centre, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &drop);
  return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}

QList<QUrl> Files(const QStringList& paths) {
  QList<QUrl> urls;
  for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
  return urls;
}

// A row of -1, before or after the drop, means that nothing is selected.
struct DropCase {
  const char* name;
  QStringList listed;
  int selected;
  QList<QUrl> dropped;
  QStringList expected;
  int expected_selected;
  Qt::DropAction action;  // Qt::IgnoreAction: refused, with the no-drop pointer
};

TEST(Drop, TakesInTheWebPFilesOfADrop) {
  // An accepted drop leaves the selection on the last row, not on the dropped file: with a.webp
  // and b.webp listed and row 0 selected, dropping a.webp adds no duplicate and selects row 1. A
  // refused one leaves the selection alone, as the .png and .jpg case shows.
  const DropCase cases[] = {
      {"only .webp names, in the drop's order", {}, -1, Files({"/p/a.webp", "/p/b.png", "/p/c.webp"}),
       {"/p/a.webp", "/p/c.webp"}, 1, Qt::CopyAction},
      {"the extension's letter case counts", {}, -1, Files({"/p/PHOTO.WEBP", "/p/d.Webp"}), {}, -1,
       Qt::IgnoreAction},
      {"a listed file moves the selection", {"/p/a.webp", "/p/b.webp"}, 0, Files({"/p/a.webp"}),
       {"/p/a.webp", "/p/b.webp"}, 1, Qt::CopyAction},
      {"the only item is selected again", {"/p/a.webp"}, -1, Files({"/p/a.webp"}), {"/p/a.webp"}, 0, Qt::CopyAction},
      {"only other files change nothing", {"/p/a.webp", "/p/b.webp"}, 0, Files({"/p/x.png", "/p/y.jpg"}),
       {"/p/a.webp", "/p/b.webp"}, 0, Qt::IgnoreAction},
      {"the extension is the name's, not the folder's", {}, -1,
       Files({"/p/album.webp/cover", "/p/cover.webp.png", "/p/.webp"}), {"/p/.webp"}, 0, Qt::CopyAction},
      {"addresses that are not files are ignored", {}, -1,
       {QUrl("https://host/a.webp"), QUrl::fromLocalFile("/p/d.webp"), QUrl("sftp://host/e.webp")},
       {"/p/d.webp"}, 0, Qt::CopyAction},
      {"paths are taken as they are, blanks and all", {}, -1, Files({"/p/my cat.webp"}), {"/p/my cat.webp"}, 0,
       Qt::CopyAction},
  };
  for (const DropCase& test : cases) {
    SCOPED_TRACE(test.name);
    WorkerPool pool(2);
    // A new form for each case keeps rows from carrying over. It is built on the pool, which is
    // declared first and so outlives it.
    TForm1 form(pool);
    Fill(*form.ListBox1, test.listed, test.selected);
    EXPECT_EQ(Drop(form, test.dropped), test.action);
    EXPECT_EQ(Items(*form.ListBox1), test.expected);
    EXPECT_EQ(SelectedRow(*form.ListBox1), test.expected_selected);
  }
}

TEST(Drop, AFolderNamedLikeAWebPFileIsListed) {
  test_support::TempDir dir;
  std::filesystem::create_directory(dir / "album.webp");
  WorkerPool pool(2);
  TForm1 form(pool);
  Drop(form, Files({QString::fromStdString(dir / "album.webp")}));
  EXPECT_EQ(Items(*form.ListBox1), QStringList{QString::fromStdString(dir / "album.webp")});
}

TEST(Drop, ADragOfAddressesOnlyIsRefused) {
  WorkerPool pool(2);
  TForm1 form(pool);
  EXPECT_EQ(Drop(form, {QUrl("https://host/a.webp")}), Qt::IgnoreAction);
  EXPECT_EQ(form.ListBox1->count(), 0);
}

TEST(Drop, DropsAnywhereOnTheWindowReachIt) {
  WorkerPool pool(2);
  TForm1 form(pool);
  EXPECT_TRUE(form.acceptDrops());
  // Qt hands a drop to the nearest widget that accepts drops: no control may take it.
  for (QWidget* control : form.findChildren<QWidget*>())
    if (control->window() == &form) {
      // Child widgets that are windows of their own are left out, as a drop on the form does not
      // go to them.
      EXPECT_FALSE(control->acceptDrops()) << control;
    }
}

TEST(Drop, ANameThatIsNotUtf8IsListedByItsBytesAndConverts) {
  test_support::TempDir dir;
  // The byte FF never occurs in UTF-8, so decoding this name as text loses it. The escape ends at
  // the dot, which is not a hex digit.
  const std::string bad = dir / "bad\xff.webp";
  for (const std::string& path : {bad, dir / "after.webp"})
    test_support::WriteFile(path, test_support::EncodeWebP(test_support::Pattern(6, 5, false), true));
  WorkerPool pool(2);
  TForm1 form(pool);
  // As a file manager writes the name: its bytes, percent-escaped.
  const QByteArray folder = QByteArray::fromStdString(dir.path()).toPercentEncoding("/");
  Drop(form, {QUrl::fromEncoded("file://" + folder + "/bad%FF.webp"), QUrl::fromEncoded("file://" + folder + "/after.webp")});
  ASSERT_EQ(form.ListBox1->count(), 2);
  // The replacement character does not tell which byte it stands for, so the conversion below
  // cannot find the file from this text alone.
  EXPECT_EQ(form.ListBox1->item(0)->text(), QString::fromStdString(dir / "bad") + QChar(0xFFFD) + ".webp");

  MessageBoxCatcher boxes;
  form.Button1->click();
  EXPECT_TRUE(boxes.shown().empty());
  // Read by its bytes: Qt's own readers take names as text.
  const auto written = test_support::ReadFile(bad + ".jpg");
  const QImage image = QImage::fromData(QByteArray(reinterpret_cast<const char*>(written.data()), written.size()), "JPEG");
  EXPECT_EQ(image.size(), QSize(6, 5));
  // The file listed second shows that the odd name did not end the batch. No format was chosen
  // here, so JPEG is what the form starts with.
  EXPECT_EQ(test_support::DetectFormat(dir / "after.webp.jpg"), "jpeg");
}

}  // namespace
