/*
 * Lays out, paints and drives a toolbar and a status bar by hand. Toolbar entries and their
 * rectangles sit in parallel vectors that Relayout rebuilds; painting, hit testing and size hints
 * read them. A click travels from press to release to the frame's SendCommand, and enabled states
 * come back through UpdateButtons. The tip toolbar puts a timer between mouse moves and its tip
 * window. The status bar computes pane positions from stored widths on each call, and the coloured
 * pane and the gauge replace the normal drawing of the pane whose index they hold.
 */
#include "guifw/control_bars.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <algorithm>

#include "guifw/app_profile.h"
#include "platform/gui/dialog_font.h"
#include "platform/gui/frame_window.h"
#include "platform/gui/resource_module.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

constexpr int kSeparatorWidth = 8;
constexpr int kBarMargin = 4;
constexpr int kBorder = 1;  // the system's border width
constexpr int kPaneGap = 2;
constexpr int kPanePadding = 4;

// The disabled look of a button image: grey and faded.
QImage Greyed(const QImage& image) {
  // In an indexed image setPixel would take a palette index, so the copy is made 32-bit first;
  // this also keeps the alpha.
  QImage g = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < g.height(); ++y)
    for (int x = 0; x < g.width(); ++x) {
      QRgb c = g.pixel(x, y);
      // Maps grey 0..255 to 128..255: black becomes 128, 100 becomes 178 and white 255, so the
      // result fits a byte.
      int v = 128 + qGray(c) / 2;
      g.setPixel(x, y, qRgba(v, v, v, qAlpha(c)));
    }
  return g;
}

}  // namespace

// ---- toolbar ----

ZQToolBarBase::ZQToolBarBase(QWidget* parent) : QToolBar(parent) {
  setMovable(false);
  setFloatable(false);
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
}

ZQToolBarBase::~ZQToolBarBase() = default;

// Keeps the old strip when the resource does not load. Cells are cut out at paint time, so the
// strip and the sizes may be set in either order.
bool ZQToolBarBase::LoadBitmap(std::uint16_t id) {
  QImage image = qv::gui::LoadImageResource(qv::gui::ResourceKind::Bitmap, id);
  if (image.isNull()) return false;
  strip_ = image;
  update();
  return true;
}

void ZQToolBarBase::SetSizes(int button_width, int button_height, int image_width,
                             int image_height) {
  button_width_ = button_width;
  button_height_ = button_height;
  image_width_ = image_width;
  image_height_ = image_height;
  Relayout();
}

void ZQToolBarBase::SetHeight(int height) {
  height_ = height;
  setFixedHeight(height);
  Relayout();
}

bool ZQToolBarBase::SetButtons(const std::uint16_t* ids, int count) {
  // Checked before the clear, so a refused call leaves the current buttons in place; a count of 0
  // empties the bar.
  if (count < 0 || (count > 0 && !ids)) return false;
  buttons_.clear();
  int image = 0;
  for (int i = 0; i < count; ++i) {
    Button b;
    b.id = ids[i];
    // Separators use up no cell of the strip: ids 10, 0, 20 get images 0, -1 and 1.
    if (b.id != 0) b.image = image++;
    buttons_.push_back(b);
  }
  Relayout();
  return true;
}

// Must run after a change to the buttons, their size or the height. It makes one rectangle per
// entry in the order of buttons_, so a check against ButtonCount covers rects_ as well.
void ZQToolBarBase::Relayout() {
  rects_.clear();
  // With 22-pixel buttons and no set height the bar is 22 + 2 * 4 = 30 high and the buttons start
  // at row 4. A set height of 20 would give -1, which is raised to 0.
  int h = height_ > 0 ? height_ : button_height_ + 2 * kBarMargin;
  int top = std::max(0, (h - button_height_) / 2);
  int x = kBarMargin;
  for (const Button& b : buttons_) {
    int w = b.id == 0 ? kSeparatorWidth : button_width_;
    rects_.emplace_back(x, top, w, button_height_);
    // Entries touch each other: a button, a separator and a button of the default width start at
    // 4, 27 and 35.
    x += w;
  }
  updateGeometry();
  update();
}

