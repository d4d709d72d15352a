#pragma once
// The program's only window: the file list, the buttons around it and the format choice.
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>
#include <exception>
#include <utility>
#include <vector>

#include "app/batch.h"
#include "app/clickable_label.h"
#include "app/open_files_dialog.h"
#include "app/stale_input_filter.h"

class TForm1 : public QWidget {
 public:
  // The batches convert on `pool`, which outlives the window.
  explicit TForm1(WorkerPool& pool, QWidget* parent = nullptr);

  QListWidget* ListBox1;
  QPushButton* btnAdd;
  QPushButton* Button1;
  QPushButton* btnClear;
  QPushButton* Button2;
  QRadioButton* rbPNG;
  QRadioButton* rbJPG;
  QRadioButton* rbBMP;
  QPushButton* btnHelp;
  // Null until made: the format buttons' accessible interfaces, made before it, look for it.
  QLabel* Label1 = nullptr;
  ClickableLabel* lbDllOk;
  OpenFilesDialog* OpenDialog1;

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  void FormShow();
  void btnAddClick();
  void Button1Click();
  void btnClearClick();
  void Button2Click();
  void btnHelpClick();
  void lbDllOkClick();
  void WMDropFiles(const QList<QByteArray>& paths);

  void CreateList();
  void CreateButtons();
  QPushButton* CreateButton(const char* caption, const char* name, const QRect& rect, const QString& hint);
  void CreateRadioButtons();
  void PlaceLabels();
  void ColourLinkAndList();
  void ConnectHandlers();
  template <typename Control>
  Control* Place(Control* control, const char* name, const QRect& rect, const QString& hint);
  std::exception_ptr RunBatch(const BatchTarget& target, BatchOutcome& outcome);

  // Controls that keep their distance to the bottom-left corner, with their place in a
  // client area of the design size.
  std::vector<std::pair<QWidget*, QRect>> bottom_left_;
  WorkerPool& pool_;
  StaleInputFilter* input_made_during_batch_;
  bool batch_running_ = false;
  std::vector<QList<QByteArray>> dropped_during_batch_;
  bool close_requested_during_batch_ = false;
  // Where the add dialog opens: the home folder, then the folder of the files last chosen.
  QString open_folder_;
};
