/*
 * Shows one page of the cue card tables in a small window and moves between pages on clicks. Open
 * builds the window, its three buttons and the page's controls; the controls stay hidden until the
 * window's paint places them one below the other. A click comes back to OnCommand with the
 * control's text id. A link does not change the page itself: it leaves a target in next_, which
 * OnCommand pushes on the history before ShowPage rebuilds the controls. The page shown is the
 * history's current entry, so the history has to move first. g_window holds the one open window.
 */
#include "console/cue_card_window.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "platform/gui/device_context.h"
#include "platform/gui/dialog_font.h"
#include "platform/gui/frame_window.h"
#include "platform/gui/resource_module.h"

namespace {

using qv::console::CueCardKind;
using qv::gui::PixelRect;

// The face colour is also the window's palette colour, so the controls' filled rectangles blend
// into the page.
const QColor kFace(192, 192, 192);
const QColor kFrame(0, 0, 0);
const QColor kShadow(128, 128, 128);
const QColor kHighlight(255, 255, 255);

// These ids share OnCommand's number space with the items' text ids, which start at 23300, so the
// two cannot collide.
constexpr int kClose = 2, kBack = 6, kContents = 7;

ZQCueCardWindow* g_window = nullptr;

// A string that cannot be loaded becomes an empty text, so a page still opens without it.
QString Text(std::uint32_t id) {
  return QString::fromStdString(
      qv::gui::LoadStringResource(static_cast<std::uint16_t>(id)).value_or(""));
}

// The conversions pass width and height, not QRect's right and bottom, which are inclusive and
// would be one less than x + width and y + height.
QRect R(const PixelRect& r) { return QRect(r.x, r.y, r.width, r.height); }
PixelRect P(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

}  // namespace

// ---- the controls ----

ZQCueCardControl::ZQCueCardControl(const qv::console::CueCardItem& item, ZQCueCardWindow* window)
    : QAbstractButton(window), window_(window), item_(item) {
  setText(Text(item.text));
  // Hidden explicitly, so that showing the window does not show the control: the window's paint
  // takes a hidden control as one that is not placed yet.
  hide();
  connect(this, &QAbstractButton::clicked, window,
          [this] { window_->OnCommand(static_cast<int>(item_.text)); });
}

// The text is measured with word wrap in the width left after the 25-pixel column that holds the
// bullet or button. The height of 10000 leaves room for long texts, and the width is kept at 1 or
// more. The returned rectangle is where the next item starts from.
PixelRect ZQCueCardControl::Layout(const PixelRect& running) {
  QFontMetrics m(window_->normal_font());
  int width = std::max(1, running.width - 25);
  int measured = m.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, text()).height();
  PixelRect r = qv::console::CueCardItemRect(running, measured, IsButton(), m.height());
  setGeometry(R(r));
  show();
  return r;
}

void ZQCueCardControl::DrawLabel(QPainter& p) {
  p.setFont(window_->normal_font());
  p.setPen(Qt::black);
  p.drawText(QRect(25, 0, width() - 25, height()), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
             text());
}

void ZQCueCardControl::DrawFace(QPainter& p) {
  // The small square button with rounded corners.
  QRect outer(5, 1, 14, 14);
  p.setPen(kFrame);
  p.setBrush(kFace);
  p.drawRect(outer.adjusted(0, 0, -1, -1));
  for (QPoint c :
       {outer.topLeft(), QPoint(outer.right() - 1, outer.top()),
        QPoint(outer.left(), outer.bottom() - 1), QPoint(outer.right() - 1, outer.bottom() - 1)})
    p.fillRect(QRect(c, QSize(1, 1)), kFace);
  QRect inner = outer.adjusted(1, 1, -2, -2);
  // Pressed, the lower and right edges take the face colour and the shadow moves to the upper and
  // left ones. The upper and left lines are drawn last, so they own the two corner pixels both
  // pairs share.
  bool pressed = isDown();
  p.setPen(pressed ? kFace : kShadow);
  p.drawLine(inner.bottomLeft(), inner.bottomRight());
  p.drawLine(inner.topRight(), inner.bottomRight());
  p.setPen(pressed ? kShadow : kHighlight);
  p.drawLine(inner.topLeft(), inner.topRight());
  p.drawLine(inner.topLeft(), inner.bottomLeft());
  // The mark's corner is at 5 + 1 + 1 = 7 across and 1 + 1 + 1 = 3 down; pressed, it moves to 8
  // and 4 so that it follows the face.
  inner.adjust(1, 1, -1, -1);
  if (pressed) inner.translate(1, 1);
  DrawGlyph(p, inner);
}

void ZQCueCardControl::DrawGlyph(QPainter& p, const QRect& inner) {
  if (item_.bitmap == 0) return;
  qv::gui::DeviceContext dc(p);
  dc.DrawBitmap(qv::gui::ResourceName(item_.bitmap), inner.left(), inner.top());
}

