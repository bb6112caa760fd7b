/*
 * A view that stacks several pages in one place and draws a strip of tabs to switch between them.
 * AddTab creates the pages, the initial update builds the fonts and shows the first page, and from
 * then on clicks and Alt keys reach SetActiveTab, which swaps the visible page and repaints.
 * PageRect and TabRect derive the geometry from the margin, strip thickness and side, so layout,
 * hit testing and drawing agree. CreateTabFonts sets the thickness, so it has to run before pages
 * are laid out. The pane variant switches pages without telling the frame.
 */
#include "guifw/tab_view.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <cctype>
#include <cstdlib>

#include "guifw/app_profile.h"
#include "platform/gui/device_context.h"
#include "platform/gui/resource_module.h"

namespace {

// Index of the first '&' that is not the label's last character; npos when
// there is none.
std::size_t MnemonicAmpersand(const std::string& label) {
  // Stopping one short of the end means label[i + 1] always exists, which AddTab relies on when it
  // reads the letter after the '&'.
  for (std::size_t i = 0; i + 1 < label.size(); ++i) {
    if (label[i] == '&') return i;
  }
  return std::string::npos;
}

// Lines of the strip drawn in strip coordinates: u along the strip, v
// across it (v = m the outer edge); `map` turns them into the view's.
struct StripPen {
  QPainter& p;
  int side;
  int width;
  // Sides 1 and 2 swap the axes; 3 and 4 also mirror v from the right edge. In a view 400 wide, v
  // = 4 becomes x = 4 on side 1 and x = 396 on side 3.
  QPoint Map(int u, int v) const {
    switch (side) {
      case 1:
      case 2:
        return {v, u};
      case 3:
      case 4:
        return {width - v, u};
      default:
        return {u, v};
    }
  }
  void Line(int u0, int v0, int u1, int v1) const { p.drawLine(Map(u0, v0), Map(u1, v1)); }
};

}  // namespace

// Focus comes by click and not by the Tab key; focusInEvent then hands it on to the current page.
CTabView::CTabView() { setFocusPolicy(Qt::ClickFocus); }

CTabView::~CTabView() = default;

// The item stays owned by the view. It is held through a unique_ptr, so adding more tabs does not
// move it.
const CTabItem* CTabView::GetTab(int index) const {
  if (index < 0 || index >= count_) return nullptr;
  return tabs_[static_cast<std::size_t>(index)].get();
}

qv::gui::View* CTabView::AddTab(const ZQViewClass& page_class, qv::gui::Document* document,
                                const char* label, int with_border, int visible, int length) {
  if (!label) return nullptr;
  // Before the initial update the current index counts the pages made so
  // far; after it, it stays the current tab's and the page count gives the
  // next id.
  if (!initialised_) ++current_;
  const int slot = PageSlot();
  qv::gui::View* page = CreatePage(page_class, document, this, with_border, visible);
  if (!page) {
    // Undoes the increment above, so a failed page leaves no gap in the numbering.
    if (!initialised_) --current_;
    return nullptr;
  }
  auto item = std::make_unique<CTabItem>();
  item->length = length;
  item->label = label;
  item->page = page;
  item->id = ZQ_TAB_FIRST_PAGE_ID + slot;
  item->bordered = with_border != 0;
  const std::size_t amp = MnemonicAmpersand(item->label);
  if (amp != std::string::npos) {
    item->mnemonic =
        static_cast<char>(std::toupper(static_cast<unsigned char>(item->label[amp + 1])));
    // Labels on a side strip are drawn without mnemonic handling, so an '&' left in would show up
    // as a character. The letter itself stays in item->mnemonic and keeps working as a key.
    if (side_ >= 1 && side_ <= 4) item->label.erase(amp, 1);
  }
  tabs_.push_back(std::move(item));
  ++count_;
  return page;
}

