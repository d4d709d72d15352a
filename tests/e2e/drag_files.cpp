// A drag source, as a file manager is: a window that starts dragging the files named on
// its command line when a mouse button is pressed on it, offering a copy as
// text/uri-list through XDND, and prints how each drag ended: "copy" when the window
// under the pointer took the files, "ignore" when it did not. On the way it prints
// "dragging" once the drag has begun, so that the pointer may move, and "accepted" each
// time the window under the pointer has said it would take a copy, so that the button
// may be let go. It stays open, because the target may ask for the files after the drop;
// the test ends it.
// Usage: drag-files PATH... (place its window with Qt's -geometry WxH+X+Y)
#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>
#include <QUrl>
#include <cstdio>

namespace {

void Say(const char* line) {
  std::puts(line);
  std::fflush(stdout);
}

class DragSource : public QRasterWindow {
 public:
  explicit DragSource(QList<QUrl> files) : files_(std::move(files)) { setTitle("drag-files"); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::darkCyan); }

  void mousePressEvent(QMouseEvent*) override {
    auto* data = new QMimeData;
    data->setUrls(files_);
    // Kept until the window goes: the target asks the drag for the files after the drop.
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    QObject::connect(drag, &QDrag::actionChanged, [](Qt::DropAction action) {
      if (action == Qt::CopyAction) Say("accepted");
    });
    // Called by the drag's own event loop, once the drag holds the pointer.
    QTimer::singleShot(0, drag, [] { Say("dragging"); });
    Say(drag->exec(Qt::CopyAction) == Qt::CopyAction ? "copy" : "ignore");
  }

 private:
  QList<QUrl> files_;
};

}  // namespace

int main(int argc, char* argv[]) {
  QGuiApplication application(argc, argv);  // takes out the options that are Qt's
  const QStringList arguments = QCoreApplication::arguments().mid(1);
  if (arguments.isEmpty()) {
    std::fprintf(stderr, "usage: drag-files PATH...\n");
    return 2;
  }
  QList<QUrl> files;
  for (const QString& path : arguments) files << QUrl::fromLocalFile(path);
  DragSource source(files);
  source.resize(120, 80);
  source.show();
  return QGuiApplication::exec();
}
