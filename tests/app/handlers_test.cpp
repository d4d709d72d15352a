#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/application_title.h"
#include "app/error_handler.h"
#include "app/main_window.h"
#include "filelist/file_list.h"
#include "tests/app/modal_watcher.h"
#include "tests/support/list_helpers.h"
#include "tests/support/test_support.h"

namespace {

using test_support::TempDir;

// How long a wait for the dialog's state may take before the test gives up: only a guard
// against a hang, far longer than any machine, however loaded, takes.
constexpr int kPatienceMs = 2 * 60 * 1000;

QString Path(const TempDir& dir, const std::string& name) { return QString::fromStdString(dir / name); }

void WriteWebP(const std::string& path) {
  test_support::WriteFile(path, test_support::EncodeWebP(test_support::Pattern(12, 9, false), true));
}

class Handlers : public testing::Test {
 protected:
  void SetUp() override {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, kPatienceMs));
  }
  // Writes `names` into `dir` as WebP files and lists them.
  void ListFiles(const TempDir& dir, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      WriteWebP(dir / name);
      AppendFile(QByteArray::fromStdString(dir / name), *form.ListBox1);
    }
  }
  WorkerPool pool{2};
  TForm1 form{pool};
};

// The parts of Qt's own add dialog, by the names the dialog finds them by. Null when the
// dialog is not Qt's own, or that Qt renamed them; the test fails then.
struct DialogParts {
  QLineEdit* name_box;
  QAbstractItemView* view;
  QPushButton* open;
};

DialogParts PartsOf(const QFileDialog& dialog) {
  auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
  const DialogParts parts{dialog.findChild<QLineEdit*>("fileNameEdit"), dialog.findChild<QAbstractItemView*>("listView"),
                          buttons != nullptr ? buttons->button(QDialogButtonBox::Open) : nullptr};
  EXPECT_TRUE(parts.name_box != nullptr && parts.view != nullptr && parts.open != nullptr)
      << "not Qt's own dialog, or its parts were renamed";
  return parts;
}

// The add dialog that is open, shown on the screen; null, after a failure, when another
// window or a desktop's dialog came instead.
QFileDialog* QtDialog(QWidget* modal) {
  auto* dialog = qobject_cast<QFileDialog*>(modal);
  if (dialog == nullptr) {
    ADD_FAILURE() << "unexpected " << modal->metaObject()->className() << ": "
                  << modal->property("text").toString().toStdString();
    modal->close();
    return nullptr;
  }
  const DialogParts parts = PartsOf(*dialog);
  if (parts.name_box == nullptr || !parts.name_box->isVisible()) {
    dialog->reject();
    return nullptr;
  }
  return dialog;
}

// Goes to `dir` in the dialog and waits for the folder to be read, by a thread of its own.
void GoTo(QFileDialog& dialog, const TempDir& dir) {
  auto* folder = dialog.findChild<QFileSystemModel*>();
  QSignalSpy loaded(folder, &QFileSystemModel::directoryLoaded);
  dialog.setDirectory(QString::fromStdString(dir.path()));
  EXPECT_TRUE(loaded.count() > 0 || loaded.wait(kPatienceMs));
}

// The dialog's view of the folder: its list or its details, two views of one selection,
// whichever shows.
QAbstractItemView* ShownView(const QFileDialog& dialog) {
  QAbstractItemView* view = PartsOf(dialog).view;
  return view->isVisible() ? view : dialog.findChild<QAbstractItemView*>("treeView");
}

// Clicks the file `name` in the dialog's view of the folder.
void ClickInView(QFileDialog& dialog, const TempDir& dir, const QString& name) {
  auto* folder = dialog.findChild<QFileSystemModel*>();
  const QString path = QString::fromStdString(dir / name.toStdString());
  // Which view shows is known only once the dialog has laid itself out.
  QAbstractItemView* view = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        view = ShownView(dialog);
        return !view->visualRect(folder->index(path)).isEmpty();
      },
      kPatienceMs));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(folder->index(path)).center());
}

// Types `names` into the name box, focused as a user's typing has it: once the folder is
// read, the dialog selects the listed files whose names are typed, and writes that
// selection over the name box unless it has the focus.
void TypeNames(QFileDialog& dialog, const QString& names) {
  QLineEdit* name_box = PartsOf(dialog).name_box;
  dialog.activateWindow();
  name_box->setFocus();
  EXPECT_TRUE(QTest::qWaitFor([name_box] { return name_box->hasFocus(); }, kPatienceMs));
  name_box->setText(names);
}