void ZQCueCardControl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kFace);
  DrawFace(p);
  DrawLabel(p);
}

// Replaces the whole paint of the base class, so a text gets no button face; its bullet stands in
// the same left column, and a heading has none.
void ZQCueCardText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kFace);
  DrawLabel(p);
  if (GetBitmapId() != 0) {
    qv::gui::DeviceContext dc(p);
    dc.DrawBitmap(qv::gui::ResourceName(GetBitmapId()), 5, 1);
  }
}

// An unknown target leaves the window's next page null, and OnCommand then stays on the page.
void ZQCueCardLinkButton::Click() {
  if (const qv::console::CueCardPage* to = qv::console::FindCueCardPage(item().target))
    window_->SetNextPage(to);
}

void ZQCueCardCommandButton::Click() {
  if (item().command == 0) return;
  qv::gui::Application* app = qv::gui::Application::Current();
  qv::gui::MainFrame* frame = app ? app->main_frame() : nullptr;
  if (frame == nullptr) return;
  // Copied by value, so the posted call does not need this control, which a page change may delete
  // first. With the frame as context, Qt drops the call if the frame is destroyed before it runs.
  std::uint16_t command = item().command;
  // Posted, as a menu command is: the cue card stays open.
  QTimer::singleShot(0, frame, [frame, command] { frame->SendCommand(command); });
}

// ---- the window ----

ZQCueCardWindow* ZQCueCardWindow::Current() { return g_window; }

ZQCueCardWindow* ZQCueCardWindow::Open(std::uint32_t page_id, const std::optional<PixelRect>& saved,
                                       QWidget* owner) {
  // Looked up before anything else, so an unknown page leaves a window that is already open
  // untouched.
  const qv::console::CueCardPage* page = qv::console::FindCueCardPage(page_id);
  if (page == nullptr) return nullptr;
  std::optional<PixelRect> at;
  if (g_window != nullptr) {
    // Restored first, so that a minimized window gives its normal place. The place is copied
    // before the delete, whose destructor also clears g_window.
    g_window->showNormal();
    at = P(g_window->geometry());
    delete g_window;
  } else if (saved) {
    at = saved;
  }
  auto* w = new ZQCueCardWindow(page, owner);
  QScreen* screen = QGuiApplication::primaryScreen();
  PixelRect area = screen ? P(screen->geometry()) : PixelRect{0, 0, 640, 480};
  PixelRect size = qv::console::CueCardSize(w->char_height_, w->char_width_);
  PixelRect place = at ? *at : qv::console::CueCardDefaultPlace(area, size);
  int dpi_x = screen ? static_cast<int>(screen->logicalDotsPerInchX()) : 96;
  int dpi_y = screen ? static_cast<int>(screen->logicalDotsPerInchY()) : 96;
  // Only the corner of the old or saved place counts; the size is computed anew from the font and
  // the resolution.
  PixelRect r = qv::console::CueCardPlace(place, size, dpi_x, dpi_y, area);
  w->setGeometry(R(r));
  w->setFixedSize(r.width, r.height);
  auto buttons = qv::console::CueCardButtons(r.width, dpi_y);
  w->close_ = new QPushButton(QObject::tr("&Close"), w);
  w->contents_ = new QPushButton(QObject::tr("Con&tents"), w);
  w->back_ = new QPushButton(QObject::tr("&Back"), w);
  // The ids must stay in the order in which CueCardButtons returns its rectangles: Close,
  // Contents, Back.
  int ids[3] = {kClose, kContents, kBack};
  QPushButton* row[3] = {w->close_, w->contents_, w->back_};
  for (int i = 0; i < 3; ++i) {
    row[i]->setGeometry(R(buttons[static_cast<std::size_t>(i)]));
    int id = ids[i];
    QObject::connect(row[i], &QPushButton::clicked, w, [w, id] { w->OnCommand(id); });
  }
  // Needs the geometry set above, because the controls take their first width from the window.
  w->CreateControls();
  w->EnableButtons();
  w->show();
  g_window = w;
  return w;
}

ZQCueCardWindow::ZQCueCardWindow(const qv::console::CueCardPage* page, QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                         Qt::WindowCloseButtonHint) {
  // Closing destroys the window, and the destructor resets g_window, so Current() does not return
  // a dead pointer.
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setWindowTitle(Text(qv::console::kCueCardTitle));
  normal_ = qv::gui::DialogFont(8);
  bold_ = normal_;
  bold_.setWeight(QFont::DemiBold);
  QFontMetrics m(normal_);
  // Open computes the window's size from these two, so they must be set here, before it asks.
  char_height_ = m.height();
  char_width_ = m.averageCharWidth();
  // The Basics page lies below the requested one, so Back and Contents work from the start, unless
  // Basics itself was requested.
  history_.Start(page, qv::console::FindCueCardPage(qv::console::kCueBasics));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kFace);
  setPalette(pal);
  setAutoFillBackground(true);
}