qv::gui::View* CTabView::CreatePage(const ZQViewClass& page_class, qv::gui::Document* document,
                                    QWidget* parent, int /*with_border*/, int visible) {
  if (!page_class.create) return nullptr;
  qv::gui::View* page = page_class.create();
  if (!page) return nullptr;
  // The parent takes ownership of the page, and the tab item only points to it. Reparenting hides
  // a widget in Qt, so the visibility is set after this.
  page->setParent(parent);
  page->setObjectName(QString::number(ZQ_TAB_FIRST_PAGE_ID + PageSlot()));
  if (document) page->AttachDocument(document);
  page->setGeometry(PageRect());
  page->setVisible(visible != 0);
  return page;
}

void CTabView::OnTabChanging(qv::gui::View* old_page, qv::gui::View* new_page) {
  OnPageChanging(old_page, new_page);
}

void CTabView::ActivateInFrame(qv::gui::View* view) {
  if (!view) return;
  if (ZQViewFrame* frame = ZQ_FindParentFrame(this)) frame->SetActiveView(view, true);
}

void CTabView::RepaintIfVisible() {
  if (isVisible()) update();
}

// Choosing the current tab again skips the swap but still makes its page the frame's active view.
// An index out of range is ignored. The enabled flag is not tested here: the mouse and key paths
// check it before they call.
void CTabView::SetActiveTab(int index) {
  if (index < 0 || index >= count_) return;
  qv::gui::View* next = tabs_[static_cast<std::size_t>(index)]->page;
  if (next != page_) {
    // Runs while page_ is still the old page, which is null if no page has been shown yet.
    OnTabChanging(page_, next);
    next->show();
    if (page_) page_->hide();
    page_ = next;
    current_ = index;
    update();
  }
  ActivateInFrame(page_);
}

void CTabView::EnableTab(int index, int enabled) {
  if (index < 0 || index >= count_) return;
  CTabItem& tab = *tabs_[static_cast<std::size_t>(index)];
  // The current page's tab keeps its state, so it cannot be disabled while its page is showing.
  if (tab.page == page_) return;
  if ((tab.enabled != 0) == (enabled != 0)) return;
  tab.enabled = enabled != 0 ? 1 : 0;
  RepaintIfVisible();
}

void CTabView::SetRaisedLook(int raised) {
  if (raised == raised_) return;
  raised_ = raised;
  RepaintIfVisible();
}

void CTabView::SetMargin(int margin) {
  if (margin == margin_) return;
  margin_ = margin;
  LayoutPages();
  RepaintIfVisible();
}

// Pages are laid out again because PageRect subtracts the thickness. The value lasts until
// CreateTabFonts next runs, which derives the thickness from the font size.
void CTabView::SetStripThickness(int thickness) {
  if (thickness == thickness_) return;
  thickness_ = thickness;
  LayoutPages();
  RepaintIfVisible();
}

// Matters only to the raised look with the strip on a side; with the strip on top, DrawRaised
// draws the page frame regardless.
void CTabView::SetPageFrame(int on) { page_frame_ = on; }

void CTabView::SetTabSide(int side) {
  if (side == side_) return;
  if (side < 1 || side > 4) {
    side_ = 0;
    escapement_ = 0;
    for (auto& tab : tabs_) {
      if (!tab->mnemonic) continue;
      std::string& label = tab->label;
      for (std::size_t i = 0; i + 1 < label.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(label[i])) ==
            static_cast<unsigned char>(tab->mnemonic)) {
          label.insert(i, 1, '&');
          break;
        }
      }
    }
  } else {
    side_ = side;
    // DrawLabel reads only the sign: positive turns the text to read upwards, negative downwards,
    // and zero leaves it level.
    escapement_ = side <= 2 ? 900 : -900;
    for (auto& tab : tabs_) {
      const std::size_t amp = MnemonicAmpersand(tab->label);
      if (amp != std::string::npos) tab->label.erase(amp, 1);
    }
  }
  if (count_ > 0) {
    // Fonts go first because they reset the thickness that LayoutPages depends on.
    CreateTabFonts();
    LayoutPages();
    RepaintIfVisible();
  }
}