// Goes to `dir` in the add dialog, clicks the file `picked` in its view if one is named,
// types `names` into its name box and clicks Open.
ModalWatcher ChooseInDialog(const TempDir& dir, const QString& names, const QString& picked = QString()) {
  return ModalWatcher([&dir, names, picked](QWidget* modal) {
    QFileDialog* dialog = QtDialog(modal);
    if (dialog == nullptr) return;
    GoTo(*dialog, dir);
    if (!picked.isEmpty()) ClickInView(*dialog, dir, picked);
    TypeNames(*dialog, names);
    QPushButton* open = PartsOf(*dialog).open;
    EXPECT_TRUE(open->isEnabled());
    open->click();
    if (dialog->isVisible()) {
      ADD_FAILURE() << "the dialog refused " << names.toStdString();
      dialog->reject();
    }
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

// The objects that a screen reader is told the focus went to, while one listens.
class FocusToldToScreenReader {
 public:
  FocusToldToScreenReader() {
    told().clear();
    QAccessible::installUpdateHandler(&Note);
    QAccessible::setActive(true);
  }
  ~FocusToldToScreenReader() {
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::setActive(false);
  }
  FocusToldToScreenReader(const FocusToldToScreenReader&) = delete;
  FocusToldToScreenReader& operator=(const FocusToldToScreenReader&) = delete;
  static std::vector<QObject*>& told() {
    static std::vector<QObject*> objects;
    return objects;
  }

 private:
  static void Note(QAccessibleEvent* event) {
    if (event->type() == QAccessible::Focus) told().push_back(event->object());
  }
};

// Files added from ADD FILEs become the list's current item without the focus, which stays
// on the button: a screen reader is not told that the list has it. Files added while
// the list has the focus are told, as the focus on the new current item.
TEST_F(Handlers, AddingFilesTellsAScreenReaderOfTheFocusOnlyWhereItIs) {
  TempDir dir;
  for (const char* name : {"b.webp", "a.webp", "c.webp"}) WriteWebP(dir / name);
  FocusToldToScreenReader focus;
  // Qt tells a screen reader only where its bridge to one is on (the accessibility bus).
  if (!QAccessible::isActive()) GTEST_SKIP() << "no screen reader bridge: run under an accessibility bus";
  form.activateWindow();
  form.btnAdd->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.btnAdd->hasFocus(); }, kPatienceMs));
  {
    ModalWatcher dialog = ChooseInDialog(dir, "\"b.webp\" \"a.webp\"");
    form.btnAdd->click();
  }
  ASSERT_EQ(form.ListBox1->count(), 2);
  EXPECT_EQ(std::count(focus.told().begin(), focus.told().end(), form.ListBox1), 0);
  form.activateWindow();
  form.ListBox1->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.ListBox1->hasFocus(); }, kPatienceMs));
  focus.told().clear();
  AddFilesToList({QByteArray::fromStdString(dir / "c.webp")}, *form.ListBox1);
  EXPECT_EQ(std::count(focus.told().begin(), focus.told().end(), form.ListBox1), 1);
}

TEST_F(Handlers, AddTakesTypedNamesAsTypedEvenOfFilesNotShownOrNotThere) {
  TempDir dir;
  WriteWebP(dir / "x.png");
  {
    ModalWatcher dialog = ChooseInDialog(dir, "\"missing.webp\" \"x.png\" \"cat\"");
    form.btnAdd->click();
  }
  // A name without an extension gets the dialog's default one.
  EXPECT_EQ(Items(*form.ListBox1), QStringList({Path(dir, "missing.webp"), Path(dir, "x.png"), Path(dir, "cat.webp")}));
}

TEST_F(Handlers, AddTakesAFilePickedInTheViewWithNamesTypedBesideIt) {
  TempDir dir;
  for (const char* name : {"a.webp", "b.webp"}) WriteWebP(dir / name);
  {
    // Picking a.webp puts its name in the box; the user adds a name the folder lacks.
    ModalWatcher dialog = ChooseInDialog(dir, "\"a.webp\" \"typed.webp\"", "a.webp");
    form.btnAdd->click();
  }
  EXPECT_EQ(Items(*form.ListBox1), QStringList({Path(dir, "a.webp"), Path(dir, "typed.webp")}));
}

