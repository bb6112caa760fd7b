/*
 * Paints a tree model as indented lines and turns keys, mouse clicks and menu commands into model
 * operations. Painting walks the visible items from the top index, asks GetItemInfo for each and
 * hands the result to DrawItem; it also sets the header height that hit testing uses and the
 * current-item state that enables commands. A pressed box lives on as a private copy from press to
 * release, and pressedKind_ makes DrawItem leave that box to the copy. The views share one set of
 * pictures, so a shared box is given its owner and position before it is painted.
 */
#include "guifw/tree_view.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <memory>

#include "foundation/error_record.h"
#include "guifw/view_accessibility.h"
#include "platform/gui/device_context.h"
#include "platform/gui/dialog_font.h"

namespace {

struct SharedPictures {
  ZQImageStrip pictures;
  ZQImageStrip lines;
  ZQImageButton tag;
  ZQImageButton expand;
  ZQImageButton collapse;
};
// Null until SetBitmaps or LoadBitmaps first calls shared(), and again after FreeBitmaps. Drawing
// and hit testing check the pointer instead of calling shared(), so a view without pictures still
// paints its text.
std::unique_ptr<SharedPictures> g_shared;

SharedPictures& shared() {
  if (!g_shared) g_shared = std::make_unique<SharedPictures>();
  return *g_shared;
}

constexpr int kLineCellWidth = 25, kLineCellHeight = 100;
// The values are cell numbers passed to the line strip, so their order is tied to the bitmap.
enum LineCell { kBlank = 0, kVertical = 1, kCorner = 2, kTee = 3, kHorizontal = 4, kBranch = 5 };

}  // namespace

ZQTreeView::ZQTreeView(QWidget* parent) : ZQBaseScrollView(0, 0, parent) {
  ZQ_InstallViewAccessibility();
  using namespace zqcmd;
  // Fetches the model when the command runs, not when it is registered: inside this constructor a
  // derived class's GetModel cannot be reached yet, and a null model turns the command into a
  // no-op. The body is captured by copy because the handler outlives the constructor.
  auto with_model = [this](auto&& body) {
    return [this, body] {
      if (ZQTreeListModel* m = GetModel()) body(m);
    };
  };
  OnCommand(kCollapseOne, with_model([this](ZQTreeListModel* m) {
              Report(m->Collapse(m->GetCurrentIndex()));
              RepaintFromCurrent();
            }));
  OnCommand(kExpandOne, with_model([this](ZQTreeListModel* m) {
              Report(m->Expand(m->GetCurrentIndex(), false));
              RepaintFromCurrent();
            }));
  OnCommand(kExpandSubtree, with_model([this](ZQTreeListModel* m) {
              Report(m->Expand(m->GetCurrentIndex(), true));
              RepaintFromCurrent();
            }));
  // Moves the cursor to the first line before acting, so the operation applies to the root.
  // Expanding then opens the entire tree; collapsing leaves the root and its children visible.
  // OnCurrentChanged runs only if the cursor really moved, and the full update is needed because
  // lines anywhere may have changed.
  auto whole = [this](bool expand) {
    return [this, expand](ZQTreeListModel* m) {
      const std::int32_t before = m->GetCurrentIndex();
      EH_Delete(m->CursorHome());
      Report(expand ? m->Expand(m->GetCurrentIndex(), true) : m->Collapse(m->GetCurrentIndex()));
      if (m->GetCurrentIndex() != before) OnCurrentChanged();
      update();
    };
  };
  OnCommand(kCollapseAll, with_model(whole(false)));
  OnCommand(kExpandAll, with_model(whole(true)));
  OnCommand(kTagCurrent, with_model([this](ZQTreeListModel* m) {
              EH_Delete(TagItem(m->GetCurrentIndex(), 2));
            }));
  OnCommand(kTagSubtree, with_model([this](ZQTreeListModel* m) {
              EH_Delete(TagSubtree(m->GetCurrentIndex()));
            }));
  // Goes through the Tab key path, so command and key share one implementation; the virtual call
  // lets a derived keyPressEvent handle it.
  OnCommand(kNextTagged, with_model([this](ZQTreeListModel*) {
              QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
              keyPressEvent(&tab);
            }));
  // The state tested here is the one stored by the last OnDraw, so a command's availability
  // follows the last paint. State 2, which includes the root, disables these three commands.
  CommandTarget::OnUpdate(kCollapseOne,
                          [this](qv::gui::CommandState& s) { s.Enable(currentState_ == 0); });
  CommandTarget::OnUpdate(kExpandOne,
                          [this](qv::gui::CommandState& s) { s.Enable(currentState_ == 1); });
  CommandTarget::OnUpdate(kExpandSubtree,
                          [this](qv::gui::CommandState& s) { s.Enable(currentState_ == 1); });
}