int CTabView::OnMnemonicKey(unsigned command, long param) {
  // The low four bits of the command are ignored. The letter is taken from the low byte of param,
  // and bits 16 to 31 must be clear. A result of 1 means a tab took the key, 0 that the caller may
  // go on with it.
  if ((command & 0xFFF0u) != ZQ_SC_KEYMENU) return 0;
  if (((static_cast<unsigned long>(param) >> 16) & 0xFFFFu) != 0) return 0;
  const int index = MnemonicTab(static_cast<char>(param & 0xFF));
  if (index < 0) return 0;
  SetActiveTab(index);
  return 1;
}

// The lowest enabled index wins when tabs share a letter, so disabling the first of two lets the
// second answer. Case does not matter, since both sides are compared in upper case.
int CTabView::MnemonicTab(char letter) const {
  const char key = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (int i = 0; i < count_; ++i) {
    const CTabItem& tab = *tabs_[static_cast<std::size_t>(i)];
    if (tab.enabled && tab.mnemonic != 0 && tab.mnemonic == key) return i;
  }
  return -1;
}

namespace {

// The letter of an Alt+letter key (without Ctrl or Meta); 0 for any other.
char AltLetter(const QKeyEvent& key) {
  // Shift and the keypad flag are dropped before the comparison, so Alt+Shift+F counts as Alt+F
  // and digits on the keypad work too.
  const Qt::KeyboardModifiers mods = key.modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
  if (mods != Qt::AltModifier) return 0;
  if (key.key() >= Qt::Key_A && key.key() <= Qt::Key_Z)
    return static_cast<char>('A' + (key.key() - Qt::Key_A));
  if (key.key() >= Qt::Key_0 && key.key() <= Qt::Key_9)
    return static_cast<char>('0' + (key.key() - Qt::Key_0));
  return 0;
}

}  // namespace

bool CTabView::event(QEvent* event) {
  // Alt with a tab's letter, typed in the view or one of its pages, is the
  // keyboard-menu command for it: it comes before the frame's own
  // shortcuts and menus.
  if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
    const char letter = AltLetter(*static_cast<QKeyEvent*>(event));
    if (letter && MnemonicTab(letter) >= 0) {
      // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary KeyPress instead of
      // firing a shortcut. Only that second event switches the tab, so one keystroke acts once.
      if (event->type() == QEvent::KeyPress) OnMnemonicKey(ZQ_SC_KEYMENU, letter);
      event->accept();
      return true;
    }
  }
  return qv::gui::View::event(event);
}

QRect CTabView::PageRect() const {
  const int m = margin_, t = thickness_, w = width(), h = height();
  QRect r;
  switch (side_) {
    case 1:
    case 2:
      r = QRect(m + t + 5, m + 5, w - 2 * m - t - 10, h - 2 * m - 10);
      break;
    case 3:
    case 4:
      r = QRect(m + 5, m + 5, w - 2 * m - t - 10, h - 2 * m - 10);
      break;
    default:
      // With margin 4, thickness 25 and a view of 400 by 300, the page gets (9, 34) and 382 by
      // 257. That leaves 9 pixels free at the left, right and bottom.
      r = QRect(m + 5, m + t + 5, w - 2 * m - 10, h - 2 * m - t - 10);
      break;
  }
  // A view smaller than its margins and strip would give negative sizes; the page shrinks to
  // nothing instead.
  if (r.width() < 0) r.setWidth(0);
  if (r.height() < 0) r.setHeight(0);
  return r;
}