TEST_F(Handlers, AddTakesEveryFilePickedInTheViewAlsoBeyondWhatTheNameBoxHolds) {
  TempDir dir;
  QStringList expected;
  for (int i = 0; i < 600; ++i) {
    // 600 names of 60 characters and their quotes: more than the name box holds.
    const std::string name = std::string(50, 'x') + std::to_string(1000 + i) + ".webp";
    test_support::WriteFile(dir / name, {});
    expected << Path(dir, name);
  }
  {
    ModalWatcher watcher([&](QWidget* modal) {
      QFileDialog* dialog = QtDialog(modal);
      if (dialog == nullptr) return;
      GoTo(*dialog, dir);
      auto* folder = dialog->findChild<QFileSystemModel*>();
      const QModelIndex root = folder->index(QString::fromStdString(dir.path()));
      EXPECT_TRUE(QTest::qWaitFor([&] { return folder->rowCount(root) == expected.size(); }, kPatienceMs));
      // Ctrl+A in the view.
      QAbstractItemView* view = ShownView(*dialog);
      // The view shows the folder's files through a model of its own, which follows later.
      EXPECT_TRUE(QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) == expected.size(); }, kPatienceMs));
      dialog->activateWindow();
      view->setFocus();
      EXPECT_TRUE(QTest::qWaitFor([view] { return view->hasFocus(); }, kPatienceMs));
      QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
      EXPECT_TRUE(QTest::qWaitFor([&] { return view->selectionModel()->selectedRows().size() == expected.size(); }, kPatienceMs));
      const DialogParts parts = PartsOf(*dialog);
      // The dialog fills the name box from the view's selection as it gets to it.
      EXPECT_TRUE(QTest::qWaitFor([&] { return parts.name_box->text().size() == parts.name_box->maxLength(); }, kPatienceMs));
      parts.open->click();
    });
    form.btnAdd->click();
  }
  // In the order of the view's selection, which follows how the view came to sort them.
  QStringList listed = Items(*form.ListBox1);
  listed.sort();
  EXPECT_EQ(listed, expected);
}

TEST_F(Handlers, TheAddDialogOpensWithNoChoiceAfterACancelOrAChoiceTaken) {
  TempDir dir;
  WriteWebP(dir / "a.webp");
  QStringList names_seen;
  // Notes what the name box and the view hold as the dialog opens, then cancels.
  auto open_and_look = [&] {
    ModalWatcher watcher([&](QWidget* modal) {
      QFileDialog* dialog = QtDialog(modal);
      if (dialog == nullptr) return;
      const DialogParts parts = PartsOf(*dialog);
      names_seen << parts.name_box->text();
      EXPECT_FALSE(parts.view->selectionModel()->hasSelection());
      dialog->reject();
    });
    form.btnAdd->click();
  };
  {
    ModalWatcher typed_and_cancelled([&](QWidget* modal) {
      QFileDialog* dialog = QtDialog(modal);
      if (dialog == nullptr) return;
      GoTo(*dialog, dir);
      TypeNames(*dialog, "stale.webp");
      dialog->reject();
    });
    form.btnAdd->click();
  }
  open_and_look();
  {
    ModalWatcher dialog = ChooseInDialog(dir, "\"a.webp\"", "a.webp");
    form.btnAdd->click();
  }
  open_and_look();
  EXPECT_EQ(names_seen, QStringList({"", ""}));
  EXPECT_EQ(Items(*form.ListBox1), QStringList{Path(dir, "a.webp")});
}

TEST_F(Handlers, TheAddDialogOpensAtHomeThenWhereFilesWereLastChosen) {
  TempDir dir;
  WriteWebP(dir / "a.webp");
  QStringList opened_in;
  // Notes where the dialog opens, goes to `folder` and cancels.
  auto open_and_cancel_in = [&](const QString& folder) {
    ModalWatcher watcher([&](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      opened_in << dialog->directory().absolutePath();
      dialog->setDirectory(folder);
      dialog->reject();
    });
    form.btnAdd->click();
  };
  open_and_cancel_in("/");
  {
    ModalWatcher dialog = ChooseInDialog(dir, "\"a.webp\"");
    form.btnAdd->click();
  }
  // Wandering off and cancelling does not move where it opens.
  open_and_cancel_in("/");
  open_and_cancel_in("/");
  EXPECT_EQ(opened_in, QStringList({QDir::homePath(), QString::fromStdString(dir.path()), QString::fromStdString(dir.path())}));
  EXPECT_EQ(Items(*form.ListBox1), QStringList{Path(dir, "a.webp")});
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
    ListPaths(*form.ListBox1, {"/p/a.webp", "/p/b.webp"});
    form.ListBox1->setCurrentRow(0);
    form.btnAdd->click();
  }
  EXPECT_TRUE(seen);
  // Cancelled: nothing changed.
  EXPECT_EQ(Items(*form.ListBox1), QStringList({"/p/a.webp", "/p/b.webp"}));
  EXPECT_EQ(SelectedRow(*form.ListBox1), 0);
}