// Ends a press still in progress, with a point outside the client area as the release position.
ZQTreeView::~ZQTreeView() {
  if (pressedKind_ != 3) pressed_.OnButtonUp(QPoint(-1, -1));
}

// The default reports success without setting the item, so callers must test the item for null as
// well as the returned error.
ERRREC* ZQTreeView::GetItemInfo(std::int32_t, ZQTreeListItem**, std::string*, std::uint16_t*) {
  return nullptr;
}
ERRREC* ZQTreeView::TagItem(std::int32_t, int) { return nullptr; }
ERRREC* ZQTreeView::TagSubtree(std::int32_t) { return nullptr; }

// The column widths belong to this view, but the strip cell sizes are shared: the picture size
// given last applies to the other views too.
ERRREC* ZQTreeView::SetBitmaps(int pictureHeight, int pictureWidth, std::uint16_t minLineHeight,
                               int tagColumnWidth, int treeCellWidth, int imageColumnWidth) {
  SetMinLineHeight(minLineHeight);
  tagColumnWidth_ = tagColumnWidth;
  treeCellWidth_ = treeCellWidth;
  imageColumnWidth_ = imageColumnWidth;
  shared().lines.SetCellSize(kLineCellHeight, kLineCellWidth);
  shared().pictures.SetCellSize(pictureHeight, pictureWidth);
  return nullptr;
}

// Stops at the first picture that fails; those loaded before it stay in the shared set.
ERRREC* ZQTreeView::LoadBitmaps(std::uint16_t pictureBitmap) {
  SharedPictures& s = shared();
  auto fail = [](int id) { return EH_New(ZQ_ERR_BITMAP, nullptr, "%d", id); };
  if (!s.pictures.Load(pictureBitmap)) return fail(pictureBitmap);
  if (!s.lines.Load(17104)) return fail(17104);
  s.lines.SetCellSize(kLineCellHeight, kLineCellWidth);
  if (!s.tag.Load(17101, 11, 11)) return fail(17101);
  if (!s.expand.Load(17102, 12, 12)) return fail(17102);
  if (!s.collapse.Load(17103, 12, 12)) return fail(17103);
  return nullptr;
}

void ZQTreeView::FreeBitmaps() { g_shared.reset(); }

// Adds up the columns as DrawItem lays them out: picture, tag, tree cells, text and the 2-pixel
// text inset. The extra cell is the item's own connector, so a prefix of 2 characters counts 3
// cells.
int ZQTreeView::GetItemWidth(ZQTreeListItem* item, const std::string& text) {
  ZQTreeListModel* m = GetModel();
  char prefix[ZQ_TREE_PREFIX_BUFFER];
  prefix[0] = '\0';
  if (m) EH_Delete(m->BuildLinePrefix(item, prefix));
  const int cells = static_cast<int>(std::strlen(prefix)) + 1;
  return imageColumnWidth_ + tagColumnWidth_ + treeCellWidth_ * cells +
         QFontMetrics(font()).horizontalAdvance(QString::fromStdString(text)) + 2;
}