QRect CTabView::TabRect(int index, bool on_side) const {
  const int m = margin_, t = thickness_;
  int before = 0;
  for (int i = 0; i < index && i < count_; ++i)
    before += tabs_[static_cast<std::size_t>(i)]->length;
  const int len = index >= 0 && index < count_ ? tabs_[static_cast<std::size_t>(index)]->length : 0;
  // The corner points are inclusive, so neighbours share one pixel line. With margin 4 and lengths
  // 60 and 80, the tabs cover x 4 to 64 and 64 to 144.
  if (!on_side || side_ < 1 || side_ > 4)
    return QRect(QPoint(m + before, m), QPoint(m + before + len, m + t));
  const int x0 = side_ <= 2 ? m : width() - m - t;
  if (side_ == 1 || side_ == 3)
    return QRect(QPoint(x0, m + before), QPoint(x0 + t, m + before + len));
  // Sides 2 and 4 count from the bottom, so the first tab is the lowest one.
  const int bottom = height() - m - before;
  return QRect(QPoint(x0, bottom - len), QPoint(x0 + t, bottom));
}

void CTabView::LayoutPages() {
  const QRect r = PageRect();
  for (auto& tab : tabs_) tab->page->setGeometry(r);
}

void CTabView::CreateTabFonts() {
  normal_.reset();
  bold_.reset();
  ZQProfileFont font;
  if (auto* app = dynamic_cast<ZQProfileApp*>(qv::gui::Application::Current())) {
    font = ZQAppProfile(app).GetTabFont();
  } else {
    font = {qv::gui::LoadStringResource(17152).value_or("Arial"), -13, 400};
  }
  // The size may be stored with either sign. The default of -13 gives a 13 pixel font and a strip
  // 25 thick.
  const int size = std::abs(font.size);
  normal_ = std::make_unique<QFont>(QString::fromStdString(font.name));
  normal_->setPixelSize(size > 0 ? size : 13);
  normal_->setWeight(static_cast<QFont::Weight>(std::clamp(font.weight, 100, 900)));
  bold_ = std::make_unique<QFont>(*normal_);
  bold_->setWeight(QFont::Bold);
  thickness_ = size + 12;
}

// Fonts come first because the thickness they set feeds both layouts. Setting initialised_ ends
// the phase in which AddTab uses current_ as a counter, and this happens even without tabs, when
// the result is false and no page is shown.
bool CTabView::ShowFirstPage() {
  CreateTabFonts();
  if (ZQViewFrame* frame = ZQ_FindParentFrame(this)) frame->RecalcLayout();
  LayoutPages();
  current_ = 0;
  initialised_ = true;
  if (count_ == 0) return false;
  page_ = tabs_[0]->page;
  page_->show();
  return true;
}

void CTabView::OnInitialUpdate() {
  qv::gui::View::OnInitialUpdate();
  if (ShowFirstPage()) ActivateInFrame(page_);
}

void ZQTabViewAsPane::OnInitialUpdate() {
  qv::gui::View::OnInitialUpdate();
  raised_ = 1;
  page_frame_ = 1;
  if (!ShowFirstPage()) return;
  // ShowFirstPage shows page 0 but does not hide the others, which may have been created visible.
  for (int i = 1; i < count_; ++i) tabs_[static_cast<std::size_t>(i)]->page->hide();
}

// Unlike the base class, this calls no OnTabChanging hook and leaves the frame's active view
// alone; choosing the current tab again does nothing.
void ZQTabViewAsPane::SetActiveTab(int index) {
  if (index < 0 || index >= count_) return;
  qv::gui::View* next = tabs_[static_cast<std::size_t>(index)]->page;
  if (next == page_) return;
  if (page_) page_->hide();
  next->show();
  page_ = next;
  current_ = index;
  update();
}

void CTabView::resizeEvent(QResizeEvent* event) {
  qv::gui::View::resizeEvent(event);
  const QRect r = PageRect();
  // Resizing is enough: the page's top left corner depends on margin, thickness and side, not on
  // the size of the view.
  for (auto& tab : tabs_) tab->page->resize(r.size());
}