std::uint16_t ZQToolBarBase::ButtonId(int index) const {
  return index >= 0 && index < ButtonCount() ? buttons_[static_cast<std::size_t>(index)].id : 0;
}

QRect ZQToolBarBase::ButtonRect(int index) const {
  return index >= 0 && index < ButtonCount() ? rects_[static_cast<std::size_t>(index)] : QRect();
}

bool ZQToolBarBase::IsButtonEnabled(int index) const {
  return index >= 0 && index < ButtonCount() && buttons_[static_cast<std::size_t>(index)].enabled;
}

// Disabled buttons count as hits, which lets them show tips; callers that need a usable button
// also ask IsButtonEnabled.
int ZQToolBarBase::HitTest(const QPoint& point) const {
  for (int i = 0; i < ButtonCount(); ++i)
    if (buttons_[static_cast<std::size_t>(i)].id != 0 &&
        rects_[static_cast<std::size_t>(i)].contains(point))
      return i;
  return -1;
}

qv::gui::MainFrame* ZQToolBarBase::Frame() const {
  // Null while the bar's top-level window is not a MainFrame; callers then do nothing with the
  // frame.
  return dynamic_cast<qv::gui::MainFrame*>(window());
}

void ZQToolBarBase::UpdateButtons() {
  qv::gui::MainFrame* frame = Frame();
  if (!frame) return;
  bool changed = false;
  for (Button& b : buttons_) {
    if (b.id == 0) continue;
    qv::gui::CommandState state(b.id);
    qv::gui::RouteUpdate(frame->Route(), state);
    changed |= state.enabled() != b.enabled;
    b.enabled = state.enabled();
  }
  // This runs over and over at idle time, so the bar is repainted only when some state really
  // changed.
  if (changed) update();
}

QSize ZQToolBarBase::sizeHint() const {
  int w = kBarMargin * 2;
  for (const QRect& r : rects_) w += r.width();
  return {w, height_ > 0 ? height_ : button_height_ + 2 * kBarMargin};
}

void ZQToolBarBase::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = palette();
  p.fillRect(rect(), pal.color(QPalette::Button));
  for (int i = 0; i < ButtonCount(); ++i) {
    const Button& b = buttons_[static_cast<std::size_t>(i)];
    QRect r = rects_[static_cast<std::size_t>(i)];
    if (b.id == 0) continue;
    // The held button looks pressed only while the cursor is over it, which matches the release
    // rule: letting go elsewhere sends nothing.
    bool down = pressed_ == i && r.contains(mapFromGlobal(QCursor::pos()));
    // The raised (or, held, sunken) button face.
    QColor light = pal.color(QPalette::Light), dark = pal.color(QPalette::Dark);
    if (down) std::swap(light, dark);
    p.fillRect(r, pal.color(QPalette::Button));
    p.setPen(light);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(dark);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    if (strip_.isNull() || b.image < 0) continue;
    // The strip may wrap into rows. A strip 64 wide with 16 x 15 images has 4 columns, so image 5
    // is column 1, row 1, cut at (16, 15). The two max calls prevent a division by zero for an
    // image width of 0 or a strip narrower than one image.
    int columns = std::max(1, strip_.width() / std::max(1, image_width_));
    QRect cell((b.image % columns) * image_width_, (b.image / columns) * image_height_,
               image_width_, image_height_);
    // A button whose cell reaches past the strip keeps a bare face instead of a partial image.
    if (!strip_.rect().contains(cell)) continue;
    QImage image = strip_.copy(cell);
    if (!b.enabled) image = Greyed(image);
    // Centred, then moved one pixel right and down while pressed: a 16 x 15 image in a 23 x 22
    // button sits at offset 3, 3, or 4, 4 when down.
    QPoint at(r.x() + (r.width() - image_width_) / 2 + (down ? 1 : 0),
              r.y() + (r.height() - image_height_) / 2 + (down ? 1 : 0));
    p.drawImage(at, image);
  }
}