// Measures from the top line to the end of the visible items, not just one page; lines above the
// top have no part in the result. Without horizontal scroll bars or a model the width is 0. An
// error ends the walk and the widest line found so far is used.
void ZQTreeView::MeasureContentWidth() {
  ZQTreeListModel* m = GetModel();
  if (!horzScrollBars_ || !m) {
    SetContentWidth(0);
    return;
  }
  std::uint16_t widest = 0;
  for (std::int32_t i = m->GetTopIndex(); i != -1; i = m->GetNext(i)) {
    ZQTreeListItem* item = nullptr;
    std::string text;
    std::uint16_t picture = 0;
    if (ERRREC* err = GetItemInfo(i, &item, &text, &picture)) {
      Report(err);
      break;
    }
    if (!item) continue;
    widest = std::max(widest, static_cast<std::uint16_t>(GetItemWidth(item, text)));
  }
  SetContentWidth(widest);
}

// Sets headerHeight_ as well as painting, and the row positions are computed from it, so it must
// run before any line is drawn. The header ignores the horizontal scroll position.
void ZQTreeView::DrawHeader(QPainter& p) {
  std::string title;
  if (!GetTitle(&title)) {
    headerHeight_ = 0;
    return;
  }
  // The 4 extra pixels hold the double rule: with a line height of 20 the header is 24 high and
  // the rules lie at y 21 and 23.
  headerHeight_ = static_cast<std::uint16_t>(lineHeight_ + 4);
  const QColor window = palette().color(QPalette::Base), text = palette().color(QPalette::Text);
  const int w = ClientWidth();
  p.fillRect(QRect(0, 0, w, headerHeight_), window);
  p.setPen(text);
  const QRect band(10, lineHeight_ - textHeight_, w - 10, textHeight_);
  p.drawText(band, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(title));
  p.fillRect(QRect(0, headerHeight_ - 3, w, 1), text);
  p.fillRect(QRect(0, headerHeight_ - 1, w, 1), text);
}

// Centres the box in the tag column and the line. With header 24, line height 20, column 17 and an
// 11 x 11 box, row 2 starts at y 64 and the unscrolled box is at (3, 68). Painting and hit testing
// both use this rectangle, so they agree.
QRect ZQTreeView::GetTagBoxRect(std::uint32_t row) const {
  const QRect box = g_shared ? g_shared->tag.GetRect() : QRect(0, 0, 11, 11);
  const int top = headerHeight_ + static_cast<int>(row) * lineHeight_;
  return QRect((tagColumnWidth_ - box.width()) / 2 - horzPosition_,
               top + (lineHeight_ - box.height()) / 2, box.width(), box.height());
}

// The box sits in the connector cell, the one right after the prefix. With tag column 17, cells 16
// wide and a prefix of 2 characters, that cell starts at 17 + 32 = 49 and a 12-pixel box at 51,
// before scrolling.
QRect ZQTreeView::GetExpandBoxRect(std::uint32_t row, const ZQTreeListItem* item) {
  char prefix[ZQ_TREE_PREFIX_BUFFER];
  prefix[0] = '\0';
  if (ZQTreeListModel* m = GetModel()) EH_Delete(m->BuildLinePrefix(item, prefix));
  const QRect box = g_shared ? g_shared->expand.GetRect() : QRect(0, 0, 12, 12);
  const int cell_x =
      tagColumnWidth_ + static_cast<int>(std::strlen(prefix)) * treeCellWidth_ - horzPosition_;
  const int top = headerHeight_ + static_cast<int>(row) * lineHeight_;
  return QRect(cell_x + (treeCellWidth_ - box.width()) / 2, top + (lineHeight_ - box.height()) / 2,
               box.width(), box.height());
}

void ZQTreeView::DrawCell(int x, int top, int cell, int cells) {
  if (!g_shared) return;
  g_shared->lines.Draw(QRect(x, top, treeCellWidth_ * cells, lineHeight_), cell, 0);
}