void CTabView::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  // The side placement is tried first and skipped when the strip is on top; the second pass tests
  // the top placement, the one DrawFlat paints. On a pixel shared by two enabled tabs the lower
  // index wins.
  for (bool on_side : {true, false}) {
    if (on_side && (side_ < 1 || side_ > 4)) continue;
    for (int i = 0; i < count_; ++i) {
      if (tabs_[static_cast<std::size_t>(i)]->enabled && TabRect(i, on_side).contains(at)) {
        SetActiveTab(i);
        return;
      }
    }
  }
  // A click that hits no enabled tab still makes the current page the active view.
  ActivateInFrame(page_);
}

void CTabView::focusInEvent(QFocusEvent* event) {
  qv::gui::View::focusInEvent(event);
  if (page_) {
    page_->setFocus();
    ActivateInFrame(page_);
  }
}

void ZQTabViewAsPane::focusInEvent(QFocusEvent* event) {
  qv::gui::View::focusInEvent(event);
  if (page_) page_->setFocus();
}

void CTabView::OnDraw(qv::gui::DeviceContext& dc) {
  QPainter& p = dc.painter();
  p.fillRect(rect(), palette().color(QPalette::Button));
  if (!bold_) CreateTabFonts();
  p.save();
  p.setFont(*bold_);
  p.setBackgroundMode(Qt::TransparentMode);
  if (raised_ || side_ == 1) {
    DrawRaised(p);
  } else {
    DrawFlat(p);
  }
  for (const auto& tab : tabs_) {
    if (tab->page == page_ && tab->bordered && page_) {
      p.setPen(palette().color(QPalette::WindowText));
      // drawRect covers one pixel more than the rectangle's size, so the outline falls just
      // outside the page on all four sides, where the page widget does not cover it.
      p.drawRect(page_->geometry().adjusted(-1, -1, 0, 0));
    }
  }
  p.restore();
}

void CTabView::DrawLabel(QPainter& p, const CTabItem& tab, const QRect& r, bool current) {
  p.setFont(current ? *bold_ : *normal_);
  p.setPen(tab.enabled ? palette().color(QPalette::ButtonText)
                       : palette().color(QPalette::Disabled, QPalette::Text));
  const QString text = QString::fromStdString(tab.label);
  if (escapement_ == 0) {
    p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, text);
    return;
  }
  p.save();
  p.translate(QRectF(r).center());
  p.rotate(escapement_ > 0 ? -90 : 90);
  // Width and height are swapped because the painter is turned a quarter around the tab's centre.
  // A tab 26 by 81 gives a box 81 by 26 starting at (-40.5, -13).
  const QRectF turned(-r.height() / 2.0, -r.width() / 2.0, r.height(), r.width());
  p.drawText(turned, Qt::AlignCenter | Qt::TextSingleLine, text);
  p.restore();
}

