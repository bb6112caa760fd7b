/*
 * Turns mouse events on a frameless tool window into command and prompt callbacks, and paints the
 * window from the same geometry that the hit test uses. ids_, styles_ and geometry_.count describe
 * one set of buttons, and SetButtons brings the three into step. A press stores its button in
 * held_, moves switch its pressed bit, and the release clears both before the callbacks run. The
 * alert palette builds on this by rewriting the disabled bits from a set of flags.
 */
#include "console/palette_bar.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolTip>

#include "console/control_panel.h"
#include "guifw/trace_log.h"
#include "platform/gui/frame_window.h"
#include "platform/gui/resource_module.h"

namespace {

constexpr int kTipDelayMs = 250;
constexpr std::uint16_t kIdlePrompt = 57345;

QWidget* main_window() {
  qv::gui::Application* app = qv::gui::Application::Current();
  return app ? app->main_frame() : nullptr;
}

}  // namespace

ZQPaletteBar::ZQPaletteBar()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  // Without tracking, Qt sends moves only while a mouse button is down, and hovering would never
  // start the tip timer.
  setMouseTracking(true);
  tipTimer_.setSingleShot(true);
  QObject::connect(&tipTimer_, &QTimer::timeout, [this] { ShowTip(); });
}

ZQPaletteBar::~ZQPaletteBar() = default;

bool ZQPaletteBar::Create(int x, int y, std::function<void(std::uint16_t)> commands,
                          std::function<void(std::uint16_t)> prompts) {
  commands_ = std::move(commands);
  prompts_ = std::move(prompts);
  move(x, y);
  resize(0, 0);
  hide();
  return true;
}

bool ZQPaletteBar::LoadBitmap(std::uint16_t id) {
  strip_.SetCellSize(imageHeight_, imageWidth_);
  return strip_.Load(qv::gui::ResourceName(id));
}

void ZQPaletteBar::SetSizes(int button_width, int button_height, int image_width, int image_height,
                            int columns) {
  geometry_.buttonWidth = button_width;
  geometry_.buttonHeight = button_height;
  geometry_.columns = columns;
  imageWidth_ = image_width;
  imageHeight_ = image_height;
  strip_.SetCellSize(image_height, image_width);
  Resize(ButtonCount());
}

// Every style restarts at 0, enabled and not pressed, so a caller that wants disabled buttons sets
// that afterwards. ids_ and styles_ must stay equally long, because ButtonId and ButtonStyle index
// them without a range check.
void ZQPaletteBar::SetButtons(const std::vector<std::uint16_t>& ids, int columns) {
  geometry_.columns = columns;
  Resize(static_cast<int>(ids.size()));
  ids_ = ids;
  styles_.assign(ids.size(), 0);
}

// Takes the count as an argument because SetButtons calls it before ids_ is replaced. Seven 38 x
// 36 buttons in seven columns give 37 * 7 + 7 = 266 by 35 + 15 = 50 pixels.
void ZQPaletteBar::Resize(int count) {
  geometry_.count = count;
  setFixedSize(geometry_.Width(), geometry_.Height());
  update();
}

// An index out of range and an unchanged style both give false. update() only queues the paint, so
// the mouse handlers call repaint() themselves to show a press at once.
bool ZQPaletteBar::SetButtonStyle(int index, int style) {
  if (index < 0 || index >= ButtonCount()) return false;
  int& stored = styles_[static_cast<std::size_t>(index)];
  if (stored == style) return false;
  stored = style;
  update(ButtonRect(index));
  return true;
}

QRect ZQPaletteBar::ButtonRect(int index) const {
  const auto r = geometry_.Item(index);
  return QRect(r.left, r.top, r.width, r.height);
}

int ZQPaletteBar::HitTest(const QPoint& p) const { return geometry_.HitTest(p.x(), p.y()); }

void ZQPaletteBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = QApplication::palette();
  p.fillRect(rect(), pal.color(QPalette::Button));
  p.setPen(pal.color(QPalette::WindowText));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  const QRect caption(0, 0, width(), 9);
  p.drawRect(caption.adjusted(0, 0, -1, -1));
  p.fillRect(caption.adjusted(1, 1, -1, -1), pal.color(QPalette::Active, QPalette::Highlight));
  for (int i = 0; i < ButtonCount(); ++i) {
    const QRect r = ButtonRect(i);
    const int style = ButtonStyle(i);
    const bool pressed = style & kPressed;
    const bool disabled = style & kDisabled;
    // A raised button, sunk while pressed.
    p.fillRect(r.adjusted(1, 1, -1, -1), pal.color(QPalette::Button));
    p.setPen(pressed ? pal.color(QPalette::Dark) : pal.color(QPalette::Light));
    p.drawLine(r.topLeft(), r.topRight() - QPoint(1, 0));
    p.drawLine(r.topLeft(), r.bottomLeft() - QPoint(0, 1));
    p.setPen(pressed ? pal.color(QPalette::Light) : pal.color(QPalette::Shadow));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    p.setPen(pal.color(QPalette::WindowText));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    // A 32 x 30 picture in a 38 x 36 button starts 3 pixels from the left and top, and 4 while
    // pressed, so it moves with the button.
    const int dx = (r.width() - imageWidth_) / 2 + (pressed ? 1 : 0);
    const int dy = (r.height() - imageHeight_) / 2 + (pressed ? 1 : 0);
    const QRect image(r.left() + dx, r.top() + dy, imageWidth_, imageHeight_);
    if (strip_.Loaded()) {
      if (disabled) p.setOpacity(0.3);
      if (strip_.Begin(&p, ZQ_STRIP_COMPOSED)) {
        strip_.Draw(image, i, 1);
        strip_.End();
      }
      p.setOpacity(1.0);
    }
    if (disabled) {
      // Greyed like a disabled toolbar button: the picture washed out.
      QColor wash = pal.color(QPalette::Button);
      wash.setAlpha(150);
      p.fillRect(image, wash);
    }
  }
}

void ZQPaletteBar::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  tipTimer_.stop();
  QToolTip::hideText();
  mouseDown_ = true;
  const QPoint p = e->position().toPoint();
  // The caption is tested first because it overlaps the buttons at y = 11, which both tests
  // accept; here that row starts a drag.
  if (ZQPaletteGeometry::OnCaption(p.y())) {
    dragging_ = true;
    dragOffset_ = p;
    return;
  }
  const int hit = HitTest(p);
  if (hit < 0 || !IsButtonEnabled(hit)) return;
  held_ = hit;
  SetButtonStyle(hit, ButtonStyle(hit) | kPressed);
  repaint(ButtonRect(hit));
  if (prompts_) prompts_(ButtonId(hit));
}

void ZQPaletteBar::mouseMoveEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  if (dragging_) return;
  if (held_ >= 0) {
    // Qt keeps sending moves to the widget that took the press, even from outside it, so sliding
    // off the held button releases its look and sliding back presses it again.
    const bool over = HitTest(p) == held_;
    const int style = ButtonStyle(held_);
    SetButtonStyle(held_, over ? (style | kPressed) : (style & ~kPressed));
    repaint(ButtonRect(held_));
  }
  const int hit = HitTest(p);
  if (hit != tipButton_) {
    QToolTip::hideText();
    tipButton_ = hit;
  }
  if (hit >= 0 && !mouseDown_) {
    tipPoint_ = e->globalPosition().toPoint();
    // Starting a running timer begins the wait anew, so each move over a button postpones the tip.
    tipTimer_.start(kTipDelayMs);
  }
}

void ZQPaletteBar::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  mouseDown_ = false;
  if (dragging_) {
    dragging_ = false;
    // A press at (40, 5) in the window and a release at (500, 300) on the screen put the window at
    // (460, 295).
    move(e->globalPosition().toPoint() - dragOffset_);
    show();
    return;
  }
  if (held_ < 0) return;
  const int index = held_;
  held_ = -1;
  SetButtonStyle(index, ButtonStyle(index) & ~kPressed);
  // The button may have been disabled while held, so it is tested again. The main window is shown
  // and the idle prompt sent even when the release misses and no command follows.
  const bool command = HitTest(e->position().toPoint()) == index && IsButtonEnabled(index);
  repaint();
  if (QWidget* w = main_window()) {
    if (w->isMinimized()) {
      w->showNormal();
    } else {
      w->show();
    }
  }
  if (prompts_) prompts_(kIdlePrompt);
  // The command goes last, so the idle prompt cannot replace a prompt that it puts up.
  if (command && commands_) commands_(ButtonId(index));
}

