/*
 * Turns a dialog template of the current resources into live Qt widgets and runs them as a dialog
 * or a form view. Make picks a widget for each control, and Build places them so that a widget's
 * index equals its control's index in the template; tab order, label buddies and radio groups
 * depend on that match. Button clicks reach the owner through on_click, which tries the command
 * handlers before the built-in OK and Cancel. A DataExchange made for each UpdateData call carries
 * values one way, and its first failure stops the rest of that pass.
 */
#include "platform/gui/dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStandardItemModel>

#include "platform/gui/dialog_font.h"
#include "platform/gui/resource_module.h"

namespace qv::gui {

namespace {

// The map is built on first use, so a factory can be registered during static initialisation,
// whatever order the source files are initialised in.
std::map<std::string, ControlFactory>& Factories() {
  static std::map<std::string, ControlFactory> f;
  return f;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The role that holds a sorted combo box item's sort key.
constexpr int kSortKeyRole = Qt::UserRole + 0x51;

// A sorted combo box keeps every item in its place in the order, however it
// was added: the box's own insert policy sorts only what the user types. The
// order is the text's, case folded; equal texts keep the order they came in.
void KeepSorted(QComboBox* box) {
  QAbstractItemModel* model = box->model();
  if (auto* standard = qobject_cast<QStandardItemModel*>(model))
    standard->setSortRole(kSortKeyRole);
  // All new rows get their key before the one sort, because sorting moves rows and would make the
  // remaining row numbers point at other items. Setting data and sorting insert no rows, so the
  // handler does not trigger itself. With folded keys "apple" comes before "Zebra"; by plain
  // character code the capital would come first.
  QObject::connect(model, &QAbstractItemModel::rowsInserted, box,
                   [model](const QModelIndex& parent, int first, int last) {
                     for (int row = first; row <= last; ++row) {
                       const QModelIndex at = model->index(row, 0, parent);
                       model->setData(at, at.data(Qt::DisplayRole).toString().toCaseFolded(),
                                      kSortKeyRole);
                     }
                     model->sort(0);
                   });
}

}  // namespace

// The key is stored in upper case while Make looks up the template's class unchanged, so a match
// needs the template to hold its class in upper case. Registering a class again replaces the
// earlier factory.
void RegisterControlClass(const std::string& cls, ControlFactory factory) {
  std::string upper = cls;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Factories()[upper] = std::move(factory);
}

// A registered factory is asked first, so it can also take over a built-in class such as BUTTON.
// The result is never null, which Build relies on when it sizes the widget without a check.
QWidget* ControlSet::Make(const DialogControl& c, QWidget* parent) {
  if (auto it = Factories().find(c.cls); it != Factories().end())
    if (QWidget* w = it->second(c, parent)) return w;
  namespace st = style;
  switch (KindOf(c)) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton:
    case ControlKind::OwnerDrawButton: {
      auto* b = new QPushButton(Q(c.text), parent);
      // Qt turns auto-default on for push buttons inside a QDialog, and Enter would then press
      // whichever one has the focus. With it off, only the button marked default answers.
      b->setAutoDefault(false);
      if (KindOf(c) == ControlKind::DefPushButton) b->setDefault(true);
      if (KindOf(c) == ControlKind::OwnerDrawButton) {
        // An owner-drawn button shows the picture pair named after its
        // caption: NAME + "U" when up (names match without regard to case).
        QPixmap up = LoadPixmapResource(ResourceKind::Bitmap, ResourceName(c.text + "U"));
        if (!up.isNull()) {
          b->setText(QString());
          b->setIcon(QIcon(up));
          b->setIconSize(up.size());
        }
      }
      return b;
    }
    case ControlKind::CheckBox: {
      auto* b = new QCheckBox(Q(c.text), parent);
      std::uint32_t kind = c.style & st::kBsTypeMask;
      b->setTristate(kind == st::kBs3State || kind == st::kBsAuto3State);
      return b;
    }
    case ControlKind::RadioButton:
      return new QRadioButton(Q(c.text), parent);
    case ControlKind::GroupBox:
      return new QGroupBox(Q(c.text), parent);
    case ControlKind::Icon:
    case ControlKind::Bitmap: {
      auto* l = new QLabel(parent);
      ResourceKind kind =
          KindOf(c) == ControlKind::Icon ? ResourceKind::Icon : ResourceKind::Bitmap;
      l->setPixmap(LoadPixmapResource(kind, ResourceName::FromText(c.text)));
      return l;
    }
    case ControlKind::Frame: {
      auto* f = new QFrame(parent);
      f->setFrameShape((c.style & st::kSsTypeMask) == st::kSsEtchedHorz ? QFrame::HLine
                                                                        : QFrame::Box);
      f->setFrameShadow(QFrame::Sunken);
      return f;
    }
    case ControlKind::Label: {
      auto* l = new QLabel(Q(c.text), parent);
      std::uint32_t kind = c.style & st::kSsTypeMask;
      Qt::Alignment h = kind == st::kSsCenter  ? Qt::AlignHCenter
                        : kind == st::kSsRight ? Qt::AlignRight
                                               : Qt::AlignLeft;
      l->setAlignment(h | Qt::AlignTop);
      l->setWordWrap(kind != st::kSsLeftNoWordWrap);
      l->setTextFormat(Qt::PlainText);
      return l;
    }
    case ControlKind::Edit: {
      if (c.style & st::kEsMultiline) {
        auto* e = new QPlainTextEdit(parent);
        e->setReadOnly(c.style & st::kEsReadOnly);
        return e;
      }
      auto* e = new QLineEdit(parent);
      if (c.style & st::kEsPassword) e->setEchoMode(QLineEdit::Password);
      e->setReadOnly(c.style & st::kEsReadOnly);
      if (c.style & st::kEsNumber) e->setValidator(new QIntValidator(0, 2147483647, e));
      if (c.style & st::kEsRight) e->setAlignment(Qt::AlignRight);
      // Applied after the right alignment, so centring wins when a style has both bits.
      if (c.style & st::kEsCenter) e->setAlignment(Qt::AlignHCenter);
      return e;
    }
    case ControlKind::ListBox: {
      auto* l = new QListWidget(parent);
      if (c.style & (st::kLbsMultipleSel | st::kLbsExtendedSel))
        l->setSelectionMode(QAbstractItemView::ExtendedSelection);
      // With sorting on, a row number follows the order of the texts and not the order of
      // insertion, which matters to ListIndex.
      l->setSortingEnabled(c.style & st::kLbsSort);
      return l;
    }
    case ControlKind::ComboBox: {
      auto* b = new QComboBox(parent);
      b->setEditable((c.style & st::kCbsTypeMask) != st::kCbsDropDownList);
      if (c.style & st::kCbsSort) {
        b->setInsertPolicy(QComboBox::InsertAlphabetically);
        KeepSorted(b);
      }
      return b;
    }
    case ControlKind::ScrollBar:
      return new QScrollBar((c.style & 1) ? Qt::Vertical : Qt::Horizontal, parent);
    case ControlKind::Custom:
      break;
  }
  // A program's own control whose class registered no factory: an empty
  // frame in its place, for the program to subclass by id.
  return new QFrame(parent);
}

// Meant to run once for a set: widgets_ is appended to and not cleared, so a second run would
// break the match between widget and template indexes. The template is copied because
// ChainTabOrder needs it again after a Subclass.
void ControlSet::Build(const DialogTemplate& d, QWidget* parent, BaseUnits units) {
  template_ = d;
  units_ = units;
  QButtonGroup* radios = nullptr;
  for (std::size_t i = 0; i < d.controls.size(); ++i) {
    const DialogControl& c = d.controls[i];
    QWidget* w = Make(c, parent);
    PixelRect r = ControlRect(c, units);
    int height = r.height;
    // A combo box's template height covers its dropped list too, so the closed box is cut to its
    // natural height: 100 pixels in the template with a size hint of 24 gives 24.
    if (KindOf(c) == ControlKind::ComboBox) height = std::min(height, w->sizeHint().height());
    w->setGeometry(r.x, r.y, r.width, height);
    w->setVisible(c.style & style::kWsVisible);
    w->setEnabled(!(c.style & style::kWsDisabled));
    // Widgets that take no focus, such as labels, stay that way. The others are reached by Tab
    // only with the tab stop style, and otherwise just by a click.
    w->setFocusPolicy(w->focusPolicy() == Qt::NoFocus ? Qt::NoFocus
                      : (c.style & style::kWsTabStop) ? Qt::StrongFocus
                                                      : Qt::ClickFocus);
    if (KindOf(c) == ControlKind::GroupBox) w->lower();  // a frame behind its controls
    // A new button group starts at the first radio button and at each one with the group style;
    // another kind of control with that style closes the current group. Radios A and B, then an
    // edit box with the group style, then radio C give the groups {A, B} and {C}. A control
    // without the style between two radio buttons does not part them.
    if (KindOf(c) == ControlKind::RadioButton) {
      // Radio buttons are exclusive within their group.
      if (!radios || (c.style & style::kWsGroup)) radios = new QButtonGroup(parent);
      radios->addButton(static_cast<QAbstractButton*>(w));
    } else if (c.style & style::kWsGroup) {
      radios = nullptr;
    }
    // Qt emits clicked for the user's action but not for setChecked, so loading values through
    // DataExchange does not run commands. The lambda keeps this pointer, so the set must stay at
    // its address while the widgets live.
    if (auto* b = dynamic_cast<QAbstractButton*>(w)) {
      std::uint16_t id = c.id;
      QObject::connect(b, &QAbstractButton::clicked, parent, [this, id] {
        if (on_click) on_click(id);
      });
    }
    widgets_.push_back(w);
    // emplace keeps the first widget when an id occurs twice. Controls with kNoControlId are left
    // out and can be reached only by index.
    if (c.id != kNoControlId) by_id_.emplace(c.id, w);
  }
  // A label's mnemonic moves the focus to the control after it.
  for (std::size_t i = 0; i + 1 < widgets_.size(); ++i)
    if (auto* l = dynamic_cast<QLabel*>(widgets_[i]);
        l && !(d.controls[i].style & style::kSsNoPrefix)) {
      // The buddy is simply the next widget in the template, of whatever kind; the last control
      // has none after it, so the loop stops one short.
      l->setTextFormat(Qt::AutoText);
      l->setBuddy(widgets_[i + 1]);
    }
  ChainTabOrder();
}

// Links neighbours pair by pair: an order of {2, 5, 7} gives the links 2 to 5 and 5 to 7. It reads
// widgets_, so it must run again whenever a widget there is replaced.
void ControlSet::ChainTabOrder() {
  std::vector<int> order = TabOrder(template_);
  for (std::size_t i = 0; i + 1 < order.size(); ++i)
    QWidget::setTabOrder(widgets_[static_cast<std::size_t>(order[i])],
                         widgets_[static_cast<std::size_t>(order[i + 1])]);
}

QWidget* ControlSet::Item(std::uint16_t id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : it->second;
}

// On success the old widget's parent owns the replacement; on false the replacement is untouched
// and stays with the caller.
bool ControlSet::Subclass(std::uint16_t id, QWidget* replacement) {
  auto it = by_id_.find(id);
  if (it == by_id_.end() || !replacement) return false;
  QWidget* old = it->second;
  replacement->setParent(old->parentWidget());
  replacement->setGeometry(old->geometry());
  // setParent hides a widget, so visibility is set after it. isHidden is asked rather than
  // isVisible, which is false for every control until the dialog itself is shown.
  replacement->setVisible(!old->isHidden());
  replacement->setEnabled(old->isEnabled());
  replacement->setFocusPolicy(old->focusPolicy());
  std::replace(widgets_.begin(), widgets_.end(), old, replacement);
  it->second = replacement;
  old->hide();
  // Deletion waits for the event loop, so a handler of the old widget that is still running can
  // finish.
  old->deleteLater();
  ChainTabOrder();
  return true;
}

// Items go in by control id, so this must follow Build. An id that is missing, or names neither a
// combo box nor a list box, is skipped.
void ControlSet::ApplyInit(const DialogInit& init) {
  for (const DialogInitItem& item : init.items) {
    QWidget* w = Item(item.control);
    if (auto* b = dynamic_cast<QComboBox*>(w))
      b->addItem(Q(item.text));
    else if (auto* l = dynamic_cast<QListWidget*>(w))
      l->addItem(Q(item.text));
  }
}

// ---- data exchange ----

void DataExchange::Fail(std::uint16_t id) {
  failed_ = true;
  if (QWidget* w = dialog_.Item(id)) w->setFocus();
}

// When no control has the id, the value is left as it was.
void DataExchange::Text(std::uint16_t id, std::string& value) {
  if (failed_) return;
  QWidget* w = dialog_.Item(id);
  if (auto* e = dynamic_cast<QLineEdit*>(w)) {
    if (saving_)
      value = e->text().toStdString();
    else
      e->setText(Q(value));
  } else if (auto* p = dynamic_cast<QPlainTextEdit*>(w)) {
    if (saving_)
      value = p->toPlainText().toStdString();
    else
      p->setPlainText(Q(value));
  } else if (auto* b = dynamic_cast<QComboBox*>(w)) {
    ComboText(id, value);
    (void)b;
  } else if (auto* l = dynamic_cast<QLabel*>(w)) {
    // A static text's text, both ways.
    if (saving_)
      value = l->text().toStdString();
    else
      l->setText(Q(value));
  } else if (auto* a = dynamic_cast<QAbstractButton*>(w)) {
    if (saving_)
      value = a->text().toStdString();
    else
      a->setText(Q(value));
  } else if (w && saving_) {
    value = w->windowTitle().toStdString();
  }
}

void DataExchange::Number(std::uint16_t id, int& value, int minimum, int maximum) {
  if (failed_) return;
  // The text starts as the member's own value, so when the control is missing a save parses that
  // value back.
  std::string text = std::to_string(value);
  if (!saving_) {
    Text(id, text);
    return;
  }
  Text(id, text);
  bool ok = false;
  // Empty, non-numeric and overflowing text all clear ok. With a range of 1 to 10, " 12 " trims to
  // 12 and is refused, and the member keeps its old value.
  int v = Q(text).trimmed().toInt(&ok);
  if (!ok || v < minimum || v > maximum) {
    // The message comes before Fail, so the focus is set after the callback has returned.
    if (dialog_.on_validation_message)
      dialog_.on_validation_message("Type a whole number from " + std::to_string(minimum) + " to " +
                                    std::to_string(maximum) + ".");
    Fail(id);
    return;
  }
  value = v;
}

void DataExchange::Check(std::uint16_t id, int& value) {
  if (failed_) return;
  auto* b = dynamic_cast<QAbstractButton*>(dialog_.Item(id));
  if (!b) return;
  auto* c = dynamic_cast<QCheckBox*>(b);
  if (saving_) {
    value = c ? (c->checkState() == Qt::PartiallyChecked ? 2
                 : c->isChecked()                        ? 1
                                                         : 0)
              : (b->isChecked() ? 1 : 0);
  } else if (c) {
    // Any value but 0 and 2 loads as checked and is saved as 1, so a 5 comes back as 1.
    c->setCheckState(value == 2 ? Qt::PartiallyChecked : value ? Qt::Checked : Qt::Unchecked);
  } else {
    b->setChecked(value != 0);
  }
}

// The index counts only radio buttons, from the one with this id to the end of its group. If the
// group holds radio, radio, label, radio and the last is checked, the index is 2, since the label
// is not counted.
void DataExchange::Radio(std::uint16_t id, int& index) {
  if (failed_) return;
  const DialogTemplate& t = dialog_.template_;
  int first = -1;
  for (int i = 0; i < static_cast<int>(t.controls.size()); ++i)
    if (t.controls[static_cast<std::size_t>(i)].id == id) first = i;
  if (first < 0) return;
  std::vector<int> group = GroupOf(t, first);
  int n = 0;
  // Set before the loop, so that -1 remains when no button is checked. An unknown id has already
  // returned with the index unchanged.
  if (saving_) index = -1;
  for (int i : group) {
    if (i < first || KindOf(t.controls[static_cast<std::size_t>(i)]) != ControlKind::RadioButton)
      continue;
    auto* r = dynamic_cast<QRadioButton*>(dialog_.controls_.widgets()[static_cast<std::size_t>(i)]);
    if (!r) continue;
    if (saving_) {
      if (r->isChecked()) index = n;
    } else {
      r->setChecked(n == index);
    }
    ++n;
  }
}

// Both widgets use -1 for no current item. The index is the position shown, so in a sorted box it
// depends on the other texts.
void DataExchange::ListIndex(std::uint16_t id, int& index) {
  if (failed_) return;
  QWidget* w = dialog_.Item(id);
  if (auto* b = dynamic_cast<QComboBox*>(w)) {
    if (saving_)
      index = b->currentIndex();
    else
      b->setCurrentIndex(index);
  } else if (auto* l = dynamic_cast<QListWidget*>(w)) {
    if (saving_)
      index = l->currentRow();
    else
      l->setCurrentRow(index);
  }
}

void DataExchange::ComboText(std::uint16_t id, std::string& value) {
  if (failed_) return;
  auto* b = dynamic_cast<QComboBox*>(dialog_.Item(id));
  if (!b) return;
  if (saving_) {
    value = b->currentText().toStdString();
  } else if (b->isEditable()) {
    b->setEditText(Q(value));
  } else {
    // findText wants an exact match including case; without one it gives -1, which clears the
    // selection.
    b->setCurrentIndex(b->findText(Q(value)));
  }
}

// ---- dialogs ----

Dialog::Dialog(const ResourceName& name, QWidget* parent) : QDialog(parent), name_(name) {
  ResourceModule* m = CurrentResources();
  std::optional<DialogTemplate> t = m ? m->LoadDialog(name) : std::nullopt;
  if (!t) return;
  template_ = std::move(*t);
  QFont font = DialogFont(template_.font_size);
  setFont(font);
  units_ = MeasureBaseUnits(font);
  controls_.on_click = [this](std::uint16_t id) { Click(id); };
  controls_.Build(template_, this, units_);
  PixelRect client = DialogClientRect(template_, units_);
  setFixedSize(client.width, client.height);
  setWindowTitle(Q(template_.caption));
  // All the bits of kWsCaption must be set; a style with only some of them still gets no frame.
  if ((template_.style & style::kWsCaption) != style::kWsCaption)
    setWindowFlag(Qt::FramelessWindowHint);
  if (auto init = m->LoadDialogInit(name)) controls_.ApplyInit(*init);
  valid_ = true;
}

Dialog::~Dialog() = default;

// Runs at the first showing and not in the constructor, where a virtual call would not reach a
// derived class's OnInitDialog or DoDataExchange. Showing the dialog again does not initialise it
// a second time.
bool Dialog::Prepare() {
  if (!valid_) return false;
  if (!prepared_) {
    // Set before OnInitDialog, so a nested call from there does not start it again.
    prepared_ = true;
    std::vector<int> order = TabOrder(template_);
    // True asks for the focus to go to the first tab stop; an override that has placed the focus
    // itself returns false. The widget is looked up afterwards, so one subclassed in OnInitDialog
    // gets the focus.
    bool focus_set = OnInitDialog();
    if (focus_set && !order.empty())
      controls_.widgets()[static_cast<std::size_t>(order.front())]->setFocus();
  }
  return true;
}

int Dialog::DoModal() {
  if (!Prepare()) return -1;
  return exec();
}

bool Dialog::Create() {
  if (!Prepare()) return false;
  show();
  return true;
}

void Dialog::EndDialog(int code) { done(code); }

bool Dialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

// False loads the controls from the members, true saves the controls into them. Each call makes a
// new exchange, so an earlier failure is forgotten.
bool Dialog::UpdateData(bool save) {
  DataExchange dx(*this, save);
  DoDataExchange(dx);
  return !dx.failed();
}

// When a value is refused the dialog stays open for the user to correct it.
void Dialog::OnOK() {
  if (UpdateData(true)) EndDialog(kIdOk);
}

void Dialog::OnCancel() { EndDialog(kIdCancel); }

// The command handlers come first, so a handler for id 1 or 2 replaces OnOK or OnCancel. Other ids
// without a handler are ignored.
void Dialog::Click(std::uint16_t id) {
  if (Execute(id)) return;
  if (id == kIdOk)
    OnOK();
  else if (id == kIdCancel)
    OnCancel();
}

// QDialog calls this for Escape and for closing the window, so both take the same route as the
// Cancel button. EndDialog uses done(), which does not come back here.
void Dialog::reject() { Click(kIdCancel); }

void Dialog::keyPressEvent(QKeyEvent* event) {
  // Enter with no default button still means OK, as the template's id 1.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      DefaultButtonIndex(template_) < 0) {
    Click(kIdOk);
    return;
  }
  QDialog::keyPressEvent(event);
}

// Builds like Dialog, but the template's size is only a minimum, and ids 1 and 2 have no built-in
// meaning: a click the handlers refuse goes to on_unhandled_click if it is set.
FormView::FormView(const ResourceName& name, QWidget* parent) : View(parent) {
  ResourceModule* m = CurrentResources();
  std::optional<DialogTemplate> t = m ? m->LoadDialog(name) : std::nullopt;
  if (!t) return;
  QFont font = DialogFont(t->font_size);
  setFont(font);
  BaseUnits units = MeasureBaseUnits(font);
  controls_.on_click = [this](std::uint16_t id) {
    if (Execute(id)) return;
    if (on_unhandled_click) on_unhandled_click(id);
  };
  controls_.Build(*t, this, units);
  PixelRect client = DialogClientRect(*t, units);
  setMinimumSize(client.width, client.height);
  if (auto init = m->LoadDialogInit(name)) controls_.ApplyInit(*init);
  valid_ = true;
}

}  // namespace qv::gui