// Only remembers the button; the command waits for the release.
void ZQToolBarBase::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  int i = HitTest(event->position().toPoint());
  if (i >= 0 && IsButtonEnabled(i)) {
    pressed_ = i;
    update();
  }
}

void ZQToolBarBase::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || pressed_ < 0) return;
  int i = pressed_;
  // Cleared before the command goes out, so a handler that opens a dialog or repaints the bar does
  // not find the button still held.
  pressed_ = -1;
  update();
  // The button must be the one that was pressed and must still be enabled, as UpdateButtons may
  // have changed it in between.
  if (HitTest(event->position().toPoint()) == i && IsButtonEnabled(i))
    if (qv::gui::MainFrame* frame = Frame()) frame->SendCommand(ButtonId(i));
}

bool ZQToolBarBase::PromptMove(const QPoint& point) {
  if (pressed_ >= 0 || !prompts_enabled_) return false;
  int i = HitTest(point);
  // Over a gap, a separator or a disabled button the previous message stays, yet the move still
  // counts as handled.
  if (i >= 0 && IsButtonEnabled(i))
    if (qv::gui::MainFrame* frame = Frame())
      frame->SetMessageText(qv::gui::CommandPrompt(ButtonId(i)).value_or(""));
  return true;
}

void ZQToolBarBase::mouseMoveEvent(QMouseEvent* event) {
  // PromptMove declines while a button is held; the repaint then lets the face rise and sink as
  // the cursor leaves and returns.
  if (!PromptMove(event->position().toPoint())) update();
}

void ZQToolBarBase::leaveEvent(QEvent*) {
  if (prompts_enabled_)
    if (qv::gui::MainFrame* frame = Frame())
      frame->SetMessageText(qv::gui::LoadStringResource(57345).value_or(""));
}

// ---- tip window ----

ZQToolTipWnd::ZQToolTipWnd(ZQTipToolBar* owner)
    : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      owner_(owner) {
  // Taking the activation would defeat the tip itself, because IdleUpdate hides it when the main
  // window is not active.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(255, 255, 128));
  setPalette(pal);
  // 9 points, normal weight, the face of string 17153; the user's tool font
  // takes its place.
  QFont font(Q(qv::gui::LoadStringResource(17153).value_or(qv::gui::kPinnedFontFamily)));
  // Points to pixels: at 96 dpi, 9 * 96 / 72 = 12. The lower limit is there because Qt rejects a
  // pixel size of 0.
  font.setPixelSize(std::max(1, logicalDpiY() * 9 / 72));
  font.setWeight(QFont::Normal);
  setFont(font);
}

ZQToolTipWnd::~ZQToolTipWnd() = default;

void ZQToolTipWnd::SetTipFont(const QFont& font) {
  setFont(font);
  update();
}

void ZQToolTipWnd::Show(int tool_id, const std::string& text, int screen_x) {
  // The timer fires again after small moves within one button; returning here keeps the visible
  // tip from jumping to the new cursor position.
  if (isVisible() && current_ == tool_id && tool_id != 0) return;
  current_ = tool_id;
  text_ = text;
  QFontMetrics fm(font());
  QRect screen = owner_->screen() ? owner_->screen()->geometry() : QRect(0, 0, 640, 480);
  QRect bar(owner_->mapToGlobal(QPoint(0, 0)), owner_->size());
  // QRect::bottom() is the last row inside the bar, so 1 is added to pass the first row below it:
  // a bar at 100 with height 30 gives 100 and 130.
  ZQTipRect place = ZQPlaceTip(fm.horizontalAdvance(Q(text)), fm.height(), margin, screen_x,
                               screen.width(), screen.height(), bar.top(), bar.bottom() + 1);
  setGeometry(place.x, place.y, place.width, place.height);
  show();
  update();
}