// Paints from left to right, with x advancing over the tag column, prefix cells, connector,
// picture and text. An error from BuildLinePrefix leaves the line with at most its tag column
// painted.
ERRREC* ZQTreeView::DrawItem(QPainter& p, std::uint32_t row, ZQTreeListItem* item,
                             const std::string& text, std::uint16_t picture) {
  ZQTreeListModel* m = GetModel();
  const QColor window = palette().color(QPalette::Base);
  const int top = headerHeight_ + static_cast<int>(row) * lineHeight_;
  const int left = -horzPosition_;
  // Tag column.
  p.fillRect(QRect(left, top, tagColumnWidth_, lineHeight_), window);
  if (g_shared && item->IsTaggable()) {
    ZQImageButton& tag = g_shared->tag;
    tag.MoveTo(GetTagBoxRect(row).topLeft());
    // An item's own tag takes precedence; the subtree is searched only for an untagged item.
    tag.SetImageSet(item->IsTagged() ? 1 : m->IsAnyDescendantTagged(item->GetIndex()) ? 2 : 0);
    // The box being pressed is skipped, since OnDraw paints the pressed copy over the lines
    // afterwards.
    if (!(pressedKind_ == 0 && pressedRow_ == row)) tag.Paint(&p);
  }
  // Tree lines.
  char prefix[ZQ_TREE_PREFIX_BUFFER];
  if (ERRREC* err = m->BuildLinePrefix(item, prefix)) return err;
  int x = left + tagColumnWidth_;
  p.fillRect(QRect(x, top, ClientWidth() - x, lineHeight_), window);
  for (const char* c = prefix; *c; ++c, x += treeCellWidth_) {
    const int cell = *c == ZQ_TREE_VERTICAL ? kVertical
                     : *c == ZQ_TREE_CORNER ? kCorner
                     : *c == ZQ_TREE_TEE    ? kTee
                                            : kBlank;
    DrawCell(x, top, cell);
  }
  // Connector.
  if (item->GetParent() == -1) {
    if (item->GetNextInOrder() != -1) {
      DrawCell(x, top, kBranch);
    } else {
      // A lone root gets a line two cells wide; x takes one extra step here so that the picture
      // starts after both cells.
      DrawCell(x, top, kHorizontal, 2);
      x += treeCellWidth_;
    }
  } else if (m->HasChildren(item)) {
    // A collapsed item has no lines of its subtree beneath it, hence no downward branch.
    DrawCell(x, top, item->IsCollapsed() ? kHorizontal : kBranch);
    if (g_shared) {
      ZQImageButton& box = item->IsCollapsed() ? g_shared->expand : g_shared->collapse;
      box.MoveTo(GetExpandBoxRect(row, item).topLeft());
      const bool being_pressed = (pressedKind_ == 1 || pressedKind_ == 2) && pressedRow_ == row;
      if (!being_pressed) box.Paint(&p);
    }
  } else {
    DrawCell(x, top, kHorizontal);
  }
  x += treeCellWidth_;
  // Picture.
  if (g_shared) g_shared->pictures.Draw(QRect(x, top, imageColumnWidth_, lineHeight_), picture, 0);
  x += imageColumnWidth_;
  // Text.
  const bool current = item->GetIndex() == m->GetCurrentIndex();
  const bool active = current && HasActiveFocus();
  const QFontMetrics metrics(font());
  // The 4 pixels leave a 2-pixel margin on either side of the text.
  const int text_width = metrics.horizontalAdvance(QString::fromStdString(text)) + 4;
  const QRect text_rect(x, top, text_width, lineHeight_);
  p.fillRect(text_rect, active ? palette().color(QPalette::Highlight) : window);
  p.setPen(active ? palette().color(QPalette::HighlightedText) : palette().color(QPalette::Text));
  p.drawText(text_rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
             QString::fromStdString(text));
  // Without focus the current line gets a frame instead of the highlight, so the cursor can still
  // be seen.
  if (current && !active) DrawHatchedFrame(p, text_rect);
  return nullptr;
}