void CTabView::DrawRaised(QPainter& p) {
  const QPen frame(palette().color(QPalette::WindowText)), shadow(palette().color(QPalette::Dark)),
      light(palette().color(QPalette::Light));
  const bool on_side = side_ >= 1 && side_ <= 4;
  const int m = margin_, t = thickness_;
  const int along = on_side ? height() : width(), across = on_side ? width() : height();
  StripPen s{p, on_side ? side_ : 0, width()};
  // Tab extents along the strip.
  auto span = [&](int i, int* u0, int* u1) {
    const QRect r = TabRect(i, on_side);
    *u0 = on_side ? r.top() : r.left();
    *u1 = on_side ? r.bottom() + 1 : r.right() + 1;
  };
  if (!on_side || page_frame_) {
    p.setPen(frame);
    s.Line(m, m + t, m, across - m);
    s.Line(m, across - m, along - m, across - m);
    s.Line(along - m, across - m, along - m, m + t);
    p.setPen(light);
    s.Line(m + 1, m + t, m + 1, across - m - 1);
    s.Line(m + 2, m + t, m + 2, across - m - 2);
    p.setPen(shadow);
    s.Line(m + 1, across - m - 1, along - m - 1, across - m - 1);
    s.Line(m + 2, across - m - 2, along - m - 2, across - m - 2);
    s.Line(along - m - 1, across - m - 1, along - m - 1, m + t);
    s.Line(along - m - 2, across - m - 2, along - m - 2, m + t);
    // The page's top edge, open under the current tab.
    int c0 = along - m, c1 = along - m;
    // Without a current tab both ends stay at the far edge, so the first line below spans the
    // whole edge and the second is skipped.
    if (current_ >= 0 && current_ < count_ && page_) span(current_, &c0, &c1);
    for (int k = 0; k < 3; ++k) {
      p.setPen(k == 0 ? frame : light);
      if (c0 > m) s.Line(m + (k ? 1 : 0), m + t + k, c0, m + t + k);
      if (c1 < along - m) s.Line(c1, m + t + k, along - m - (k ? 1 : 0), m + t + k);
    }
  }
  for (int i = 0; i < count_; ++i) {
    int x = 0, end = 0;
    span(i, &x, &end);
    const int len = end - x;
    p.setPen(frame);
    s.Line(x, m + t, x, m + 4);
    s.Line(x, m + 4, x + 4, m);
    s.Line(x + 4, m, x + len - 4, m);
    s.Line(x + len - 4, m, x + len, m + 4);
    s.Line(x + len, m + 4, x + len, m + t);
    // The index alone is not enough, since current_ serves as a page counter before the initial
    // update; the page must match as well.
    const bool current = i == current_ && tabs_[static_cast<std::size_t>(i)]->page == page_;
    // The current tab gets two bevel rings instead of one, and its shadow runs one pixel further
    // down to meet the page.
    for (int k = 1; k <= (current ? 2 : 1); ++k) {
      p.setPen(light);
      s.Line(x + k, m + t, x + k, m + 4);
      s.Line(x + k, m + 4, x + 4, m + k);
      s.Line(x + 4, m + k, x + len - 4, m + k);
      p.setPen(shadow);
      s.Line(x + len - 4, m + k, x + len - k, m + 4);
      s.Line(x + len - k, m + 4, x + len - k, m + t - (current ? 0 : 1));
    }
    DrawLabel(p, *tabs_[static_cast<std::size_t>(i)], TabRect(i, on_side), current);
  }
}

void CTabView::DrawFlat(QPainter& p) {
  const QPen frame(palette().color(QPalette::WindowText)), shadow(palette().color(QPalette::Dark)),
      light(palette().color(QPalette::Light));
  const int m = margin_, t = thickness_;
  p.setPen(shadow);
  p.drawRect(QRect(QPoint(m, m + t), QPoint(width() - m, height() - m)));
  p.setPen(light);
  p.drawLine(m + 1, m + t + 1, width() - m - 1, m + t + 1);
  p.drawLine(m + 1, m + t + 1, m + 1, height() - m - 1);
  for (int i = 0; i < count_; ++i) {
    const QRect r = TabRect(i, false);
    const bool current = i == current_ && tabs_[static_cast<std::size_t>(i)]->page == page_;
    // Other tabs start two pixels lower, which makes the current one stand out.
    const int top = current ? m : m + 2;
    const int x = r.left(), end = r.right() + 1;
    p.setPen(shadow);
    p.drawLine(x, m + t, x, top + 3);
    p.drawLine(x, top + 3, x + 3, top);
    p.drawLine(x + 3, top, end, top);
    p.setPen(light);
    p.drawLine(x + 1, m + t, x + 1, top + 3);
    p.drawLine(x + 3, top + 1, end - 1, top + 1);
    p.setPen(frame);
    p.drawLine(end, top, end, m + t);
    if (current) {
      p.setPen(palette().color(QPalette::Button));
      // Paints over the page's top border and the light line under it, so the tab and its page
      // look joined. This works only because the page box was drawn before the tabs.
      p.drawLine(x + 2, m + t, end - 1, m + t);
      p.drawLine(x + 2, m + t + 1, end - 1, m + t + 1);
    }
    DrawLabel(p, *tabs_[static_cast<std::size_t>(i)], r.adjusted(0, top - m, 0, 0), current);
  }
}