// Which dialog ADD FILEs shows: Qt's own, unless tests/app/desktop_dialog_test.sh says
// that the platform theme it runs under offers the desktop's (QEV_DESKTOP_DIALOG=1). Qt
// shows GTK's dialog and a portal's outside its widgets; KDE's is a dialog of its own.
TEST_F(Handlers, TheAddDialogIsTheDesktopsWhereThePlatformThemeOffersOne) {
  QString seen;
  {
    ModalWatcher watcher([&seen](QWidget* modal) {
      auto* qt = qobject_cast<QFileDialog*>(modal);
      if (qt != nullptr && qt->testAttribute(Qt::WA_DontShowOnScreen)) seen = "the desktop's, outside Qt's widgets";
      else if (qt != nullptr) seen = PartsOf(*qt).name_box != nullptr ? "Qt's own" : "a QFileDialog without its parts";
      else seen = QString("the desktop's: ") + modal->metaObject()->className();
      if (qt != nullptr) qt->reject();
      else if (auto* other = qobject_cast<QDialog*>(modal)) other->reject();
    });
    form.btnAdd->click();
  }
  std::printf("The add dialog: %s\n", qPrintable(seen));
  EXPECT_EQ(seen.startsWith("the desktop's"), qEnvironmentVariable("QEV_DESKTOP_DIALOG") == "1") << seen.toStdString();
  EXPECT_TRUE(Items(*form.ListBox1).isEmpty());
}

