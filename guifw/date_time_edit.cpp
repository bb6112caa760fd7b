/*
 * Two composite widgets put numeric edits side by side and keep their values in fields_. Typing or
 * stepping changes a field, and Refresh then copies the field's text back into its edit. Layout
 * places the edits from a width measured in the current font, and paintEvent computes the gaps for
 * the separators from the same width, so the arithmetic of the two must change together.
 */
#include "guifw/date_time_edit.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>

namespace {

// The widest character of the font's printable ASCII range: the font's
// maximum advance over all its glyphs would count symbols that no field
// ever shows.
int widest(const QWidget* w) {
  // Starts at 1 so that the widths derived from it cannot be zero.
  const QFontMetrics metrics(w->font());
  int widest = 1;
  for (char16_t c = 32; c < 127; ++c)
    widest = std::max(widest, metrics.horizontalAdvance(QChar(c)));
  return widest;
}

void draw_separator(QPainter& p, const QWidget* w, int left, int right, char separator) {
  p.setPen(w->palette().color(QPalette::WindowText));
  p.drawText(QRect(left, 0, right - left, w->height()), Qt::AlignCenter, QString(QChar(separator)));
}

}  // namespace

// A date part checks the whole date before its own range when it is left.
class ZQDateEdit::PartEdit : public ZQNumericEdit {
 public:
  PartEdit(ZQDateEdit* owner, ZQNumericField* field) : ZQNumericEdit(owner, field), owner_(owner) {}

 protected:
  // The order matters: ValidateDate first takes in all three texts and fits the day to the month.
  // The base class then validates this part against a day range that already matches, for example
  // 1 to 30 once the month is 4.
  void focusOutEvent(QFocusEvent* event) override {
    owner_->ValidateDate();
    ZQNumericEdit::focusOutEvent(event);
  }

 private:
  ZQDateEdit* owner_;
};

ZQDateEdit::ZQDateEdit(QWidget* parent) : QWidget(parent) {
  spin_ = new ZQSpinButton(this);
  for (int i = 0; i < 3; ++i) {
    // Each edit is tied to a screen position, not to day, month or year. When the regional order
    // changes, the same edit shows another part without being rebuilt.
    parts_[i] = new PartEdit(this, &fields_.Part(i));
    parts_[i]->SetSpinButton(spin_);
  }
  // SetSpinButton makes each part the buddy in turn, which would leave the last one; the arrows
  // are to start at the first.
  spin_->SetBuddy(parts_[0]);
  // The order has to be known before Reset, which reaches its slots through Day(), Month() and
  // Year().
  fields_.LoadFormat();
  fields_.Reset();
  RefreshParts();
  Layout();
}

void ZQDateEdit::RefreshParts() {
  for (ZQNumericEdit* part : parts_) part->Refresh();
}

void ZQDateEdit::SetDate(std::time_t value) {
  fields_.SetDate(value);
  RefreshParts();
}

void ZQDateEdit::ValidateDate() {
  // Takes over what is on screen first, so the check judges the three texts as the user sees them.
  for (int i = 0; i < 3; ++i) fields_.Part(i).TextEdited(parts_[i]->text().toStdString());
  fields_.ValidateDate();
  RefreshParts();
}

void ZQDateEdit::ReloadFormat() {
  fields_.ReloadFormat();
  RefreshParts();
  // Part positions do not depend on the order, so no new layout is needed, but the separator is
  // painted here and may have changed.
  update();
}

// With w = 10 the parts start at 0, 32 and 64 and are 20 wide; x ends at 96, and the spin goes to
// 96 - 7 = 89 with a width of 15.
void ZQDateEdit::Layout() {
  const int w = widest(this);
  int x = 0;
  for (ZQNumericEdit* part : parts_) {
    part->setGeometry(x, 0, 2 * w, height());
    x += 2 * w + w + 2;
  }
  // x is where a fourth part would start.
  spin_->setGeometry(x - (w / 2 + 2), 0, w * 3 / 2, height());
  spin_->raise();
}

void ZQDateEdit::resizeEvent(QResizeEvent*) { Layout(); }

void ZQDateEdit::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int w = widest(this);
  // With w = 10 the gaps are 20 to 32 and 52 to 64, between the right edge of one part and the
  // left edge of the next.
  draw_separator(p, this, 2 * w, 3 * w + 2, fields_.Separator());
  draw_separator(p, this, 5 * w + 2, 6 * w + 4, fields_.Separator());
}

ZQAmPmEdit::ZQAmPmEdit(QWidget* parent, ZQAmPmField* field)
    : ZQFilteredEdit(parent), field_(field) {
  Refresh();
}

void ZQAmPmEdit::Refresh() { setText(QString::fromStdString(field_->Text())); }

