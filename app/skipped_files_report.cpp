#include "app/skipped_files_report.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "app/error_handler.h"

namespace {

constexpr int kPreferredWidth = 720;
constexpr int kMostRowsShownAtOnce = 16;

QLayout* IconBeside(QLabel* text, QStyle& style) {
  auto* icon = new QLabel;
  const int side = style.pixelMetric(QStyle::PM_MessageBoxIconSize);
  icon->setPixmap(style.standardIcon(QStyle::SP_MessageBoxWarning).pixmap(side, side));
  icon->setAlignment(Qt::AlignTop);
  auto* row = new QHBoxLayout;
  row->addWidget(icon);
  row->addWidget(text, 1);
  return row;
}

}  // namespace

QString SkippedSummary(int skipped, int file_count) {
  return QString("%1 of %2 %3 not converted:")
      .arg(skipped)
      .arg(file_count)
      .arg(QString(file_count == 1 ? "file" : "files") + (skipped == 1 ? " was" : " were"));
}

SkippedFilesReport::SkippedFilesReport(const std::vector<SkippedFile>& skipped, int file_count, QWidget* parent)
    : QDialog(parent) {
  setObjectName("SkippedFilesReport");
  setWindowTitle(ApplicationTitle());
  summary = new QLabel(SkippedSummary(static_cast<int>(skipped.size()), file_count));
  summary->setObjectName("summary");
  files = new QPlainTextEdit(SkippedFilesText(skipped));
  files->setObjectName("files");
  files->setReadOnly(true);
  // Paths seldom hold blanks: a long one is broken anywhere rather than cut.
  files->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
  ok = buttons->button(QDialogButtonBox::Ok);
  copyAll = buttons->addButton("Copy All", QDialogButtonBox::ActionRole);
  copyAll->setObjectName("copyAll");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(copyAll, &QPushButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(files->toPlainText()); });

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(IconBeside(summary, *style()));
  layout->addWidget(files, 1);
  layout->addWidget(buttons);
  ok->setFocus();
  SizeToFitScreen(static_cast<int>(skipped.size()));
}

void SkippedFilesReport::SizeToFitScreen(int rows) {
  // A few rows get a small box; many get a list that scrolls. The window's frame, which
  // the window manager adds, must fit on the screen too.
  const QRect available = (parentWidget() != nullptr ? parentWidget()->screen() : screen())->availableGeometry();
  const int text_height = std::min(rows, kMostRowsShownAtOnce) * files->fontMetrics().lineSpacing() +
                          2 * files->frameWidth() + 2 * static_cast<int>(files->document()->documentMargin());
  const int height = sizeHint().height() - files->sizeHint().height() + text_height;
  resize(std::min(kPreferredWidth, available.width() * 9 / 10), std::min(height, available.height() * 8 / 10));
}

void SkippedFilesReport::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // It often follows an error's box: the keyboard must come to it, not stay with no window.
  activateWindow();
}