// Once closed, chosen from or cancelled, the dialog is gone with the model of the folder it
// showed: kept hidden, it would go on reading that folder as files come and go there, and
// tell a screen reader of every change.
TEST_F(Handlers, TheAddDialogIsGoneOnceClosed) {
  TempDir dir;
  WriteWebP(dir / "a.webp");
  {
    ModalWatcher dialog = ChooseInDialog(dir, "\"a.webp\"");
    form.btnAdd->click();
  }
  EXPECT_TRUE(form.findChildren<QFileDialog*>().isEmpty());
  EXPECT_TRUE(form.findChildren<QFileSystemModel*>().isEmpty());
  {
    ModalWatcher cancel([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    form.btnAdd->click();
  }
  EXPECT_TRUE(form.findChildren<QFileDialog*>().isEmpty());
  EXPECT_EQ(Items(*form.ListBox1), QStringList{Path(dir, "a.webp")});
}

// A desktop's dialog may offer remote places, whose files have no path: they are left out,
// the local files kept in the dialog's order, their names as the file system has them.
TEST(AddDialog, TakesOnlyLocalFiles) {
  const QList<QUrl> chosen = {QUrl("file:///p/a.webp"),          QUrl("sftp://host/p/b.webp"),
                              QUrl("smb://server/share/c.webp"), QUrl("https://example.org/d.webp"),
                              QUrl("file:///p/100%25%20%23e.webp"), QUrl("file:///p/%E2%82%AC.webp")};
  EXPECT_EQ(LocalFiles(chosen), QStringList({"/p/a.webp", "/p/100% #e.webp", "/p/\u20AC.webp"}));
  EXPECT_TRUE(LocalFiles({QUrl("sftp://host/p/b.webp")}).isEmpty());
}

TEST_F(Handlers, RemoveAndClearChangeTheList) {
  ListPaths(*form.ListBox1, {"/p/a.webp", "/p/b.webp", "/p/c.webp"});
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

// The busy pointer of a batch is showing.
bool Busy() { return QApplication::overrideCursor() != nullptr && QApplication::overrideCursor()->shape() == Qt::WaitCursor; }

// Records the row shown selected and the mouse pointer each time the list is painted.
class PaintRecorder : public QObject {
 public:
  std::vector<std::pair<int, bool>> painted;  // selected row, busy pointer
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted.emplace_back(list->currentRow(), Busy());
    return false;
  }
  QListWidget* list = nullptr;
};

// Files convert several at a time; the list's selection follows the earliest not yet
// written, row by row, under the busy pointer. The window paints during the batch, each
// time the row selected then: rows may be passed by between two paints, but never shown
// out of order. How many paints come, and whether one comes after the last selection
// before the batch ends, depends on how the batch's thread and the window's are
// scheduled, so only what every paint shows is checked.
TEST_F(Handlers, TheFileBeingConvertedIsShownSelectedUnderTheBusyPointer) {
  TempDir dir;
  ListFiles(dir, {"1.webp", "2.webp", "3.webp"});
  // The last file selected before CONVERT, so that the batch moves the selection to each.
  form.ListBox1->setCurrentRow(2);
  QApplication::processEvents();
  std::vector<std::pair<int, bool>> selected;  // row, busy pointer
  const auto follows = QObject::connect(form.ListBox1, &QListWidget::currentRowChanged,
                                        [&selected](int row) { selected.emplace_back(row, Busy()); });
  PaintRecorder recorder;
  recorder.list = form.ListBox1;
  form.ListBox1->viewport()->installEventFilter(&recorder);
  form.Button1->click();
  form.ListBox1->viewport()->removeEventFilter(&recorder);
  QObject::disconnect(follows);

  EXPECT_EQ(selected, (std::vector<std::pair<int, bool>>{{0, true}, {1, true}, {2, true}}));
  EXPECT_EQ(SelectedRow(*form.ListBox1), 2);
  EXPECT_FALSE(Busy());
  // The selection at the batch's start asks for a paint before the batch's wait begins,
  // which that wait takes whenever the batch ends.
  ASSERT_FALSE(recorder.painted.empty());
  for (std::size_t i = 0; i < recorder.painted.size(); ++i) {
    const auto [row, busy] = recorder.painted[i];
    EXPECT_TRUE(busy) << "row " << row;
    EXPECT_TRUE(row >= 0 && row <= 2) << "row " << row;
    if (i > 0) {
      EXPECT_GE(row, recorder.painted[i - 1].first);
    }
  }
}

enum FileKind { kWebP, kUndecodable, kMissing };

// `count` files of one kind.
std::vector<FileKind> Files(int count, FileKind kind) { return std::vector<FileKind>(count, kind); }

std::vector<FileKind> operator+(std::vector<FileKind> first, const std::vector<FileKind>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

struct BatchCase {
  const char* name;
  std::vector<FileKind> files;
  const char* summary;    // of the report; null when none is shown
  int error_row;          // the file named in the error box, shown first; -1 for none
  const char* not_tried;  // the report's line after the file the error ended the batch at
  int selected;
};

TEST_F(Handlers, ABatchShowsItsErrorFirstThenAReportOfEveryFileNotConverted) {
  const BatchCase cases[] = {
      {"failures only", {kUndecodable, kWebP, kUndecodable}, "2 of 3 files were not converted (1 was):", -1, nullptr, 2},
      {"failures then an error", {kWebP, kUndecodable, kMissing, kUndecodable, kWebP},
       "4 of 5 files were not converted (1 was):", 2,
       "The batch stopped at this file; the 2 files after it were not tried.", 2},
      {"an error first", {kMissing, kUndecodable, kWebP}, "3 of 3 files were not converted:", 0,
       "The batch stopped at this file; the 2 files after it were not tried.", 0},
      {"an error at the last file", {kWebP, kMissing}, "1 of 2 files was not converted (1 was):", 1,
       "The batch stopped at this file, the last in the list.", 1},
      {"all converted", {kWebP, kWebP}, nullptr, -1, nullptr, 1},
      {"one file that fails", {kUndecodable}, "1 of 1 file was not converted:", -1, nullptr, 0},
      {"one good file, 150 passed over, a missing one and 150 more",
       Files(1, kWebP) + Files(150, kUndecodable) + Files(1, kMissing) + Files(150, kUndecodable) + Files(1, kWebP),
       "302 of 303 files were not converted (1 was):", 151,
       "The batch stopped at this file; the 151 files after it were not tried.", 151},
  };
  for (const BatchCase& test : cases) {
    SCOPED_TRACE(test.name);
    TempDir dir;
    form.btnClear->click();
    std::vector<std::string> names;
    for (std::size_t i = 0; i < test.files.size(); ++i) names.push_back(std::to_string(i) + ".webp");
    ListFiles(dir, names);
    for (std::size_t i = 0; i < test.files.size(); ++i) {
      if (test.files[i] == kUndecodable) test_support::WriteFile(dir / names[i], {'R', 'I', 'F', 'F'});
      if (test.files[i] == kMissing) std::filesystem::remove(dir / names[i]);
    }
    MessageBoxCatcher boxes;
    form.Button1->click();

    auto shown = boxes.shown().begin();
    QString error;
    if (test.error_row >= 0) {
      ASSERT_NE(shown, boxes.shown().end());
      EXPECT_EQ(shown->icon, QMessageBox::Critical);
      EXPECT_EQ(shown->title, ApplicationTitle());
      error = "Cannot open file \"" + Path(dir, names[test.error_row]) + "\". No such file or directory.";
      EXPECT_EQ(shown->text, error);
      ++shown;
    }
    // Files up to the error are converted or reported; none after it is touched.
    const std::size_t reached = test.error_row >= 0 ? test.error_row : test.files.size();
    QStringList passed_over;
    for (std::size_t i = 0; i < test.files.size(); ++i) {
      const bool converted = i < reached && test.files[i] == kWebP;
      EXPECT_EQ(test_support::Exists(dir / (names[i] + ".jpg")), converted) << names[i];
      if (i < reached && test.files[i] == kUndecodable) passed_over << Path(dir, names[i]);
    }
    if (test.summary != nullptr) {
      ASSERT_NE(shown, boxes.shown().end());
      EXPECT_EQ(shown->icon, QMessageBox::Warning);
      EXPECT_EQ(shown->title, ApplicationTitle());
      const QStringList lines = shown->text.split('\n');
      EXPECT_EQ(lines.value(0).toStdString(), test.summary);
      const qsizetype stop_lines = test.error_row >= 0 ? 2 : 0;
      ASSERT_EQ(lines.size(), 1 + passed_over.size() + stop_lines) << shown->text.toStdString();
      for (qsizetype i = 0; i < passed_over.size(); ++i) EXPECT_TRUE(lines[i + 1].startsWith(passed_over[i] + ": "));
      if (test.error_row >= 0) {
        EXPECT_EQ(lines[1 + passed_over.size()], Path(dir, names[test.error_row]) + ": " + error);
        EXPECT_EQ(lines.last(), test.not_tried);
      }
      EXPECT_EQ(shown->copied, shown->text);
      EXPECT_TRUE(shown->fits_screen);
      ++shown;
    }
    EXPECT_EQ(shown, boxes.shown().end());
    for (const ShownMessage& box : boxes.shown()) EXPECT_FALSE(box.busy_cursor);
    EXPECT_EQ(SelectedRow(*form.ListBox1), test.selected);
    EXPECT_TRUE(form.isVisible());
  }
}

TEST_F(Handlers, TheReportOfFiveThousandFilesFitsOnTheScreenAndCopiesWhole) {
  TempDir dir;
  QList<QByteArray> paths;
  for (int i = 0; i < 5000; ++i) {
    // Long names, as old archives have them, that the report must not cut.
    const std::string path = dir / (std::string(200, 'x') + std::to_string(i) + ".webp");
    test_support::WriteFile(path, {'R', 'I', 'F', 'F'});
    paths << QByteArray::fromStdString(path);
  }
  AddFilesToList(paths, *form.ListBox1);
  MessageBoxCatcher boxes;
  form.Button1->click();

  ASSERT_EQ(boxes.shown().size(), 1u);
  const ShownMessage& report = boxes.shown()[0];
  EXPECT_TRUE(report.text.startsWith("5000 of 5000 files were not converted:\n"));
  EXPECT_TRUE(report.fits_screen);
  const QStringList copied = report.copied.split('\n');
  ASSERT_EQ(copied.size(), 5001);
  EXPECT_TRUE(copied[5000].startsWith(QString::fromUtf8(paths[4999]) + ": ")) << copied[5000].toStdString();
}

// Sends `button` a click stamped `stamp`, press and release, as the window system delivers
// it: through the application's event filters, the window's own among them.
void SendClick(QPushButton& button, quint64 stamp) {
  const QPointF centre = button.rect().center();
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, centre, button.mapToGlobal(centre), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, {});
    event.setTimestamp(stamp);
    QApplication::sendEvent(&button, &event);
  }
}

// Posts `button` a click stamped `stamp`, delivered when the events posted are next taken.
void PostClick(QPushButton& button, quint64 stamp) {
  const QPointF centre = button.rect().center();
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    auto* event = new QMouseEvent(type, centre, button.mapToGlobal(centre), Qt::LeftButton,
                                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, {});
    event->setTimestamp(stamp);
    QApplication::postEvent(&button, event);
  }
}