void ZQPaletteBar::CancelPress() {
  if (held_ < 0) return;
  SetButtonStyle(held_, ButtonStyle(held_) & ~kPressed);
  held_ = -1;
  repaint();
  if (prompts_) prompts_(kIdlePrompt);
}

void ZQPaletteBar::closeEvent(QCloseEvent* e) { e->ignore(); }

void ZQPaletteBar::leaveEvent(QEvent*) {
  tipTimer_.stop();
  tipButton_ = -1;
}

void ZQPaletteBar::CheckCursorLeft() {
  if (QToolTip::isVisible() && !frameGeometry().contains(QCursor::pos())) QToolTip::hideText();
}

// The state may have changed during the delay, so the mouse button, the main window and the cursor
// position are checked again. A command id without a string gets no tip.
void ZQPaletteBar::ShowTip() {
  if (mouseDown_ || tipButton_ < 0) return;
  if (QWidget* w = main_window(); w && (!w->isEnabled() || w->isMinimized())) return;
  if (HitTest(mapFromGlobal(QCursor::pos())) != tipButton_) return;
  if (auto text = qv::gui::LoadStringResource(ButtonId(tipButton_)))
    QToolTip::showText(tipPoint_, QString::fromStdString(*text), this);
}

// --- ZQAlertPalette --------------------------------------------------------

bool ZQAlertPalette::Make(bool hsm, int x, int y, std::function<void(std::uint16_t)> commands,
                          std::function<void(std::uint16_t)> prompts) {
  const ZQPaletteSpec spec = ZQAlertPaletteSpec(hsm);
  if (!Create(x, y, std::move(commands), std::move(prompts))) return false;
  // The sizes come before LoadBitmap, which passes the image size to the strip before loading.
  // SetButtons clears the styles, so the disabling loop must follow it.
  SetSizes(38, 36, 32, 30, spec.columns);
  if (!LoadBitmap(spec.bitmap)) return false;
  SetButtons(spec.ids, spec.columns);
  for (int i = 0; i < ButtonCount(); ++i) SetButtonEnabled(i, false);
  return true;
}

bool ZQAlertPalette::CreateAt(bool hsm, int x, int y, std::function<void(std::uint16_t)> commands,
                              std::function<void(std::uint16_t)> prompts) {
  return Make(hsm, x, y, std::move(commands), std::move(prompts));
}

bool ZQAlertPalette::CreateDocked(bool hsm, std::function<void(std::uint16_t)> commands,
                                  std::function<void(std::uint16_t)> prompts) {
  if (!Make(hsm, 25, 25, std::move(commands), std::move(prompts))) return false;
  if (QWidget* w = main_window()) {
    const QRect g = w->frameGeometry();
    // Make has already fixed the height used here. With the frame's left at 100 and bottom at 799,
    // a palette 50 high goes to (104, 745).
    move(g.left() + 4, g.bottom() - height() - 4);
  }
  return true;
}

// The index must be in range, since ButtonStyle reads the style before SetButtonStyle checks it.
// The pressed bit is kept.
bool ZQAlertPalette::SetButtonEnabled(int index, bool on) {
  const int style = ButtonStyle(index);
  return SetButtonStyle(index, on ? (style & ~kDisabled) : (style | kDisabled));
}

void ZQAlertPalette::UpdateAlertButtons() {
  // The flags start at zero, so without a document or its monitor every alert button is disabled
  // instead of keeping its last state.
  ZQAlertFlags flags;
  if (document_ && document_->GetMonitor()) flags = document_->Flags();
  UpdateFrom(flags);
}

void ZQAlertPalette::UpdateFrom(const ZQAlertFlags& flags) {
  bool changed = false;
  for (int i = 0; i < ButtonCount(); ++i) {
    const bool on = ZQAlertButtonOn(ButtonId(i), flags);
    if (SetButtonEnabled(i, on)) {
      changed = true;
      XJtrace_Write("alert palette: " + std::to_string(ButtonId(i)) + (on ? " on" : " off"));
    }
  }
  if (changed) repaint();
}
