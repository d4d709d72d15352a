#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <filesystem>

#include "app/error_handler.h"
#include "app/main_window.h"
#include "tests/app/modal_watcher.h"
#include "tests/filelist/list_helpers.h"
#include "tests/support/test_support.h"

namespace {

using test_support::TempDir;

QString Path(const TempDir& dir, const std::string& name) { return QString::fromStdString(dir / name); }

void WriteWebP(const std::string& path) {
  test_support::WriteFile(path, test_support::EncodeWebP(test_support::Pattern(12, 9, false), true));
}

class Handlers : public testing::Test {
 protected:
  void SetUp() override {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  }
  // Writes `names` into `dir` as WebP files and lists them.
  void ListFiles(const TempDir& dir, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      WriteWebP(dir / name);
      form.ListBox1->addItem(Path(dir, name));
    }
  }
  TForm1 form;
};

// Types `names` into the add dialog's file name box and presses Open.
ModalWatcher ChooseInDialog(const TempDir& dir, const QString& names) {
  return ModalWatcher([&dir, names](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(QString::fromStdString(dir.path()));
    dialog->findChild<QLineEdit*>("fileNameEdit")->setText(names);
    // Open, as the button does (QFileDialog hides its accept()).
    static_cast<QDialog*>(dialog)->accept();
  });
}

TEST_F(Handlers, AddTakesTheFilesChosenInTheDialog) {
  TempDir dir;
  for (const char* name : {"b.webp", "a.webp"}) WriteWebP(dir / name);
  {
    ModalWatcher dialog = ChooseInDialog(dir, "\"b.webp\" \"a.webp\"");
    form.btnAdd->click();
  }
  EXPECT_EQ(Items(*form.ListBox1), QStringList({Path(dir, "b.webp"), Path(dir, "a.webp")}));
  EXPECT_EQ(SelectedRow(*form.ListBox1), 1);
}

TEST_F(Handlers, TheAddDialogShowsWebPFilesAndTakesSeveral) {
  bool seen = false;
  {
    ModalWatcher watcher([&seen](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
      EXPECT_EQ(dialog->defaultSuffix(), "webp");
      EXPECT_EQ(dialog->nameFilters(), QStringList{"*.WEBP Files (*.webp)"});
      seen = true;
      dialog->reject();
    });
    form.ListBox1->addItems({"/p/a.webp", "/p/b.webp"});
    form.ListBox1->setCurrentRow(0);
    form.btnAdd->click();
  }
  EXPECT_TRUE(seen);
  // Cancelled: nothing changed.
  EXPECT_EQ(Items(*form.ListBox1), QStringList({"/p/a.webp", "/p/b.webp"}));
  EXPECT_EQ(SelectedRow(*form.ListBox1), 0);
}

TEST_F(Handlers, RemoveAndClearChangeTheList) {
  form.ListBox1->addItems({"/p/a.webp", "/p/b.webp", "/p/c.webp"});
  form.ListBox1->setCurrentRow(1);
  form.Button2->click();
  EXPECT_EQ(Items(*form.ListBox1), QStringList({"/p/a.webp", "/p/c.webp"}));
  EXPECT_EQ(SelectedRow(*form.ListBox1), -1);
  form.btnClear->click();
  EXPECT_EQ(form.ListBox1->count(), 0);
}

struct ConvertCase {
  QRadioButton* TForm1::*choice;
  const char* extension;
  const char* reader_format;
};

