/*
 * Mouse and keyboard input is turned into changes of a numeric field. A press on the spin steps
 * its buddy through Spin, StepUp or StepDown, and a timer repeats this while the button is held. A
 * typed character has to pass the filter kind and IsCharAllowed before QLineEdit inserts it; the
 * numeric edit then hands the resulting text to its field. Spin and edits refer to each other by
 * plain pointers that neither owns, so both must stay alive while they are in use.
 */
#include "guifw/edit_controls.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <optional>

#include "platform/settings/ini_file.h"
#include "platform/settings/machine_settings.h"

namespace {

// Loads the file at each call, so a changed setting is picked up without a restart. A missing file
// or key gives the fallback, text that is not a number gives 0 through atoi, and the result is
// clamped: 50 for KeyboardSpeed becomes 31.
int windows_setting(const char* key, int fallback, int low, int high) {
  const std::string path = qv::settings::profile_path("win.ini");
  std::optional<qv::settings::IniFile> file =
      path.empty() ? std::nullopt : qv::settings::IniFile::load(path);
  std::optional<std::string> value = file ? file->get("windows", key) : std::nullopt;
  const int v = value ? std::atoi(value->c_str()) : fallback;
  return std::clamp(v, low, high);
}

}  // namespace

// --- ZQSpinButton ------------------------------------------------------------

ZQSpinButton::ZQSpinButton(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::ArrowCursor);
  // Moves are also wanted with no button down, so that mouseMoveEvent can notice a button that is
  // no longer held.
  setMouseTracking(true);
  // Single shot because the first delay differs from the later ones; Repeat starts the timer again
  // each time.
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Repeat(); });
}

int ZQSpinButton::FirstRepeatMs() { return windows_setting("KeyboardDelay", 1, 0, 3) * 100; }
int ZQSpinButton::RepeatMs() { return windows_setting("KeyboardSpeed", 31, 0, 31); }

void ZQSpinButton::SetInactive(bool inactive) {
  inactive_ = inactive;
  update();
}

void ZQSpinButton::Step() {
  // The pressed half alone decides the direction, so upper_ must be set before a step; without a
  // buddy nothing happens.
  if (buddy_) buddy_->Spin(upper_);
}

void ZQSpinButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || inactive_) return;
  // With the mouse grabbed, moves and the release still arrive here after the pointer has left the
  // control.
  grabMouse();
  timer_.start(FirstRepeatMs());
  tracking_ = true;
  upper_ = event->position().y() < height() / 2.0;
  lower_ = !upper_;
  // Painted at once, so the arrow looks pressed before the buddy does its work.
  repaint();
  Step();
}

void ZQSpinButton::Repeat() {
  // Returning without a restart ends the repeat, for example when the control is made inactive
  // while the button is held.
  if (!tracking_ || inactive_) return;
  timer_.start(RepeatMs());
  Step();
}

// Clears the state without painting; the callers repaint afterwards.
void ZQSpinButton::StopTracking() {
  timer_.stop();
  upper_ = lower_ = tracking_ = false;
}

// Leaving the control with the button down stops the stepping but keeps the grab, so coming back
// is noticed and starts again with the first delay.
void ZQSpinButton::mouseMoveEvent(QMouseEvent* event) {
  const bool inside = rect().contains(event->position().toPoint());
  const bool held = (event->buttons() & Qt::LeftButton) != 0;
  if (inside && held && !tracking_) {
    // Back over the control with the button still down: a new first step.
    QMouseEvent press(QEvent::MouseButtonPress, event->position(), event->globalPosition(),
                      Qt::LeftButton, Qt::LeftButton, event->modifiers());
    mousePressEvent(&press);
  } else if ((!inside || !held) && tracking_) {
    StopTracking();
    repaint();
  }
}

void ZQSpinButton::mouseReleaseEvent(QMouseEvent*) {
  if (!inactive_ && tracking_) StopTracking();
  repaint();
  releaseMouse();
}

void ZQSpinButton::changeEvent(QEvent* event) {
  // Ties Qt's enabled state to the arrows' own flag, so setEnabled(false) also etches them and
  // stops the steps.
  if (event->type() == QEvent::EnabledChange) SetInactive(!isEnabled());
  QWidget::changeEvent(event);
}

void ZQSpinButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = palette();
  const QColor face = pal.color(QPalette::Button), text = pal.color(QPalette::ButtonText),
               shadow = pal.color(QPalette::Dark), light = pal.color(QPalette::Light),
               frame = pal.color(QPalette::WindowText);
  const int w = width(), h = height();
  p.setPen(frame);
  p.setBrush(face);
  p.drawRect(0, 0, w - 1, h - 1);
  p.drawLine(0, h / 2, w - 1, h / 2);
  // A pressed half gets a shadow along its top and left only; a raised one gets light there and a
  // shadow two pixels thick at the bottom and right.
  auto bevel = [&](int top, int bottom, bool pressed) {
    if (pressed) {
      p.setPen(shadow);
      p.drawLine(1, top + 1, w - 2, top + 1);
      p.drawLine(1, top + 1, 1, bottom - 1);
      return;
    }
    p.setPen(light);
    p.drawLine(1, top + 1, w - 3, top + 1);
    p.drawLine(1, top + 1, 1, bottom - 2);
    p.setPen(shadow);
    p.drawLine(1, bottom - 1, w - 2, bottom - 1);
    p.drawLine(2, bottom - 2, w - 3, bottom - 2);
    p.drawLine(w - 2, top + 1, w - 2, bottom - 1);
    p.drawLine(w - 3, top + 2, w - 3, bottom - 2);
  };
  bevel(0, h / 2, tracking_ && upper_);
  bevel(h / 2, h - 1, tracking_ && lower_);
  // The tip and base rows decide which way the triangle points. A pressed arrow moves one pixel
  // right and down; an inactive one is a hollow outline over a light copy one pixel further down
  // and right.
  auto arrow = [&](int y_tip, int y_base, bool pressed) {
    const int shift = pressed ? 1 : 0;
    const int cx = w / 2 + shift;
    QPolygon triangle;
    triangle << QPoint(cx, y_tip + shift) << QPoint(cx - 3, y_base + shift)
             << QPoint(cx + 3, y_base + shift);
    if (inactive_) {
      p.setPen(light);
      p.setBrush(Qt::NoBrush);
      p.drawPolygon(triangle.translated(1, 1));
      p.setPen(shadow);
    } else {
      p.setPen(text);
      p.setBrush(text);
    }
    p.drawPolygon(triangle);
  };
  // With h = 24 the upper arrow has its tip at 4 and base at 7, the lower one its tip at 19 and
  // base at 16.
  arrow(h / 4 - 2, h / 4 + 1, tracking_ && upper_);
  arrow(h / 2 + h / 4 + 1, h / 2 + h / 4 - 2, tracking_ && lower_);
}

// --- ZQFilteredEdit ----------------------------------------------------------

ZQFilteredEdit::ZQFilteredEdit(QWidget* parent) : QLineEdit(parent) {}

bool ZQFilteredEdit::SetSpinButton(ZQSpinButton* spin) {
  if (!spin) return false;
  spin_ = spin;
  spin->SetBuddy(this);
  return true;
}

void ZQFilteredEdit::MakeBuddy() {
  if (spin_) spin_->SetBuddy(this);
}

// The text passes through the FormatText hook but not the filter, which applies to typed keys.
void ZQFilteredEdit::SetText(const std::string& text, int kind) {
  filter_ = kind;
  std::string shown = text;
  FormatText(shown);
  setText(QString::fromStdString(shown));
}

void ZQFilteredEdit::Spin(bool up) {
  if (up) {
    StepUp();
  } else {
    StepDown();
  }
}

// Keys without text, such as the arrow keys, go straight to QLineEdit. Control characters are
// below 0x80 too, so Backspace also has to pass both tests. A refused character is swallowed here.
void ZQFilteredEdit::keyPressEvent(QKeyEvent* event) {
  MakeBuddy();
  const QString typed = event->text();
  if (typed.size() == 1 && typed[0].unicode() < 0x80) {
    const char c = static_cast<char>(typed[0].unicode());
    if (!ZQ_FilterPasses(filter_, c) || !IsCharAllowed(c)) return;
  } else if (typed.size() == 1 && typed[0].unicode() >= 0x80 && filter_ != ZQ_FILTER_PRINTABLE) {
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void ZQFilteredEdit::mousePressEvent(QMouseEvent* event) {
  MakeBuddy();
  QLineEdit::mousePressEvent(event);
}

void ZQFilteredEdit::focusInEvent(QFocusEvent* event) {
  MakeBuddy();
  QLineEdit::focusInEvent(event);
}

// --- ZQNumericEdit -----------------------------------------------------------

ZQNumericEdit::ZQNumericEdit(QWidget* parent, ZQNumericField* field)
    : ZQFilteredEdit(parent), field_(field ? field : &own_) {
  SetFilterKind(field_->FilterKind());
}

void ZQNumericEdit::Refresh() {
  // Set before the text, which QLineEdit cuts to the maximum length; at least 1, because a length
  // of 0 would accept no input.
  setMaxLength(std::max(1, field_->Width()));
  SetText(field_->Text(), field_->FilterKind());
}

void ZQNumericEdit::SetValue(std::int64_t value, int width) {
  field_->SetValue(value, width);
  Refresh();
}

void ZQNumericEdit::SetRange(std::int64_t maximum, std::int64_t minimum) {
  field_->SetRange(maximum, minimum);
  Refresh();
}

bool ZQNumericEdit::IsCharAllowed(char c) {
  // Only kInsert lets the character reach QLineEdit; every other outcome keeps it out.
  return field_->Character(c) == ZQNumericField::Typed::kInsert;
}

void ZQNumericEdit::StepUp() {
  // Taking the focus first makes the edit that loses it validate its own field before this one
  // steps.
  setFocus();
  field_->StepUp();
  Refresh();
}

void ZQNumericEdit::StepDown() {
  setFocus();
  field_->StepDown();
  Refresh();
}

void ZQNumericEdit::Validate() {
  field_->Validate();
  Refresh();
}

void ZQNumericEdit::keyPressEvent(QKeyEvent* event) {
  const QString typed = event->text();
  // Plus and minus are steps, caught before the filter, so neither sign can be typed into the
  // number.
  if (typed == "+") {
    MakeBuddy();
    StepUp();
    return;
  }
  if (typed == "-") {
    MakeBuddy();
    StepDown();
    return;
  }
  ZQFilteredEdit::keyPressEvent(event);
  // Passes on the whole text rather than the key, so deletions and replaced selections reach the
  // field the same way as insertions.
  field_->TextEdited(text().toStdString());
}

void ZQNumericEdit::focusOutEvent(QFocusEvent* event) {
  // Validated first, because QLineEdit emits editingFinished from its own handler and listeners
  // should find the corrected text.
  Validate();
  ZQFilteredEdit::focusOutEvent(event);
}