void ZQToolTipWnd::Hide() {
  if (isVisible()) hide();
  current_ = 0;
}

void ZQToolTipWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(Qt::black);
  // A one-pixel outline reaches one pixel beyond the rectangle's size, so without the adjustment
  // the right and bottom edges would fall outside the window.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  p.setFont(font());
  p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, Q(text_));
}

// ---- toolbar with tips ----

ZQTipToolBar::ZQTipToolBar(QWidget* parent) : ZQToolBarBase(parent) {
  // With prompts off, the base handlers leave the frame's message line alone on moves and on
  // leaving.
  EnablePrompts(false);
  hover_.setSingleShot(true);
  QObject::connect(&hover_, &QTimer::timeout, [this] { OnHoverTimer(); });
}

// The tip is also a child widget; deleting it takes it off the child list, so QWidget's destructor
// does not delete it again.
ZQTipToolBar::~ZQTipToolBar() { delete tip_; }

bool ZQTipToolBar::Create() {
  // A second call keeps the window with its font and margin and just turns tips on again.
  if (!tip_) tip_ = new ZQToolTipWnd(this);
  tips_enabled_ = true;
  return true;
}

// Does nothing before Create, since the margin lives in the tip window.
void ZQTipToolBar::SetTipMargin(int pixels) {
  if (tip_) tip_->margin = pixels;
}

int ZQTipToolBar::GetTipMargin() const { return tip_ ? tip_->margin : 0; }

int ZQTipToolBar::SetTipFont(const QFont& font) {
  if (!tip_) return 0;
  tip_->SetTipFont(font);
  return 1;
}

// Leaves *text alone on failure. An override can supply other text, and a false result keeps
// OnHoverTimer from showing a tip.
bool ZQTipToolBar::GetTipText(std::uint16_t id, std::string* text) {
  std::optional<std::string> s = qv::gui::LoadStringResource(id);
  if (!s) return false;
  *text = *s;
  return true;
}

void ZQTipToolBar::HideTip() {
  if (tip_) tip_->Hide();
}

bool ZQTipToolBar::MainWindowActive() const {
  QWidget* main = window();
  return main && main->isEnabled() && main->isActiveWindow() && !main->isMinimized();
}

void ZQTipToolBar::mouseMoveEvent(QMouseEvent* event) {
  ZQToolBarBase::mouseMoveEvent(event);
  QPoint point = event->position().toPoint();
  int i = HitTest(point);
  if (i < 0) {
    HideTip();
    return;
  }
  int id = ButtonId(i);
  // current_tool_ is the tool of the last armed move, so moving within one button leaves its tip
  // up.
  if (id != current_tool_) HideTip();
  if (tips_enabled_) {
    armed_ = point;
    armed_screen_x_ = mapToGlobal(point).x();
    current_tool_ = id;
    // Starting a running QTimer restarts it, so the cursor has to rest for the whole delay.
    hover_.start(hover_delay_);
  }
}

void ZQTipToolBar::OnHoverTimer() {
  hover_.stop();
  if (!tip_ || !MainWindowActive() || left_down_) return;
  // The timer keeps running when the cursor leaves the buttons, so the position decides. A
  // difference of one pixel drops this attempt, and the next move over a button arms it again.
  if (mapFromGlobal(QCursor::pos()) != armed_) return;
  std::string text;
  if (GetTipText(static_cast<std::uint16_t>(current_tool_), &text))
    tip_->Show(current_tool_, text, armed_screen_x_);
}

void ZQTipToolBar::mousePressEvent(QMouseEvent* event) {
  ZQToolBarBase::mousePressEvent(event);
  // Set for a press anywhere on the bar, while pressed_ needs an enabled button; tips stay away in
  // both cases.
  if (event->button() == Qt::LeftButton) left_down_ = true;
  HideTip();
}

