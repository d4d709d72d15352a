#include "app/batch_report.h"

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

#include "app/application_title.h"

namespace {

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

QString Were(int count) { return count == 1 ? "was" : "were"; }

// "the 3 files after it were not tried" and its singular form.
QString NotTried(int after) {
  if (after == 0) return "The batch stopped at this file, the last in the list.";
  if (after == 1) return "The batch stopped at this file; the file after it was not tried.";
  return QString("The batch stopped at this file; the %1 files after it were not tried.").arg(after);
}

// "2 of 5 files were not converted (3 were):", "3 of 3 files were converted:" and their
// singular forms.
QString BatchSummary(const BatchOutcome& outcome) {
  const int not_converted = outcome.file_count - outcome.converted;
  // Counted: the files not converted, or when there are none, all that were.
  const int counted = not_converted > 0 ? not_converted : outcome.converted;
  QString summary = QString("%1 of %2 %3 %4 %5converted")
                        .arg(counted)
                        .arg(outcome.file_count)
                        .arg(outcome.file_count == 1 ? "file" : "files", Were(counted), not_converted > 0 ? "not " : "");
  if (not_converted > 0 && outcome.converted > 0)
    summary += QString(" (%1 %2)").arg(outcome.converted).arg(Were(outcome.converted));
  return summary + ':';
}

QStringList BatchReportLines(const BatchOutcome& outcome, const QListWidget& list) {
  QStringList lines;
  if (!outcome.skipped.empty()) lines << SkippedFilesText(outcome.skipped).split('\n');
  if (outcome.stopped_at >= 0) {
    lines << list.item(outcome.stopped_at)->text() + ": " + outcome.error;
    lines << NotTried(outcome.file_count - 1 - outcome.stopped_at);
  }
  return lines + outcome.unsynced;
}

}  // namespace

bool BatchReport::IsDue(const BatchOutcome& outcome) {
  return outcome.converted < outcome.file_count || !outcome.unsynced.isEmpty();
}

BatchReport::BatchReport(const BatchOutcome& outcome, const QListWidget& list, QWidget* parent) : QDialog(parent) {
  setObjectName("BatchReport");
  setWindowTitle(ApplicationTitle());
  summary = new QLabel(BatchSummary(outcome));
  summary->setObjectName("summary");
  const QStringList lines = BatchReportLines(outcome, list);
  files = new QPlainTextEdit(lines.join('\n'));
  files->setObjectName("files");
  files->setReadOnly(true);
  // A caret for the arrow keys, by which a screen reader reads the files line by line,
  // and the summary as the list's name.
  files->setTextInteractionFlags(files->textInteractionFlags() | Qt::TextSelectableByKeyboard);
  summary->setBuddy(files);
  // Paths seldom hold blanks: a long one is broken anywhere rather than cut.
  files->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
  ok = buttons->button(QDialogButtonBox::Ok);
  copyAll = buttons->addButton("Copy All", QDialogButtonBox::ActionRole);
  copyAll->setObjectName("copyAll");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(copyAll, &QPushButton::clicked, this,
          [this] { QGuiApplication::clipboard()->setText(summary->text() + '\n' + files->toPlainText()); });

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(IconBeside(summary, *style()));
  layout->addWidget(files, 1);
  layout->addWidget(buttons);
  ok->setFocus();
  SizeToFitScreen(static_cast<int>(lines.size()));
}

void BatchReport::SizeToFitScreen(int rows) {
  constexpr int kPreferredWidth = 720;
  constexpr int kMostRowsShownAtOnce = 16;
  // A few rows get a small box; many get a list that scrolls. The window's frame, which
  // the window manager adds, must fit on the screen too.
  const QRect available = (parentWidget() != nullptr ? parentWidget()->screen() : screen())->availableGeometry();
  const int text_height = std::min(rows, kMostRowsShownAtOnce) * files->fontMetrics().lineSpacing() +
                          2 * files->frameWidth() + 2 * static_cast<int>(files->document()->documentMargin());
  const int height = sizeHint().height() - files->sizeHint().height() + text_height;
  resize(std::min(kPreferredWidth, available.width() * 9 / 10), std::min(height, available.height() * 8 / 10));
}

void BatchReport::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // It often follows an error's box: the keyboard must come to it, not stay with no window.
  activateWindow();
}
