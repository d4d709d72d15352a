#include "app/form_accessibility.h"

#include <QAccessibleWidget>

#include "app/main_window.h"

namespace {

// The link label: a link, which its press action follows as a click does.
class LinkAccessible : public QAccessibleWidget {
 public:
  explicit LinkAccessible(ClickableLabel* label) : QAccessibleWidget(label, QAccessible::Link) {}

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.linked = true;
    return state;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& action) override {
    if (action == pressAction()) emit static_cast<ClickableLabel*>(widget())->clicked();
  }
};

// A format button, labelled by the label that leads into the group (Qt relates a label to
// its one buddy alone). Asked for while the button is being made, before the label exists,
// it looks the label up when asked for that.
class FormatButtonAccessible : public QAccessibleWidget {
 public:
  explicit FormatButtonAccessible(QRadioButton* button) : QAccessibleWidget(button, QAccessible::RadioButton) {}

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.checkable = true;
    state.checked = Button()->isChecked();
    return state;
  }
  QStringList actionNames() const override { return QAccessibleWidget::actionNames() << toggleAction(); }
  void doAction(const QString& action) override {
    if (action != toggleAction()) QAccessibleWidget::doAction(action);
    else if (Button()->isEnabled()) Button()->click();
  }
  QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
      QAccessible::Relation match) const override {
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> related = QAccessibleWidget::relations(match);
    // Made only for a button whose parent is the form.
    QLabel* label = static_cast<const TForm1*>(widget()->parentWidget())->Label1;
    if ((match & QAccessible::Label) && label != nullptr)
      related.append({QAccessible::queryAccessibleInterface(label), QAccessible::Label});
    return related;
  }

 private:
  QRadioButton* Button() const { return static_cast<QRadioButton*>(widget()); }
};

QAccessibleInterface* FormAccessible(const QString& class_name, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) return nullptr;
  // Qt gives a plain top-level widget the role of a client area.
  if (auto* form = dynamic_cast<TForm1*>(widget)) return new QAccessibleWidget(form, QAccessible::Window);
  if (class_name == "ClickableLabel") return new LinkAccessible(static_cast<ClickableLabel*>(widget));
  // The form's only radio buttons are the format buttons; asked for before the form holds them.
  if (dynamic_cast<TForm1*>(widget->parentWidget()) != nullptr)
    if (auto* button = qobject_cast<QRadioButton*>(widget)) return new FormatButtonAccessible(button);
  return nullptr;
}

}  // namespace

// Qt installs a factory once, however often it is given.
void InstallFormAccessibility() { QAccessible::installFactory(FormAccessible); }