void ZQTipToolBar::mouseReleaseEvent(QMouseEvent* event) {
  ZQToolBarBase::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton) left_down_ = false;
  HideTip();
}

void ZQTipToolBar::IdleUpdate() {
  bool inside = rect().contains(mapFromGlobal(QCursor::pos()));
  // Once the cursor is outside, the bar gets no more plain moves that could hide the tip, so the
  // idle pass does it.
  if ((inside && !MainWindowActive()) || !inside) HideTip();
  UpdateButtons();
}

// ---- status bar ----

ZQStatusBar::ZQStatusBar(QWidget* parent) : QStatusBar(parent) { setSizeGripEnabled(false); }

ZQStatusBar::~ZQStatusBar() = default;

bool ZQStatusBar::SetIndicators(const std::uint16_t* ids, int count) {
  if (count <= 0 || !ids) return false;
  // Built aside and moved in at the end. A missing string still yields a pane, with empty text and
  // width 0, and only turns the result to false.
  std::vector<Pane> panes;
  QFontMetrics fm(font());
  bool ok = true;
  for (int i = 0; i < count; ++i) {
    Pane pane;
    pane.id = ids[i];
    if (pane.id != 0) {
      std::optional<std::string> text = qv::gui::LoadStringResource(pane.id);
      if (!text) ok = false;
      pane.text = text.value_or("");
      // SetPaneText never changes this width, so the resource string decides how much room later
      // texts get.
      pane.width = fm.horizontalAdvance(Q(pane.text));
    }
    panes.push_back(pane);
  }
  // A first pane with a non-zero id keeps its text width and its border.
  if (panes[0].id == 0) panes[0].style = SBPS_NOBORDERS | SBPS_STRETCH;
  panes_ = std::move(panes);
  // The coloured pane is held by index, which has no meaning for the new list.
  colored_ = -1;
  update();
  return ok;
}

int ZQStatusBar::CommandToIndex(std::uint16_t id) const {
  // With duplicate ids the first pane wins.
  for (int i = 0; i < PaneCount(); ++i)
    if (panes_[static_cast<std::size_t>(i)].id == id) return i;
  return -1;
}

std::uint16_t ZQStatusBar::PaneId(int index) const {
  return index >= 0 && index < PaneCount() ? panes_[static_cast<std::size_t>(index)].id : 0;
}

unsigned ZQStatusBar::PaneStyle(int index) const {
  return index >= 0 && index < PaneCount() ? panes_[static_cast<std::size_t>(index)].style : 0;
}

void ZQStatusBar::SetPaneStyle(int index, unsigned style) {
  if (index < 0 || index >= PaneCount()) return;
  panes_[static_cast<std::size_t>(index)].style = style;
  update();
}

std::string ZQStatusBar::PaneText(int index) const {
  // The pane's plain text stays stored underneath and shows again when an out-of-range index ends
  // the colouring.
  if (index == colored_) return colored_text_;
  return index >= 0 && index < PaneCount() ? panes_[static_cast<std::size_t>(index)].text : "";
}

QSize ZQStatusBar::sizeHint() const {
  QFontMetrics fm(font());
  int w = kPaneGap;
  for (const Pane& pane : panes_) w += pane.width + 2 * kPanePadding + kPaneGap;
  return {w, fm.height() + 2 * kBorder + 6};
}

QRect ZQStatusBar::PaneRect(int index) const {
  if (index < 0 || index >= PaneCount()) return {};
  // Fixed panes from the right edge leftwards; the stretching pane takes
  // what is left.
  const int top = 2, h = height() - 3;
  // Example: a bar 300 wide with a stretching pane and fixed panes of text width 40 and 30. fixed
  // is 2 + 50 + 40 = 92, the stretching pane gets 300 - 92 - 2 = 206, and the panes start at 2,
  // 210 and 260. The last one ends at 298, which leaves the gap of 2.
  int fixed = kPaneGap;
  for (const Pane& pane : panes_)
    if (!(pane.style & SBPS_STRETCH)) fixed += pane.width + 2 * kPanePadding + kPaneGap;
  int x = kPaneGap;
  for (int i = 0; i < PaneCount(); ++i) {
    const Pane& pane = panes_[static_cast<std::size_t>(i)];
    int w = pane.style & SBPS_STRETCH ? std::max(0, width() - fixed - kPaneGap)
                                      : pane.width + 2 * kPanePadding;
    if (i == index) return {x, top, w, h};
    x += w + kPaneGap;
  }
  return {};
}

