// Times taking many files into the window's list at once, as one drop and as one choice
// in the add dialog (every file of a folder selected, then Open), up to the list being
// laid out. A developer's tool for seeing how the intake grows with the number of files.
#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <cstdio>

#include "app/main_window.h"

namespace {

// Milliseconds that `step` takes, with the events it leaves behind (the list's layout).
template <typename Step>
qint64 Milliseconds(Step&& step) {
  QElapsedTimer timer;
  timer.start();
  step();
  QApplication::processEvents();
  return timer.elapsed();
}

qint64 Drop(const QList<QUrl>& files) {
  WorkerPool pool(1);  // no batch runs here
  TForm1 form(pool);
  form.show();
  QMimeData data;
  data.setUrls(files);
  const QPoint centre = form.rect().center();
  const qint64 time = Milliseconds([&] {
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(&form, &enter);
    QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(&form, &drop);
  });
  if (form.ListBox1->count() != files.size()) std::fprintf(stderr, "the drop listed %d files\n", form.ListBox1->count());
  return time;
}

// Goes to `folder` in the add dialog, waits for all its `count` files, selects them all
// and clicks Open; `select_all` and `open` receive the times of the last two.
void ChooseAll(QFileDialog* dialog, const QString& folder, int count, qint64& select_all, qint64& open) {
  auto* model = dialog->findChild<QFileSystemModel*>();
  // The dialog shows its files as a list or as details, in two views of one selection.
  auto* view = dialog->findChild<QAbstractItemView*>("listView");
  if (!view->isVisible()) view = dialog->findChild<QAbstractItemView*>("treeView");
  dialog->setDirectory(folder);
  while (model->rowCount(model->index(folder)) < count) QApplication::processEvents(QEventLoop::AllEvents, 50);
  // As Ctrl+A in the view: the dialog writes the selection into its name box.
  dialog->activateWindow();
  view->setFocus();
  while (!view->hasFocus()) QApplication::processEvents(QEventLoop::AllEvents, 50);
  select_all = Milliseconds([view] { view->selectAll(); });
  QPushButton* open_button = dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open);
  QElapsedTimer timer;
  timer.start();
  open_button->click();
  open = timer.elapsed();  // up to the dialog's close; the intake follows
}

void ChooseInDialog(const QString& folder, int count, qint64& opening, qint64& select_all, qint64& open_to_listed) {
  WorkerPool pool(1);  // no batch runs here
  TForm1 form(pool);
  form.show();
  qint64 open = 0;
  QElapsedTimer timer;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    watcher.stop();
    opening = timer.elapsed();
    ChooseAll(dialog, folder, count, select_all, open);
    // From Open until the click on ADD FILEs returns: the dialog's end, then the intake.
    timer.start();
  });
  watcher.start(10);
  // The dialog is made for each use: from the click until it shows.
  timer.start();
  form.btnAdd->click();
  QApplication::processEvents();
  open_to_listed = open + timer.elapsed();
  if (form.ListBox1->count() != count) std::fprintf(stderr, "the dialog listed %d files\n", form.ListBox1->count());
}

}  // namespace

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: list-intake-bench COUNT...\n");
    return 2;
  }
  std::printf("files\tdrop ms\tdialog: opening ms\tdialog: select all ms\tdialog: Open to listed ms\n");
  for (int i = 1; i < argc; ++i) {
    const int count = QString(argv[i]).toInt();
    QTemporaryDir folder;
    QList<QUrl> files;
    for (int n = 0; n < count; ++n) {
      const QString path = folder.filePath(QString("file-%1.webp").arg(n, 6, 10, QChar('0')));
      if (!QFile(path).open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(path));
        return 1;
      }
      files << QUrl::fromLocalFile(path);
    }
    const qint64 drop = Drop(files);
    qint64 opening = 0;
    qint64 select_all = 0;
    qint64 open_to_listed = 0;
    ChooseInDialog(folder.path(), count, opening, select_all, open_to_listed);
    std::printf("%d\t%lld\t%lld\t%lld\t%lld\n", count, drop, opening, select_all, open_to_listed);
    std::fflush(stdout);
  }
  return 0;
}