// A click on `button` and a drop of `dropped`, made once while the batch runs: when the
// window takes in the first of the batch's reports of progress to the list, which it does
// in the batch's own wait, however slow or loaded the machine is. The click is stamped
// later than the click that started the batch, by the window system's clock, which goes
// on from there as the time that passes.
//
// It also notes how long after the click the window was last seen busy with the batch:
// a moment in the batch, as late as can be seen from outside it. Its watch starts after
// the window has seen the click, and it reads it before the window's batch is over, so
// that the time it measures is never more than what the window can have measured between
// the same two events.
class InputDuringBatch : public QObject {
 public:
  InputDuringBatch(QListWidget& list, QPushButton& button, const QList<QUrl>& dropped)
      : list_(list), button_(button) {
    data_.setUrls(dropped);
    // Installed after the window's own filter, so consulted before it.
    qApp->installEventFilter(this);
  }
  ~InputDuringBatch() override { qApp->removeEventFilter(this); }
  InputDuringBatch(const InputDuringBatch&) = delete;
  InputDuringBatch& operator=(const InputDuringBatch&) = delete;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!Busy()) return false;
    if (made_) {
      last_seen_busy_ms_ = static_cast<quint64>(since_seen_.elapsed());
    } else if (event->type() == QEvent::MetaCall && watched == &list_) {
      Make();
    }
    return false;
  }

  bool made() const { return made_; }
  // The stamp of the click made during the batch.
  quint64 stamp() const { return stamp_; }
  // A stamp of the window system's clock at the last moment the window was seen busy
  // with the batch.
  quint64 LastSeenBusy() const { return stamp_ + last_seen_busy_ms_; }
  // A stamp of the window system's clock now, or a little later.
  quint64 Now() const { return stamp_ + static_cast<quint64>(since_made_.elapsed()) + 1; }

 private:
  void Make() {
    made_ = true;
    stamp_ = QTest::lastMouseTimestamp + 1;
    since_made_.start();
    SendClick(button_, stamp_);
    since_seen_.start();
    QWidget* form = button_.window();
    const QPoint centre = form->rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &data_, Qt::LeftButton, {});
    QApplication::sendEvent(form, &enter);
    QDropEvent drop(centre, Qt::CopyAction, &data_, Qt::LeftButton, {});
    QApplication::sendEvent(form, &drop);
  }

  QListWidget& list_;
  QPushButton& button_;
  QMimeData data_;
  bool made_ = false;
  quint64 stamp_ = 0;
  QElapsedTimer since_made_;  // started before the window saw the click
  QElapsedTimer since_seen_;  // started after it saw it
  quint64 last_seen_busy_ms_ = 0;
};