// Draws header, lines, the cleared rest and the pressed box, in that order. The error of a failed
// line is held back until the strips are ended and the current state is updated, then reported.
void ZQTreeView::OnDraw(qv::gui::DeviceContext& dc) {
  PrepareLines(CanDraw());
  QPainter& p = dc.painter();
  p.setFont(font());
  DrawHeader(p);
  ZQTreeListModel* m = GetModel();
  std::uint32_t rows = 0;
  ERRREC* err = nullptr;
  bool begun = false;
  if (m && g_shared) {
    // The boxes are shared between views, so this view claims them on each paint.
    g_shared->tag.SetOwner(this);
    g_shared->expand.SetOwner(this);
    g_shared->collapse.SetOwner(this);
    const QColor window = palette().color(QPalette::Base);
    g_shared->pictures.SetBackgroundColor(window);
    g_shared->lines.SetBackgroundColor(window);
    begun = g_shared->pictures.Begin(&p, ZQ_STRIP_COMPOSED) &&
            g_shared->lines.Begin(&p, ZQ_STRIP_COMPOSED);
  }
  // If the pictures exist but a strip cannot begin, no line is drawn and the fill below clears the
  // whole area under the header.
  if (m && (begun || !g_shared)) {
    std::int32_t i = m->GetLineCount() ? m->GetTopIndex() : -1;
    // One line beyond the page is drawn to cover a partly visible line at the bottom. A null item
    // still takes up its row, which keeps the later rows at their places.
    while (i != -1 && rows < pageSize_ + 1u && !err) {
      ZQTreeListItem* item = nullptr;
      std::string text;
      std::uint16_t picture = 0;
      err = GetItemInfo(i, &item, &text, &picture);
      if (!err && item) err = DrawItem(p, rows, item, text, picture);
      i = m->GetNext(i);
      ++rows;
    }
  }
  // Clears what lies below the last line, such as rows left over from a collapse. With header 24,
  // line height 20 and 3 rows drawn, the fill starts at y 84.
  if (m && rows < pageSize_ + 1u) {
    const int from = headerHeight_ + static_cast<int>(rows) * lineHeight_;
    p.fillRect(QRect(0, from, ClientWidth(), ClientHeight() - from),
               palette().color(QPalette::Base));
  }
  if (pressedKind_ != 3) pressed_.Paint(&p);
  if (g_shared) {
    g_shared->pictures.End();
    g_shared->lines.End();
  }
  UpdateCurrentState();
  AfterDraw();
  Report(err);
}

// Starts from 2, so an empty model, a failed fetch, the root and a childless item all end up
// there.
void ZQTreeView::UpdateCurrentState() {
  currentState_ = 2;
  ZQTreeListModel* m = GetModel();
  if (!m || m->GetLineCount() == 0) return;
  ZQListItem* item = nullptr;
  if (ERRREC* err = m->GetCurrentItem(&item)) {
    EH_Delete(err);
    return;
  }
  auto* tree_item = static_cast<ZQTreeListItem*>(item);
  if (m->HasChildren(tree_item)) currentState_ = tree_item->IsCollapsed() ? 1 : 0;
}

// Expanding or collapsing moves only the lines below the current one, so those above are left
// alone. Nothing is invalidated when the current item has no row on the page.
void ZQTreeView::RepaintFromCurrent() {
  ZQTreeListModel* m = GetModel();
  std::uint16_t row = 0;
  if (m && m->GetRowOfIndex(m->GetCurrentIndex(), &row)) InvalidateFromRow(row);
}

void ZQTreeView::keyPressEvent(QKeyEvent* event) {
  ZQTreeListModel* m = GetModel();
  if (!m) {
    ZQBaseScrollView::keyPressEvent(event);
    return;
  }
  // Compares the typed text instead of key codes, so the main keys and the numeric keypad behave
  // alike.
  const QString t = event->text();
  const std::int32_t current = m->GetCurrentIndex();
  if (t == " ") {
    Report(TagItem(current, 2));
    return;
  }
  if (t == "*" || t == "+" || t == "-") {
    Report(t == "-" ? m->Collapse(current) : m->Expand(current, t == "*"));
    RepaintFromCurrent();
    return;
  }
  if (t == "/") {
    Report(TagSubtree(current));
    return;
  }
  CursorOrOtherKey(m, event);
}

// Qt asks this before it delivers Tab as a key press; returning false refuses the focus change and
// lets Tab reach keyPressEvent.
bool ZQTreeView::focusNextPrevChild(bool) { return false; }