void ZQAmPmEdit::StepUp() {
  field_->Toggle();
  Refresh();
}

// With two texts to choose from, a step in either direction shows the other one.
void ZQAmPmEdit::StepDown() { StepUp(); }

void ZQAmPmEdit::keyPressEvent(QKeyEvent* event) {
  MakeBuddy();
  const QString typed = event->text();
  // Printable ASCII goes to the field, which decides whether the text changes. Tab and Backtab are
  // passed on below; other keys, Backspace among them, are dropped, so they cannot leave a partial
  // text.
  if (typed.size() == 1 && typed[0].unicode() > 31 && typed[0].unicode() < 0x80) {
    field_->Character(static_cast<char>(typed[0].unicode()));
    Refresh();
    return;  // never inserted
  }
  if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
    QLineEdit::keyPressEvent(event);
  }
}

ZQTimeEdit::ZQTimeEdit(bool showSeconds, bool showMinutes, bool showHours, QWidget* parent)
    : QWidget(parent),
      showSeconds_(showSeconds),
      showMinutes_(showMinutes),
      showHours_(showHours),
      fields_(showSeconds, showMinutes, showHours) {
  spin_ = new ZQSpinButton(this);
  // Loaded before the AM/PM edit is built, because that edit shows the field's text in its
  // constructor.
  fields_.LoadFormat();
  ampm_ = new ZQAmPmEdit(this, &fields_.AmPm());
  ampm_->SetSpinButton(spin_);
  seconds_ = new ZQNumericEdit(this, &fields_.Seconds());
  minutes_ = new ZQNumericEdit(this, &fields_.Minutes());
  hours_ = new ZQNumericEdit(this, &fields_.Hours());
  seconds_->SetSpinButton(spin_);
  minutes_->SetSpinButton(spin_);
  // Attached last, so the hours are the spin's first buddy.
  hours_->SetSpinButton(spin_);
  fields_.Reset();
  RefreshAll();
  Layout();
}

// All four edits exist whatever the flags say; visibility is set again here because a reload can
// switch between the 12- and 24-hour clock.
void ZQTimeEdit::RefreshAll() {
  hours_->setVisible(showHours_);
  minutes_->setVisible(showMinutes_);
  seconds_->setVisible(showSeconds_);
  ampm_->setVisible(fields_.HasAmPm());
  hours_->Refresh();
  minutes_->Refresh();
  seconds_->Refresh();
  ampm_->Refresh();
}

void ZQTimeEdit::SetTime(std::time_t value) {
  fields_.SetTime(value);
  RefreshAll();
}

void ZQTimeEdit::SetTimeOfDay(std::int32_t seconds) {
  fields_.SetTimeOfDay(seconds);
  RefreshAll();
}

void ZQTimeEdit::ReloadFormat() {
  // Seconds since midnight mean the same in both clocks, while the hour field does not. 1 PM is
  // read as 3600 + 43200 = 46800 before the reload and comes back as 13 in a 24-hour clock.
  const std::int32_t now = fields_.GetTimeOfDay();
  fields_.LoadFormat();
  fields_.SetTimeOfDay(now);
  RefreshAll();
  Layout();
  update();
}

// Hidden parts take no room. With w = 10 and three parts, x ends at 96; AM/PM then sits at 89, 20
// wide, and the spin at 114. In a 24-hour clock the spin starts at 96.
void ZQTimeEdit::Layout() {
  const int w = widest(this);
  int x = 0;
  for (auto [shown, edit] : {std::pair{showHours_, hours_}, std::pair{showMinutes_, minutes_},
                             std::pair{showSeconds_, seconds_}}) {
    if (!shown) continue;
    edit->setGeometry(x, 0, 2 * w, height());
    x += 2 * w + w + 2;
  }
  if (fields_.HasAmPm()) {
    ampm_->setGeometry(x - (w / 2 + 2), 0, 2 * w, height());
    // QRect::right() is the last pixel inside the rectangle, hence the + 1.
    x = ampm_->geometry().right() + 1 + w / 2;
  }
  spin_->setGeometry(x, 0, w * 3 / 2, height());
  spin_->raise();
}

void ZQTimeEdit::resizeEvent(QResizeEvent*) { Layout(); }

void ZQTimeEdit::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int w = widest(this);
  int x = 0;
  // A separator is drawn only between neighbours that are both shown; x then moves on to the left
  // edge of the minutes.
  if (showHours_ && showMinutes_) {
    draw_separator(p, this, x + 2 * w, x + 3 * w + 2, fields_.Separator());
    x += 3 * w + 2;
  } else if (showHours_) {
    x += 3 * w + 2;
  }
  if (showMinutes_ && showSeconds_) {
    draw_separator(p, this, x + 2 * w, x + 3 * w + 2, fields_.Separator());
  }
}