ZQCueCardWindow::~ZQCueCardWindow() {
  if (g_window == this) g_window = nullptr;
}

int ZQCueCardWindow::scale_y(int v) const {
  QScreen* screen = QGuiApplication::primaryScreen();
  return qv::console::CueScale(v, screen ? static_cast<int>(screen->logicalDotsPerInchY()) : 96);
}

QPushButton* ZQCueCardWindow::button(int id) const {
  return id == kClose ? close_ : id == kContents ? contents_ : id == kBack ? back_ : nullptr;
}

ZQCueCardControl* ZQCueCardWindow::control(std::uint32_t text_id) const {
  for (ZQCueCardControl* c : controls_)
    if (c->item().text == text_id) return c;
  return nullptr;
}

void ZQCueCardWindow::CreateControls() {
  // The edition is read here, so a change of edition shows when a page is next built. The controls
  // keep references to the table entries, not copies.
  for (const qv::console::CueCardItem* item : qv::console::CueCardItems(*page())) {
    ZQCueCardControl* c = nullptr;
    switch (item->kind) {
      case CueCardKind::kText:
        c = new ZQCueCardText(*item, this);
        break;
      case CueCardKind::kLink:
        c = new ZQCueCardLinkButton(*item, this);
        break;
      case CueCardKind::kCommand:
        c = new ZQCueCardCommandButton(*item, this);
        break;
    }
    c->setFocusPolicy(c->IsButton() ? Qt::TabFocus : Qt::NoFocus);
    c->setGeometry(0, 0, width() - 1, 20);
    controls_.push_back(c);
  }
}

void ZQCueCardWindow::EnableButtons() {
  for (QPushButton* b : {contents_, back_})
    if (b) b->setEnabled(history_.can_go_back());
}

// Call it after the history has moved. It deletes the old controls, so a control pointer obtained
// earlier is dead afterwards.
void ZQCueCardWindow::ShowPage(const qv::console::CueCardPage* page) {
  for (ZQCueCardControl* c : controls_) delete c;
  controls_.clear();
  (void)page;  // the history's current entry is the page shown
  CreateControls();
  EnableButtons();
  // Covers the whole area below the button row, as paintEvent requires before it redraws the
  // frame; that paint also places the new controls.
  update(QRect(0, scale_y(20), width(), height() - scale_y(20)));
}

void ZQCueCardWindow::OnCommand(int id) {
  if (id == kClose) {
    close();
    return;
  }
  if (id == kBack) {
    ShowPage(history_.Back());
    return;
  }
  if (id == kContents) {
    ShowPage(history_.Contents());
    return;
  }
  ZQCueCardControl* c = control(static_cast<std::uint32_t>(id));
  if (c == nullptr) return;
  // Cleared so that an earlier link cannot act again: after a link to A and then Back, a click on
  // a plain text would otherwise open A once more.
  next_ = nullptr;
  c->Click();
  // A link to the page already shown adds no history entry. The control must not be used after
  // ShowPage, which deletes it.
  if (next_ != nullptr && next_ != page()) {
    history_.Push(next_);
    ShowPage(next_);
  }
}

void ZQCueCardWindow::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  int row = scale_y(20);
  QRect area(0, row, width(), height() - row);
  p.fillRect(area, kFace);
  if (event->rect().contains(area)) {
    // The frame has no black line at the top, where the button row ends; the highlight starts in
    // that first row.
    p.setPen(kFrame);
    p.drawLine(area.left(), area.top(), area.left(), area.bottom());
    p.drawLine(area.left(), area.bottom(), area.right(), area.bottom());
    p.drawLine(area.right(), area.top(), area.right(), area.bottom());
    p.setPen(kShadow);
    p.drawLine(area.left() + 1, area.bottom() - 1, area.right() - 1, area.bottom() - 1);
    p.drawLine(area.right() - 1, area.top(), area.right() - 1, area.bottom() - 1);
    p.setPen(kHighlight);
    p.drawLine(area.left() + 1, area.top(), area.left() + 1, area.bottom() - 2);
    p.drawLine(area.left() + 1, area.top(), area.right() - 2, area.top());
  }
  // Turns the scaled row back into a resolution: a row of 25 gives 25 * 96 / 20 = 120.
  PixelRect title = qv::console::CueCardTitleRect(width(), char_height_, char_width_,
                                                  row == 20 ? 96 : row * 96 / 20);
  p.setFont(bold_);
  p.setPen(Qt::black);
  p.drawText(R(title), Qt::AlignBottom | Qt::AlignLeft | Qt::TextSingleLine, Text(page()->title));
  // The items in one column below the title, each placed when first painted.
  PixelRect running = title;
  // Goes in page order, since each new control is placed from the rectangle of the one before it.
  for (ZQCueCardControl* c : controls_) {
    if (c->isVisible())
      running = P(c->geometry());
    else
      running = c->Layout(running);
  }
}