QRect ZQStatusBar::InnerRect(int index) const {
  return PaneRect(index).adjusted(2 * kBorder, kBorder, -2 * kBorder, -kBorder);
}

bool ZQStatusBar::SetPaneText(int index, const std::string& text, bool update_now) {
  if (index < 0 || index >= PaneCount()) return false;
  if (index == colored_) colored_ = -1;
  Pane& pane = panes_[static_cast<std::size_t>(index)];
  pane.text = text;
  // repaint draws before it returns, so the text appears even during work that does not run the
  // event loop; update waits for that loop.
  if (update_now)
    repaint(PaneRect(index));
  else
    update(PaneRect(index));
  return true;
}

void ZQStatusBar::RepaintPane(int index, bool redraw) {
  if (redraw && index >= 0) repaint(PaneRect(index));
}

int ZQStatusBar::SetPaneTextColored(int index, const std::string& text, QColor colour,
                                    bool redraw) {
  if (index < 0 || index >= PaneCount()) {
    // Colouring is switched off before the old pane is repainted, or the repaint would draw the
    // colour again.
    int old = colored_;
    colored_ = -1;
    if (old >= 0) RepaintPane(old, redraw);
    return 1;
  }
  colored_ = index;
  colored_text_ = text;
  colour_ = colour;
  RepaintPane(index, redraw);
  return 1;
}

void ZQStatusBar::DrawPaneBorder(QPainter& p, int index) {
  unsigned style = PaneStyle(index);
  if (style & SBPS_NOBORDERS) return;
  QRect r = PaneRect(index);
  QColor shadow = palette().color(QPalette::Dark), light = palette().color(QPalette::Light);
  // Dark at the top and left looks sunken; exchanging the colours makes the pane look raised.
  if (style & SBPS_POPOUT) std::swap(shadow, light);
  p.setPen(shadow);
  p.drawLine(r.topLeft(), r.topRight());
  p.drawLine(r.topLeft(), r.bottomLeft());
  p.setPen(light);
  p.drawLine(r.bottomLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomRight());
}

void ZQStatusBar::PaintPanes(QPainter& p, int skip) {
  p.fillRect(rect(), palette().color(QPalette::Button));
  p.setFont(font());
  for (int i = 0; i < PaneCount(); ++i) {
    // The panes left out keep the plain background filled above, and the caller draws them
    // afterwards.
    if (i == skip || i == colored_) continue;
    DrawPaneBorder(p, i);
    const Pane& pane = panes_[static_cast<std::size_t>(i)];
    p.setPen(palette().color(pane.style & SBPS_DISABLED ? QPalette::Mid : QPalette::ButtonText));
    // InnerRect has already taken 2 pixels off the left, so 2 more place the text kPanePadding
    // from the pane's edge.
    p.drawText(InnerRect(i).adjusted(kPanePadding - 2 * kBorder, 0, 0, 0),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, Q(pane.text));
  }
}

void ZQStatusBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintPanes(p, -1);
  PaintColored(p, -1);
}

void ZQStatusBar::PaintColored(QPainter& p, int skip) {
  if (colored_ < 0 || colored_ == skip) return;
  // Drops the clip set below. ZQProgressBar goes on with the same painter, and the border of its
  // gauge pane would otherwise be clipped away.
  p.save();
  DrawPaneBorder(p, colored_);
  if (PaneStyle(colored_) & SBPS_DISABLED) {
    p.restore();
    return;
  }
  QRect r = InnerRect(colored_);
  p.fillRect(r, colour_);
  p.setPen(palette().color(QPalette::ButtonText));
  p.setClipRect(r);
  // From the left-bottom corner, on the text's baseline less its descent.
  QFontMetrics fm(font());
  p.drawText(QPoint(r.left(), r.bottom() - fm.descent()), Q(colored_text_));
  p.restore();
}

