#pragma once
// The add dialog's settings: WebP files, several at once, "webp" added to a name typed
// without an extension. Qt's own dialog takes names typed in its name box as typed, listed
// or not, existing or not; a desktop's dialog takes only files that exist.
#include <QAbstractItemView>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>

class TypedNamesFileDialog : public QFileDialog {
 public:
  explicit TypedNamesFileDialog(QWidget* parent);

  void setVisible(bool visible) override;

 protected:
  void accept() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void TakeTypedNames();
  bool HasTypedNames() const;

  // Parts of Qt's own dialog, found by their object names once it shows; null under a
  // desktop's dialog, or if a Qt renamed them.
  QLineEdit* name_box_ = nullptr;
  QAbstractItemView* view_ = nullptr;
  QPushButton* open_ = nullptr;
  // The user typed in the name box after picking in the view, if at all.
  bool typed_last_ = false;
};