TEST_F(Handlers, ClicksMadeDuringABatchAreDroppedAndDropsAreTakenAfterIt) {
  TempDir dir;
  ListFiles(dir, {"1.webp", "2.webp"});
  // Large enough that the batch takes a while, so that the window is seen busy with it
  // well after the click made during it.
  for (const char* name : {"3.webp", "4.webp"}) {
    test_support::WriteFile(dir / name, test_support::EncodeWebP(test_support::Pattern(900, 700, false), true));
    AppendFile(QByteArray::fromStdString(dir / name), *form.ListBox1);
  }
  WriteWebP(dir / "dropped.webp");
  QApplication::processEvents();
  const QStringList listed = {Path(dir, "1.webp"), Path(dir, "2.webp"), Path(dir, "3.webp"), Path(dir, "4.webp")};
  {
    // CLEAR clicked during the batch must not empty the list, then or afterwards.
    InputDuringBatch during(*form.ListBox1, *form.btnClear, {QUrl::fromLocalFile(Path(dir, "dropped.webp"))});
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    ASSERT_TRUE(during.made()) << "the batch reported no progress to the list";
    EXPECT_FALSE(Busy());

    EXPECT_TRUE(test_support::Exists(dir / "4.webp.jpg"));
    EXPECT_EQ(Items(*form.ListBox1), listed + QStringList{Path(dir, "dropped.webp")});
    EXPECT_EQ(SelectedRow(*form.ListBox1), 4);
    // Made near the end of the batch, delivered only after it, as the window system may.
    std::printf("the late click was made %llu ms after the one during the batch\n",
                static_cast<unsigned long long>(during.LastSeenBusy() - during.stamp()));
    PostClick(*form.btnClear, during.LastSeenBusy());
    QApplication::processEvents();
    EXPECT_EQ(Items(*form.ListBox1), listed + QStringList{Path(dir, "dropped.webp")});
    // A click made after the batch is taken.
    PostClick(*form.btnClear, during.Now());
  }
  QApplication::processEvents();
  EXPECT_EQ(form.ListBox1->count(), 0);
}

// Qt's bridge to a screen reader that listens for keys, as it handles them: installed on
// the application once the screen reader listens, so consulted before the window's own
// filter, it takes each key that the window system stamped and, once the screen reader
// has heard it, re-sends it as a copy stamped 0.
class ScreenReaderKeyBridge : public QObject {
 public:
  ScreenReaderKeyBridge() { ListenAgain(); }
  ~ScreenReaderKeyBridge() override { qApp->removeEventFilter(this); }
  ScreenReaderKeyBridge(const ScreenReaderKeyBridge&) = delete;
  ScreenReaderKeyBridge& operator=(const ScreenReaderKeyBridge&) = delete;

  // Installed again, as when the screen reader registers for more events.
  void ListenAgain() { qApp->installEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->timestamp() == 0) return false;
    QApplication::postEvent(watched, new QKeyEvent(key->type(), key->key(), key->modifiers(), key->text()));
    return true;
  }
};

