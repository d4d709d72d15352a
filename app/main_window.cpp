#include "app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>
#include <QScreen>
#include <algorithm>
#include <iterator>

#include "app/batch_report.h"
#include "app/batch_target.h"
#include "app/busy_cursor.h"
#include "app/caption_fit.h"
#include "app/dropped_files.h"
#include "app/error_handler.h"
#include "app/file_list_box.h"
#include "app/focus_ring.h"
#include "app/form_accessibility.h"
#include "app/launcher_progress.h"
#include "app/link_colour.h"
#include "app/list_background.h"
#include "app/radio_boundary_style.h"
#include "app/radio_group_arrows.h"
#include "app/web_addresses.h"
#include "app/web_link.h"
#include "conversion/webp_decoder.h"
#include "filelist/file_list.h"

namespace {

// Places are given for this client size, at 96 dots per inch.
constexpr QSize kDesignClientSize(628, 310);
constexpr QRect kListBoxRect(1, 3, 625, 244);

// "Segoe UI" where installed, else "Open Sans", its cousin by the same designer (captions
// about 5 % wider), else the desktop's sans-serif, in which a button's font may have to
// shrink for its caption to fit (DejaVu Sans runs 13 % wider); the same pixel size in each.
QFont FormFont(int pixel_size) {
  QFont font;
  font.setFamilies({"Segoe UI", "Open Sans", QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
  font.setPixelSize(pixel_size);
  return font;
}

// Labels fit their text, as their places were measured with "Segoe UI": the font that
// stands in for it may be wider, and the site's host is a setting of the build. A label
// grows away from `fixed_edge`, the side it keeps.
QRect WidenedToText(const QLabel& label, QRect place, Qt::Edge fixed_edge) {
  const int width = std::max(place.width(), label.sizeHint().width());
  if (fixed_edge == Qt::RightEdge) place.setLeft(place.right() + 1 - width);
  else place.setWidth(width);
  return place;
}

bool IsWebPName(const QByteArray& path) { return ExtractFileExt(path) == ".webp"; }

void SetColour(QWidget& widget, QPalette::ColorRole role, const QColor& colour) {
  QPalette palette = widget.palette();
  palette.setColor(role, colour);
  widget.setPalette(palette);
}

}  // namespace

TForm1::TForm1(WorkerPool& pool, QWidget* parent)
    : QWidget(parent), pool_(pool), input_made_during_batch_(new StaleInputFilter(this)), open_folder_(QDir::homePath()) {
  InstallFormAccessibility();
  setWindowTitle("QEV WEBP CONVERTER ");
  setWindowIcon(QIcon(":/qev-webp-converter.svg"));
  setFont(FormFont(12));
  // Created in tab order; the labels take no focus.
  CreateList();
  CreateButtons();
  CreateRadioButtons();
  PlaceLabels();
  ColourLinkAndList();
  for (QAbstractButton* button : {btnAdd, Button1, btnClear, Button2, btnHelp}) ShrinkFontsToFitCaptions({button});
  // The format captions at one size, side by side as they are.
  ShrinkFontsToFitCaptions({rbPNG, rbJPG, rbBMP});
  // Every style's own focus indicator does not show on every palette: one ring for all.
  new FocusRing(this);
  OpenDialog1 = new OpenFilesDialog(this);
  ConnectHandlers();

  resize(kDesignClientSize);
  setMinimumSize(kDesignClientSize);
  move(screen()->availableGeometry().center() - rect().center());
  RunGuarded([this] { FormCreate(); });
}

void TForm1::CreateList() {
  ListBox1 = new FileListBox(this);
  ListBox1->setObjectName("ListBox1");
  ListBox1->setGeometry(kListBoxRect);
  ListBox1->setToolTip("You Can Drop Files From Windows Explorer Here");
  // A screen reader names the list by what its hint says it is for.
  ListBox1->setAccessibleName(ListBox1->toolTip());
  ListBox1->setFrameShape(QFrame::NoFrame);
  ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListBox1->setUniformItemSizes(true);
}

void TForm1::CreateButtons() {
  btnAdd = CreateButton("ADD FILEs", "btnAdd", {4, 252, 75, 25}, "Note: You can add multiple files at once");
  Button1 = CreateButton("CONVERT", "Button1", {252, 252, 75, 25}, "Conver Files");
  btnClear = CreateButton("CLEAR", "btnClear", {171, 252, 75, 25}, "Clear File List");
  Button2 = CreateButton("REMOVE FILE", "Button2", {85, 252, 80, 25}, "Remove selected file from the list");
}

QPushButton* TForm1::CreateButton(const char* caption, const char* name, const QRect& rect, const QString& hint) {
  auto* button = Place(new QPushButton(caption, this), name, rect, hint);
  // Enter and Return click the focused button, as Space does.
  button->setAutoDefault(true);
  return button;
}

void TForm1::CreateRadioButtons() {
  rbPNG = Place(new QRadioButton("PNG", this), "rbPNG", {434, 256, 49, 17},
                "PNG - Bigger Size, Very Good Quality (less Compression)");
  rbJPG = Place(new QRadioButton("JPG", this), "rbJPG", {498, 256, 49, 17},
                "JPG - Smaller Size, Usual Quality (Max Compression)");
  rbBMP = Place(new QRadioButton("BMP", this), "rbBMP", {559, 256, 49, 17},
                "BMP - BIG Size, Best Quality (no compression)");
  btnHelp = CreateButton("? HELP", "btnHelp", {545, 279, 75, 25}, QString());
  auto* radio_style = new RadioBoundaryStyle(this);
  for (QRadioButton* button : {rbPNG, rbJPG, rbBMP}) {
    button->setStyle(radio_style);
    button->setAccessibleName(button->text());
  }
  new RadioGroupArrows({rbPNG, rbJPG, rbBMP}, this);
  rbJPG->setChecked(true);
}

void TForm1::PlaceLabels() {
  Label1 = new QLabel("Target Format:", this);
  Label1->setFont(FormFont(13));
  // It leads into the radio buttons, so it grows into the gap after CONVERT.
  Place(Label1, "Label1", WidenedToText(*Label1, {341, 256, 85, 17}, Qt::RightEdge), QString());

  lbDllOk = new ClickableLabel(SiteCaption(SiteAddress), this);
  QFont link_font = FormFont(15);
  link_font.setBold(true);
  link_font.setUnderline(true);
  lbDllOk->setFont(link_font);
  lbDllOk->setAccessibleName(lbDllOk->text());
  Place(lbDllOk, "lbDllOk", WidenedToText(*lbDllOk, {8, 282, 257, 20}, Qt::LeftEdge), QString());
  lbDllOk->setCursor(Qt::PointingHandCursor);
}

void TForm1::ColourLinkAndList() {
  SetColour(*lbDllOk, QPalette::WindowText, LinkColour(palette()));
  // Without a frame, only its background shows where the list is.
  SetColour(*ListBox1, QPalette::Base, ListBackground(palette()));
}

void TForm1::ConnectHandlers() {
  const std::pair<QAbstractButton*, void (TForm1::*)()> handlers[] = {
      {btnAdd, &TForm1::btnAddClick}, {Button1, &TForm1::Button1Click}, {btnClear, &TForm1::btnClearClick},
      {Button2, &TForm1::Button2Click}, {btnHelp, &TForm1::btnHelpClick}};
  for (const auto& entry : handlers)
    connect(entry.first, &QAbstractButton::clicked, this,
            [this, handler = entry.second] { RunGuarded([this, handler] { (this->*handler)(); }); });
  connect(lbDllOk, &ClickableLabel::clicked, this, [this] { RunGuarded([this] { lbDllOkClick(); }); });
}

template <typename Control>
Control* TForm1::Place(Control* control, const char* name, const QRect& rect, const QString& hint) {
  control->setObjectName(name);
  control->setGeometry(rect);
  control->setToolTip(hint);
  bottom_left_.emplace_back(control, rect);
  return control;
}

void TForm1::showEvent(QShowEvent* event) {
  // Not when the window comes back from being minimised.
  if (!event->spontaneous()) RunGuarded([this] { FormShow(); });
  QWidget::showEvent(event);
}

void TForm1::changeEvent(QEvent* event) {
  // A desktop that changes its theme while the program runs.
  if (event->type() == QEvent::PaletteChange) ColourLinkAndList();
  QWidget::changeEvent(event);
}

void TForm1::resizeEvent(QResizeEvent* event) {
  const QSize growth = size() - kDesignClientSize;
  ListBox1->setGeometry(kListBoxRect.adjusted(0, 0, growth.width(), growth.height()));
  for (const auto& [control, rect] : bottom_left_) control->move(rect.left(), rect.top() + growth.height());
  QWidget::resizeEvent(event);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  // A copy only: a file manager offered a move might delete what it thinks was moved here.
  // A drag that holds no WebP file is refused, so the pointer shows that nothing will be taken.
  const QList<QByteArray> paths = DroppedPaths(*event->mimeData());
  if (std::none_of(paths.begin(), paths.end(), IsWebPName) || !(event->possibleActions() & Qt::CopyAction)) return;
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void TForm1::dropEvent(QDropEvent* event) {
  const QList<QByteArray> paths = DroppedPaths(*event->mimeData());
  // The list does not change under a batch; the files join it when the batch ends.
  if (batch_running_) dropped_during_batch_.push_back(paths);
  else RunGuarded([&] { WMDropFiles(paths); });
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Closing now would cut the batch off from its report; the window closes after them.
  if (batch_running_) {
    close_requested_during_batch_ = true;
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void TForm1::FormCreate() { setAcceptDrops(true); }

void TForm1::FormShow() {
  setWindowTitle(IsWebPLibraryLoaded() ? "QEV .WEBP CONVERTER: WEBP Library loaded OK"
                                       : "QEV .WEBP CONVERTER: WEBP Library load ERROR");
}

void TForm1::btnAddClick() {
  const QStringList chosen = OpenDialog1->Execute(open_folder_);
  if (chosen.isEmpty()) return;
  open_folder_ = QFileInfo(chosen.first()).absolutePath();
  QList<QByteArray> paths;
  for (const QString& path : chosen) paths << QFile::encodeName(path);
  AddFilesToList(paths, *ListBox1);
}

void TForm1::Button1Click() {
  BatchOutcome outcome;
  const std::exception_ptr error =
      RunBatch(ChooseTarget(rbPNG->isChecked(), rbJPG->isChecked(), rbBMP->isChecked()), outcome);
  // The error that ended the batch is shown first, then the report.
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& shown) {
      outcome.error = ErrorMessage(shown);
      ShowException(shown);
    }
  }
  if (BatchReport::IsDue(outcome)) BatchReport(outcome, *ListBox1, this).exec();
  // What waited for the batch and its report, in the order the user made it.
  for (const QList<QByteArray>& paths : std::exchange(dropped_during_batch_, {})) WMDropFiles(paths);
  if (std::exchange(close_requested_during_batch_, false)) close();
}

std::exception_ptr TForm1::RunBatch(const BatchTarget& target, BatchOutcome& outcome) {
  std::exception_ptr error;
  {
    BusyCursor busy;
    // Clicks and keys made while the batch runs would be taken for answers to what comes
    // next: a second CONVERT, OK on the message box.
    input_made_during_batch_->BeginDiscarding();
    batch_running_ = true;
    LauncherProgress progress(QGuiApplication::desktopFileName() + ".desktop", ListBox1->count());
    try {
      ConvertFileList(*ListBox1, target, pool_, outcome, [&progress](int done) { progress.Show(done); });
    } catch (...) {
      error = std::current_exception();
    }
    batch_running_ = false;
  }
  input_made_during_batch_->EndDiscarding();
  return error;
}

void TForm1::btnClearClick() { ClearFileList(*ListBox1); }

void TForm1::Button2Click() { RemoveSelectedFile(*ListBox1); }

void TForm1::btnHelpClick() { OpenWebLink(HelpPageAddress); }

void TForm1::lbDllOkClick() { OpenWebLink(DonationPageAddress); }

void TForm1::WMDropFiles(const QList<QByteArray>& paths) {
  // The accepted paths in one intake: the list ends as it does when each is taken in on
  // its own, as the shell hands them over, without selecting each new last item on the way.
  QList<QByteArray> accepted;
  std::copy_if(paths.begin(), paths.end(), std::back_inserter(accepted), IsWebPName);
  AddFilesToList(accepted, *ListBox1);
}