// ---- progress bar ----

ZQProgressBar::ZQProgressBar(QWidget* parent) : ZQStatusBar(parent) {}

int ZQProgressBar::SetProgress(int index, const std::string& label, QColor remaining, QColor done,
                               std::uint16_t count, bool redraw) {
  // Read first, because the call below can end the gauge and its old pane must then be repainted
  // as an ordinary one.
  int old = state_.Pane();
  if (!state_.SetProgress(index, PaneCount(), count)) {
    if (old >= 0) RepaintPane(old, redraw);
    return 1;
  }
  label_ = label;
  remaining_ = remaining;
  done_ = done;
  // The label's width and the count both feed the cached layout.
  layout_valid_ = false;
  RepaintPane(index, redraw);
  return 1;
}

// The state's methods report whether they changed anything, so a step without effect costs no
// painting.
void ZQProgressBar::Changed(bool changed, bool redraw) {
  if (!changed || state_.Pane() < 0 || !redraw) return;
  update(PaneRect(state_.Pane()));
  // Drawn at once, so the gauge advances inside a loop that does not return to the event loop.
  repaint(PaneRect(state_.Pane()));
}

void ZQProgressBar::StepIt(bool redraw) { Changed(state_.StepIt(), redraw); }
void ZQProgressBar::StepBack(bool redraw) { Changed(state_.StepBack(), redraw); }
void ZQProgressBar::Complete(bool redraw) { Changed(state_.Complete(), redraw); }
void ZQProgressBar::SetPos(int n, bool redraw) { Changed(state_.SetPos(n), redraw); }

void ZQProgressBar::resizeEvent(QResizeEvent* event) {
  // The gauge may sit in the stretching pane, whose width follows the bar.
  layout_valid_ = false;
  ZQStatusBar::resizeEvent(event);
}

ZQProgressLayout ZQProgressBar::Layout() {
  // Without a gauge the last layout is returned as it is.
  if (!layout_valid_ && state_.Pane() >= 0) {
    layout_ = ZQLayoutProgress(InnerRect(state_.Pane()).width(),
                               QFontMetrics(font()).horizontalAdvance(Q(label_)), state_.Count());
    layout_valid_ = true;
  }
  return layout_;
}

void ZQProgressBar::paintEvent(QPaintEvent* event) {
  const int pane = state_.Pane();
  if (pane < 0) {
    ZQStatusBar::paintEvent(event);
    return;
  }
  QPainter p(this);
  // Left out of both passes, so the gauge wins when its pane is also the coloured one.
  PaintPanes(p, pane);
  PaintColored(p, pane);
  DrawPaneBorder(p, pane);
  if (PaneStyle(pane) & SBPS_DISABLED) return;
  QRect r = InnerRect(pane);
  ZQProgressLayout layout = Layout();
  p.setClipRect(r);
  // Copied before r shrinks: the label's ground fills the whole inner height, while the segments
  // stay one row clear at top and bottom.
  QRect label = r;
  label.setWidth(layout.label_width);
  p.fillRect(label, remaining_);
  p.setPen(palette().color(QPalette::ButtonText));
  QFontMetrics fm(font());
  p.drawText(QPoint(label.left(), label.bottom() - fm.descent()), Q(label_));
  r.adjust(0, 1, 0, -1);
  for (const ZQProgressSpan& span :
       ZQProgressSpans(r.left(), layout, state_.Count(), state_.Done()))
    p.fillRect(QRect(span.left, r.top(), span.width, r.height()), span.done ? done_ : remaining_);
}