// Posts `widget` a press and release of `key` stamped `stamp`, as the window system
// delivers a key typed.
void PostKey(QWidget& widget, Qt::Key key, quint64 stamp) {
  for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
    auto* event = new QKeyEvent(type, key, Qt::NoModifier, key == Qt::Key_Space ? " " : "");
    event->setTimestamp(stamp);
    QApplication::postEvent(&widget, event);
  }
}

// With a screen reader listening for keys, CONVERT pressed by keyboard, three times in a
// row: each batch runs, keys made during it are dropped also when delivered after it, and
// the keys made after it are taken, also the copies that the bridge re-sends.
TEST_F(Handlers, KeysAfterAKeyboardBatchAreTakenWithAScreenReaderListening) {
  TempDir dir;
  ListFiles(dir, {"1.webp", "2.webp"});
  for (const char* name : {"3.webp", "4.webp"}) {
    test_support::WriteFile(dir / name, test_support::EncodeWebP(test_support::Pattern(900, 700, false), true));
    AppendFile(QByteArray::fromStdString(dir / name), *form.ListBox1);
  }
  form.activateWindow();
  ScreenReaderKeyBridge bridge;
  quint64 stamp = QTest::lastMouseTimestamp + 1;
  for (int batch = 1; batch <= 3; ++batch) {
    SCOPED_TRACE(batch);
    std::filesystem::remove(dir / "4.webp.jpg");
    // The window system's clock goes on: the click made during the batch is stamped later.
    QTest::lastMouseTimestamp = static_cast<int>(stamp);
    form.Button1->setFocus();
    InputDuringBatch during(*form.ListBox1, *form.btnClear, {});
    PostKey(*form.Button1, Qt::Key_Space, stamp);
    ASSERT_TRUE(QTest::qWaitFor([&] { return during.made(); }, kPatienceMs)) << "no batch ran";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Busy(); }, kPatienceMs));
    EXPECT_TRUE(test_support::Exists(dir / "4.webp.jpg"));
    // Space on CLEAR, typed near the end of the batch and delivered after it.
    PostKey(*form.btnClear, Qt::Key_Space, during.LastSeenBusy());
    QApplication::processEvents();
    EXPECT_EQ(form.ListBox1->count(), 4) << "a key made during the batch was taken";
    // Tab typed after the batch moves the focus on from CONVERT, also when the bridge
    // took it first.
    bridge.ListenAgain();
    stamp = during.Now();
    PostKey(*form.Button1, Qt::Key_Tab, stamp++);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.btnClear->hasFocus(); }, kPatienceMs))
        << "the focus stays on " << QApplication::focusWidget()->objectName().toStdString();
  }
}

// The title bar's close button clicked while the batch runs: the window stays until the
// batch and its report are done, and closes then, with or without a report.
TEST_F(Handlers, ACloseRequestMadeDuringABatchClosesTheWindowAfterItAndItsReport) {
  for (const bool with_report : {true, false}) {
    SCOPED_TRACE(with_report ? "with a report" : "without a report");
    TempDir dir;
    form.btnClear->click();
    ListFiles(dir, {"1.webp", "2.webp", "3.webp", "4.webp", "5.webp", "6.webp"});
    if (with_report) {
      for (const char* name : {"7.webp", "8.webp", "9.webp"}) {
        test_support::WriteFile(dir / name, {'n', 'o', 't', ' ', 'W', 'e', 'b', 'P'});
        AppendFile(QByteArray::fromStdString(dir / name), *form.ListBox1);
      }
    }
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, kPatienceMs));
    bool visible_after_batch = false;
    bool closed_during_batch = false;
    // At the first selection of the batch, the window manager asks the window to close.
    const auto asked = QObject::connect(form.ListBox1, &QListWidget::currentRowChanged, &form, [&] {
      if (form.ListBox1->count() == 0 || !QApplication::overrideCursor()) return;
      form.close();
      closed_during_batch = !form.isVisible();
    });
    ModalWatcher check_open([&](QWidget* modal) {
      visible_after_batch = form.isVisible();
      modal->close();
    });
    form.Button1->click();
    QObject::disconnect(asked);
    EXPECT_FALSE(closed_during_batch);
    if (with_report) {
      EXPECT_TRUE(visible_after_batch) << "closed before its report";
    }
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(test_support::Exists(dir / "6.webp.jpg"));
  }
}

TEST_F(Handlers, EnterAndReturnClickTheFocusedButton) {
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
    SCOPED_TRACE(key);
    ListPaths(*form.ListBox1, {"/p/a.webp"});
    form.btnClear->setFocus();
    QTest::keyClick(form.btnClear, key);
    EXPECT_EQ(form.ListBox1->count(), 0);
  }
}

}  // namespace