TEST_F(Handlers, ConvertWritesTheChosenFormatAndShowsNothingWhenAllConverted) {
  const ConvertCase cases[] = {
      {&TForm1::rbPNG, ".png", "png"},
      {&TForm1::rbJPG, ".jpg", "jpeg"},
      {&TForm1::rbBMP, ".bmp", "bmp"},
  };
  for (const ConvertCase& test : cases) {
    SCOPED_TRACE(test.extension);
    TempDir dir;
    form.btnClear->click();
    ListFiles(dir, {"1.webp", "2.webp"});
    (form.*test.choice)->click();
    MessageBoxCatcher boxes;
    form.Button1->click();
    for (const char* name : {"1.webp", "2.webp"})
      EXPECT_EQ(test_support::DetectFormat(dir / (name + std::string(test.extension))), test.reader_format);
    EXPECT_TRUE(boxes.shown().empty());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
}

// Records the row shown selected and the mouse pointer each time the list is painted.
class PaintRecorder : public QObject {
 public:
  std::vector<std::pair<int, bool>> painted;  // selected row, busy pointer
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint)
      painted.emplace_back(list->currentRow(), QApplication::overrideCursor() != nullptr &&
                                                   QApplication::overrideCursor()->shape() == Qt::WaitCursor);
    return false;
  }
  QListWidget* list = nullptr;
};

TEST_F(Handlers, EachFileIsShownSelectedUnderTheBusyPointerWhileItConverts) {
  TempDir dir;
  ListFiles(dir, {"1.webp", "2.webp", "3.webp"});
  QApplication::processEvents();
  PaintRecorder recorder;
  recorder.list = form.ListBox1;
  form.ListBox1->viewport()->installEventFilter(&recorder);
  form.Button1->click();
  form.ListBox1->viewport()->removeEventFilter(&recorder);

  std::vector<int> rows;
  for (const auto& [row, busy] : recorder.painted) {
    EXPECT_TRUE(busy) << "row " << row;
    if (rows.empty() || rows.back() != row) rows.push_back(row);
  }
  EXPECT_EQ(rows, std::vector<int>({0, 1, 2}));
}

TEST_F(Handlers, AnErrorEndsTheBatchWithOneErrorBoxNamingTheFile) {
  TempDir dir;
  ListFiles(dir, {"1.webp", "2.webp", "3.webp"});
  std::filesystem::remove(dir / "2.webp");
  MessageBoxCatcher boxes;
  form.Button1->click();

  ASSERT_EQ(boxes.shown().size(), 1u);
  const ShownMessage& box = boxes.shown()[0];
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.title, ApplicationTitle());
  EXPECT_EQ(box.text, "Cannot open file \"" + Path(dir, "2.webp") + "\". No such file or directory.");
  EXPECT_FALSE(box.busy_cursor);
  EXPECT_TRUE(test_support::Exists(dir / "1.webp.jpg"));
  EXPECT_FALSE(test_support::Exists(dir / "3.webp.jpg"));
  EXPECT_EQ(SelectedRow(*form.ListBox1), 1);
  EXPECT_TRUE(form.isVisible());
}

TEST_F(Handlers, FilesNotConvertedAreListedInOneWarningAtTheEnd) {
  TempDir dir;
  ListFiles(dir, {"1.webp", "2.webp", "3.webp", "4.webp"});
  for (const char* broken : {"2.webp", "3.webp"}) test_support::WriteFile(dir / broken, {'R', 'I', 'F', 'F'});
  MessageBoxCatcher boxes;
  form.Button1->click();

  ASSERT_EQ(boxes.shown().size(), 1u);
  const ShownMessage& box = boxes.shown()[0];
  EXPECT_EQ(box.icon, QMessageBox::Warning);
  EXPECT_EQ(box.title, ApplicationTitle());
  EXPECT_FALSE(box.busy_cursor);
  const QStringList lines = box.text.split('\n');
  EXPECT_EQ(lines.filter(Path(dir, "2.webp") + ": ").size(), 1) << box.text.toStdString();
  EXPECT_EQ(lines.filter(Path(dir, "3.webp") + ": ").size(), 1) << box.text.toStdString();
  EXPECT_FALSE(box.text.contains(Path(dir, "1.webp"))) << box.text.toStdString();
  EXPECT_TRUE(test_support::Exists(dir / "4.webp.jpg"));
  EXPECT_EQ(SelectedRow(*form.ListBox1), 3);
}

}  // namespace