// Makes the clicked line current first, then tests the tag box and the expand box. Only a click
// outside both goes on to the base class.
void ZQTreeView::mousePressEvent(QMouseEvent* event) {
  ZQTreeListModel* m = GetModel();
  const QPoint at = event->position().toPoint();
  // The header is not a line, and a line height of 0 would divide by zero below.
  if (event->button() != Qt::LeftButton || !m || at.y() < headerHeight_ || lineHeight_ == 0) {
    ZQBaseScrollView::mousePressEvent(event);
    return;
  }
  // With header 24 and line height 20, a click at y 65 gives 41 / 20 = row 2.
  const auto row = static_cast<std::uint32_t>((at.y() - headerHeight_) / lineHeight_);
  const std::int32_t i = m->GetIndexAtRow(row);
  if (i == -1) return;
  if (i != m->GetCurrentIndex()) {
    // Must be read before the cursor moves, otherwise the line that loses the highlight would not
    // be the one repainted.
    const std::uint32_t old_row =
        m->GetPosition(m->GetCurrentIndex()) - m->GetPosition(m->GetTopIndex());
    EH_Delete(m->SetCurrentIndex(i, false));
    InvalidateRow(old_row);
    InvalidateRow(row);
    OnCurrentChanged();
    InvalidateHeader();
  }
  ZQTreeListItem* item = nullptr;
  if (ERRREC* err = m->GetItemRaw(i, &item)) {
    Report(err);
    return;
  }
  if (g_shared && item->IsTaggable() && GetTagBoxRect(row).contains(at)) {
    // A copy carries the press, so the shared box can go on being moved and painted for other
    // lines.
    pressed_ = g_shared->tag;
    pressed_.MoveTo(GetTagBoxRect(row).topLeft());
    pressed_.SetImageSet(item->IsTagged()                                     ? 1
                         : item->IsCollapsed() && m->IsAnyDescendantTagged(i) ? 2
                                                                              : 0);
    pressed_.SetOwner(this);
    pressed_.OnButtonDown(at);
    pressedKind_ = 0;
    pressedRow_ = row;
    return;
  }
  if (g_shared && m->HasChildren(item) && GetExpandBoxRect(row, item).contains(at)) {
    pressed_ = item->IsCollapsed() ? g_shared->expand : g_shared->collapse;
    pressed_.MoveTo(GetExpandBoxRect(row, item).topLeft());
    pressed_.SetOwner(this);
    pressed_.OnButtonDown(at);
    // The kind is fixed at press time: 0 tag, 1 expand, 2 collapse, 3 nothing pressed. Release
    // acts on this value rather than looking at the item again.
    pressedKind_ = item->IsCollapsed() ? 1 : 2;
    pressedRow_ = row;
    return;
  }
  ZQBaseScrollView::mousePressEvent(event);
}

void ZQTreeView::mouseMoveEvent(QMouseEvent* event) {
  if (pressedKind_ != 3) {
    pressed_.OnMouseMove(event->position().toPoint());
    return;
  }
  ZQBaseScrollView::mouseMoveEvent(event);
}

// Carries out the action chosen at press time, on the current item, because the press made its
// line current. If OnButtonUp reports no click, only the repaint takes place.
void ZQTreeView::mouseReleaseEvent(QMouseEvent* event) {
  if (pressedKind_ == 3) {
    ZQBaseScrollView::mouseReleaseEvent(event);
    return;
  }
  const int kind = pressedKind_;
  const int clicked = pressed_.OnButtonUp(event->position().toPoint());
  // Reset before the repaint and the action, so that DrawItem paints the shared box here again;
  // this is why the kind was saved first.
  pressedKind_ = 3;
  update();
  ZQTreeListModel* m = GetModel();
  if (!clicked || !m) return;
  // Shift widens tagging and expanding to the whole subtree; collapsing ignores it, since it hides
  // the whole subtree anyway.
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  const std::int32_t current = m->GetCurrentIndex();
  if (kind == 0) {
    EH_Delete(shift ? TagSubtree(current) : TagItem(current, 2));
  } else if (kind == 1) {
    Report(m->Expand(current, shift));
    RepaintFromCurrent();
  } else {
    Report(m->Collapse(current));
    RepaintFromCurrent();
  }
}

void ZQTreeView::VerticalScroll(int action, int thumb) { ScrollModel(GetModel(), action, thumb); }

void ZQTreeView::resizeEvent(QResizeEvent* event) {
  ZQBaseScrollView::resizeEvent(event);
  KeepCurrentOnPage(GetModel());
}
