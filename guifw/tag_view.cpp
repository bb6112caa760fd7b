/*
 * Draws a model's lines and column titles on tab stops, and turns keys, commands and clicks into
 * cursor moves and tag changes. Width measuring, backgrounds and text share one layout routine, so
 * they agree on where columns lie. A press on a tag box lives in a copy of the box from button
 * down to button up: the press makes its line current, and the release toggles the tag of the
 * current line. Painting and the title hit test add a temporary stop for the right edge and must
 * clear it before they return.
 */
#include "guifw/tag_view.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>

#include "foundation/error_record.h"
#include "guifw/tree_view.h"
#include "guifw/view_accessibility.h"
#include "platform/gui/device_context.h"
#include "platform/gui/dialog_font.h"
#include "platform/gui/frame_window.h"
#include "platform/gui/resource_module.h"

namespace {

// The segments of a tab-separated text and where each starts: a segment
// after a tab starts at the first stop past the pen (stops relative to the
// origin); past the last stop a tab moves to the next multiple of eight
// average characters.
struct Tabbed {
  std::vector<std::pair<int, QString>> runs;
  // The pen after the last run. A closing tab adds an empty run and so moves this to the next
  // stop.
  int end = 0;
};

Tabbed lay_out(const QFontMetrics& m, const std::string& text, int left,
               const std::array<std::int32_t, ZQ_TAG_VIEW_STOPS>& stops, int origin) {
  Tabbed out;
  int x = left;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    const std::size_t tab = text.find('\t', start);
    // Without a further tab, tab is npos and the length is far too large; substr then cuts at the
    // end of the text.
    const QString run = QString::fromStdString(text.substr(start, tab - start));
    if (!first) {
      int next = -1;
      // Takes the first match, so the stops must ascend. A stop exactly at the pen does not count
      // as past it: with origin 0 and stops 50 and 120, a pen at 50 goes to 120.
      for (std::int32_t stop : stops) {
        if (stop == 0) break;
        if (origin + stop > x) {
          next = origin + stop;
          break;
        }
      }
      if (next == -1) {
        // The step is a divisor below, so it must not be 0. With an average width of 6 it is 48,
        // and a pen 100 past the origin moves to (100 / 48 + 1) * 48 = 144.
        const int step = std::max(1, 8 * m.averageCharWidth());
        next = origin + ((x - origin) / step + 1) * step;
      }
      x = next;
    }
    out.runs.emplace_back(x, run);
    x += m.horizontalAdvance(run);
    first = false;
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  out.end = x;
  return out;
}

int count_of(const std::array<std::int32_t, ZQ_TAG_VIEW_STOPS>& stops) {
  int n = 0;
  while (n < ZQ_TAG_VIEW_STOPS && stops[static_cast<std::size_t>(n)] != 0) ++n;
  return n;
}

}  // namespace

ZQTagView::ZQTagView(QWidget* parent) : ZQBaseScrollView(0, 1, parent) {
  ZQ_InstallViewAccessibility();
  OnCommand(zqcmd::kTagCurrent, [this] {
    ZQListModel* m = GetModel();
    if (!m || m->GetCurrentIndex() == -1) return;
    ERRREC* err = ToggleTag(m->GetCurrentIndex());
    if (!err) InvalidateCurrentRow();
    Report(err);
  });
  OnCommand(zqcmd::kNextTagged, [this] {
    // A made-up Tab key goes through keyPressEvent, so the command and the typed key take the same
    // path.
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    keyPressEvent(&tab);
  });
  CommandTarget::OnUpdate(zqcmd::kTagCurrent, [this](qv::gui::CommandState& s) {
    ZQListModel* m = GetModel();
    ZQListItem* item = nullptr;
    // A failed fetch is not reported from here; the command is disabled as long as item is null.
    if (m && m->GetCurrentIndex() != -1) EH_Delete(m->GetCurrentItem(&item));
    s.Enable(item && item->IsTaggable());
  });
  CommandTarget::OnUpdate(zqcmd::kNextTagged, [this](qv::gui::CommandState& s) {
    ZQListModel* m = GetModel();
    s.Enable(m && m->GetLineCount() > 1);
  });
}

ZQTagView::ZQTagView(std::uint16_t pictureBitmap, int pictureHeight, int pictureWidth,
                     std::uint16_t minLineHeight, int tagColumnWidth, int pictureColumnWidth,
                     QWidget* parent)
    : ZQTagView(parent) {
  EH_Delete(SetBitmaps(pictureBitmap, pictureHeight, pictureWidth, minLineHeight, tagColumnWidth,
                       pictureColumnWidth));
}

ZQTagView::~ZQTagView() {
  // Ends a press still under way when the view goes. The point is above every tag box, since the
  // boxes lie below the header.
  if (!notPressed_) pressed_.OnButtonUp(QPoint(-1, -1));
}

// Succeeds without touching the outputs, which is why OnDraw tests item for null before it draws a
// line.
ERRREC* ZQTagView::GetItemInfo(std::int32_t, ZQListItem**, std::string*, std::uint16_t*) {
  return nullptr;
}
ERRREC* ZQTagView::TagItem(std::int32_t) { return nullptr; }
ERRREC* ZQTagView::UntagItem(std::int32_t) { return nullptr; }

ERRREC* ZQTagView::SetBitmaps(std::uint16_t pictureBitmap, int pictureHeight, int pictureWidth,
                              std::uint16_t minLineHeight, int tagColumnWidth,
                              int pictureColumnWidth) {
  // Widths and line height are set before the loads, so they hold even when a bitmap or the cursor
  // cannot be loaded. The first failure ends the method.
  tagColumnWidth_ = tagColumnWidth;
  pictureColumnWidth_ = pictureColumnWidth;
  SetMinLineHeight(minLineHeight);
  pictures_.SetCellSize(pictureHeight, pictureWidth);
  if (!pictures_.Load(pictureBitmap)) return EH_New(ZQ_ERR_BITMAP, nullptr, "%d", pictureBitmap);
  pictures_.SetCellSize(pictureHeight, pictureWidth);
  if (!tag_.Load(17101, 11, 11)) return EH_New(ZQ_ERR_BITMAP, nullptr, "%d", 17101);
  bool found = false;
  QCursor cursor = qv::gui::LoadCursorResource(17300, &found);
  if (!found) return EH_New(ZQ_ERR_BITMAP, nullptr, "%d", 17300);
  columnCursor_ = cursor;
  hasCursor_ = true;
  return nullptr;
}

void ZQTagView::SetItemTabStops(const std::int16_t* stops) {
  itemStops_.fill(0);
  // A null list leaves all stops 0, and tabs then move in steps of eight average characters.
  for (int i = 0; i < ZQ_TAG_VIEW_STOPS && stops && stops[i]; ++i) {
    itemStops_[static_cast<std::size_t>(i)] = stops[i];
  }
}

void ZQTagView::SetHeaderTabStops(const std::int16_t* stops) {
  headerStops_.fill(0);
  for (int i = 0; i < ZQ_TAG_VIEW_STOPS && stops && stops[i]; ++i) {
    headerStops_[static_cast<std::size_t>(i)] = stops[i];
  }
}

int ZQTagView::GetItemTabCount() const { return count_of(itemStops_); }
int ZQTagView::GetHeaderTabCount() const { return count_of(headerStops_); }

ERRREC* ZQTagView::LoadColumnTitles(std::uint16_t firstString) {
  for (auto& t : titles_) t.clear();
  int loaded = 0;
  for (; loaded < ZQ_TAG_VIEW_STOPS; ++loaded) {
    auto text = qv::gui::LoadStringResource(static_cast<std::uint16_t>(firstString + loaded));
    // The first gap ends the titles: with strings 500 to 502 present and 503 missing, three are
    // loaded.
    if (!text) break;
    titles_[static_cast<std::size_t>(loaded)] = *text;
  }
  if (loaded == 0) return EH_New(ZQ_ERR_TITLES, nullptr, "%d", firstString);
  // TitleAt and the sort mark use the title widths, so these must be measured again for the new
  // texts.
  OnMetricsChanged();
  return nullptr;
}

void ZQTagView::OnMetricsChanged() {
  const QFontMetrics m(font());
  for (int i = 0; i < ZQ_TAG_VIEW_STOPS; ++i) {
    const std::string& t = titles_[static_cast<std::size_t>(i)];
    titleWidths_[static_cast<std::size_t>(i)] =
        t.empty() ? 0 : m.horizontalAdvance(QString::fromStdString(t));
  }
}

// The caller must set the returned slot back to 0. Otherwise the next count would include it and
// another edge stop would be added behind it. On -1 nothing was written and there is nothing to
// undo.
int ZQTagView::AddEdgeStop(std::array<std::int32_t, ZQ_TAG_VIEW_STOPS>& stops, int count) {
  if (count >= 11) return -1;
  // Stops are relative to an origin that moves left by the scroll position, so that position is
  // added to reach the client's edge.
  stops[static_cast<std::size_t>(count)] = ClientWidth() + horzPosition_;
  return count;
}

void ZQTagView::MeasureContentWidth() {
  ZQListModel* m = GetModel();
  if (!horzScrollBars_ || !m) {
    SetContentWidth(0);
    return;
  }
  const QFontMetrics metrics(font());
  int widest = 0;
  // Measures from the top line to the end of the list, not just the visible page. After an error
  // the widest line so far counts.
  for (std::int32_t i = m->GetTopIndex(); i != -1; i = m->GetNext(i)) {
    ZQListItem* item = nullptr;
    std::string text;
    std::uint16_t picture = 0;
    if (ERRREC* err = GetItemInfo(i, &item, &text, &picture)) {
      Report(err);
      break;
    }
    const int width = lay_out(metrics, text, 0, itemStops_, 0).end;
    widest = std::max(widest, width + tagColumnWidth_ + pictureColumnWidth_);
  }
  // The cap keeps the 16-bit cast from wrapping: 70000 would otherwise become 4464.
  SetContentWidth(static_cast<std::uint16_t>(std::min(widest, 0xFFFA)));
}

void ZQTagView::DrawTabbed(QPainter& p, const QRect& band, const std::string& text,
                           const std::array<std::int32_t, ZQ_TAG_VIEW_STOPS>& stops, int origin) {
  const Tabbed t = lay_out(QFontMetrics(font()), text, band.left(), stops, origin);
  for (const auto& [x, run] : t.runs) {
    // The extra 1000 pixels keep a run from being cut at the band's right edge; the lower bound of
    // 0 keeps the width from going negative for a run that starts beyond even that.
    p.drawText(QRect(x, band.top(), std::max(0, band.right() - x + 1000), band.height()),
               Qt::AlignLeft | Qt::AlignVCenter, run);
  }
}

void ZQTagView::DrawHeader(QPainter& p) {
  const QColor window = palette().color(QPalette::Base), ink = palette().color(QPalette::Text);
  const int w = ClientWidth();
  const int header = GetHeaderHeight();
  p.fillRect(QRect(0, 0, w, header), window);
  // The leading tab puts title 0 at stop 0 instead of at the left edge. Each later title then
  // takes the next stop, provided the one before it ends short of that stop.
  std::string text = "\t";
  const int count = GetHeaderTabCount();
  for (int i = 0; i < count; ++i) text += titles_[static_cast<std::size_t>(i)] + "\t";
  p.setPen(ink);
  const QRect band(-horzPosition_, lineHeight_ - textHeight_, w + horzPosition_, textHeight_);
  DrawTabbed(p, band, text, headerStops_, 2 - horzPosition_);
  std::uint16_t sort = 0;
  if (GetSortColumn(&sort)) {
    // Leaves out the last stop, which is the temporary edge stop when OnDraw has added one: with
    // three columns count is 4 and i runs from 0 to 2.
    for (int i = 0; i + 1 < count; ++i) {
      const int x = 2 - horzPosition_ + headerStops_[static_cast<std::size_t>(i)];
      p.fillRect(QRect(x, lineHeight_ - 2, titleWidths_[static_cast<std::size_t>(i)], 1),
                 i == sort ? ink : window);
    }
  }
  // With a line height of 16 the header is 20 high: the two rules lie at y 17 and 19, the sort
  // mark at y 14.
  p.fillRect(QRect(0, header - 3, w, 1), ink);
  p.fillRect(QRect(0, header - 1, w, 1), ink);
}

QRect ZQTagView::GetTagBoxRect(std::uint32_t row) const {
  const QRect box = tag_.GetRect();
  // Repeats the value of GetHeaderHeight, which is not const; a header of another height must
  // change both. With line height 16, tag column 21, no scrolling and a box of 11 by 11, row 2
  // starts at 20 + 32 = 52 and its box stands at (5, 54).
  const int top = lineHeight_ + 4 + static_cast<int>(row) * lineHeight_;
  return QRect((tagColumnWidth_ - box.width()) / 2 - horzPosition_,
               top + (lineHeight_ - box.height()) / 2, box.width(), box.height());
}

void ZQTagView::DrawItem(QPainter& p, std::uint32_t row, ZQListItem* item, const std::string& text,
                         std::uint16_t picture) {
  ZQListModel* m = GetModel();
  const QColor window = palette().color(QPalette::Base);
  const int top = GetHeaderHeight() + static_cast<int>(row) * lineHeight_;
  const int left = -horzPosition_;
  p.fillRect(QRect(left, top, tagColumnWidth_, lineHeight_), window);
  if (item->IsTaggable()) {
    tag_.SetOwner(this);
    tag_.MoveTo(GetTagBoxRect(row).topLeft());
    tag_.SetImageSet(item->IsTagged() ? 1 : 0);
    // The box of the pressed row is left out here, because OnDraw paints pressed_ in its place
    // after all lines.
    if (notPressed_ || pressedRow_ != row) tag_.Paint(&p);
  }
  const bool current = m && item->GetIndex() == m->GetCurrentIndex();
  // Only a view with the focus highlights its current line; without it the line gets the hatched
  // frame at the end.
  const bool active = current && HasActiveFocus();
  const QColor back = active ? palette().color(QPalette::Highlight) : window;
  const QRect picture_rect(left + tagColumnWidth_, top, pictureColumnWidth_, lineHeight_);
  p.fillRect(picture_rect, back);
  pictures_.SetBackgroundColor(back);
  if (pictures_.Begin(&p, ZQ_STRIP_COMPOSED)) {
    pictures_.Draw(picture_rect, picture, 0);
    pictures_.End();
  }
  pictures_.SetBackgroundColor(window);
  const int text_left = picture_rect.right() + 1;
  const QRect text_rect(text_left, top, ClientWidth() - text_left, lineHeight_);
  // The closing tab stretches the background to the next stop, at the latest the edge stop if
  // there is one. With client width 300, scroll position 20 and columns of 20 and 16, text_left is
  // 16 and the edge stop of 320 falls at 336, past the right edge.
  const std::string shown = text + "\t";
  const Tabbed t = lay_out(QFontMetrics(font()), shown, text_left, itemStops_, text_left);
  const QRect filled(text_left, top, std::max(0, t.end - text_left), lineHeight_);
  p.fillRect(filled, back);
  p.setPen(active ? palette().color(QPalette::HighlightedText) : palette().color(QPalette::Text));
  DrawTabbed(p, text_rect, shown, itemStops_, text_left);
  if (current && !active) DrawHatchedFrame(p, text_rect);
}

void ZQTagView::OnDraw(qv::gui::DeviceContext& dc) {
  PrepareLines(CanDraw());
  QPainter& p = dc.painter();
  p.setFont(font());
  ZQListModel* m = GetModel();
  int item_edge = -1, header_edge = -1;
  if (m && textHeight_) {
    item_edge = AddEdgeStop(itemStops_, GetItemTabCount());
    header_edge = AddEdgeStop(headerStops_, GetHeaderTabCount());
  }
  DrawHeader(p);
  ERRREC* err = nullptr;
  std::uint32_t rows = 0;
  if (m && pageSize_ != 0) {
    std::int32_t i = m->GetLineCount() ? m->GetTopIndex() : -1;
    // Goes one line beyond the full page, for a line partly visible at the bottom. An error ends
    // the loop but not the method, so the stops are still restored and the error is reported last.
    while (i != -1 && rows < pageSize_ + 1u && !err) {
      ZQListItem* item = nullptr;
      std::string text;
      std::uint16_t picture = 0;
      err = GetItemInfo(i, &item, &text, &picture);
      if (!err && item) DrawItem(p, rows, item, text, picture);
      i = m->GetNext(i);
      ++rows;
    }
  }
  if (rows < pageSize_ + 1u) {
    const int from = GetHeaderHeight() + static_cast<int>(rows) * lineHeight_;
    p.fillRect(QRect(0, from, ClientWidth(), ClientHeight() - from),
               palette().color(QPalette::Base));
  }
  if (!notPressed_) pressed_.Paint(&p);
  // Clears the temporary stops, so that the tab counts are right again and the next paint can
  // place the edge for the width it finds.
  if (item_edge >= 0) itemStops_[static_cast<std::size_t>(item_edge)] = 0;
  if (header_edge >= 0) headerStops_[static_cast<std::size_t>(header_edge)] = 0;
  AfterDraw(p);
  Report(err);
}

// A null return means success or nothing to do: no model, no line, or a line that cannot be
// tagged.
ERRREC* ZQTagView::ToggleTag(std::int32_t index) {
  ZQListModel* m = GetModel();
  if (!m || index == -1) return nullptr;
  ZQListItem* item = nullptr;
  if (ERRREC* err = m->GetItem(index, &item)) return err;
  if (!item->IsTaggable()) return nullptr;
  return item->IsTagged() ? UntagItem(index) : TagItem(index);
}

// Returning false keeps Qt from moving the focus on Tab, so the key arrives in keyPressEvent.
bool ZQTagView::focusNextPrevChild(bool) { return false; }

void ZQTagView::keyPressEvent(QKeyEvent* event) {
  ZQListModel* m = GetModel();
  if (!m) {
    OnOtherKeyDown(event);
    return;
  }
  if (event->text() == " ") {
    if (m->GetCurrentIndex() == -1) return;
    ERRREC* err = ToggleTag(m->GetCurrentIndex());
    if (!err) InvalidateCurrentRow();
    Report(err);
    return;
  }
  CursorOrOtherKey(m, event);
}

int ZQTagView::TitleAt(int x) {
  // The loop below skips the last stop; with the edge stop added, the last real title is tested
  // too.
  const int edge = AddEdgeStop(headerStops_, GetHeaderTabCount());
  const int count = GetHeaderTabCount();
  int found = -1;
  for (int i = 0; i + 1 < count && found == -1; ++i) {
    const int stop = headerStops_[static_cast<std::size_t>(i)];
    if (stop < x && x < stop + titleWidths_[static_cast<std::size_t>(i)]) found = i;
  }
  if (edge >= 0) headerStops_[static_cast<std::size_t>(edge)] = 0;
  return found;
}

void ZQTagView::mousePressEvent(QMouseEvent* event) {
  ZQListModel* m = GetModel();
  const QPoint at = event->position().toPoint();
  // A line height of 0 must be turned away here, because the row is found by dividing by it.
  if (event->button() != Qt::LeftButton || !m || lineHeight_ == 0) {
    ZQBaseScrollView::mousePressEvent(event);
    return;
  }
  if (at.y() < GetHeaderHeight()) {
    // Titles start 2 pixels in (the header's tab origin).
    const int column = TitleAt(at.x() + horzPosition_ - 2);
    if (column != -1) OnHeaderClick(1, event->modifiers(), column);
    return;
  }
  // With a header of 20 and lines of 16, a click at y 55 gives 35 / 16 = row 2, counted from the
  // top line.
  const auto row = static_cast<std::uint32_t>((at.y() - GetHeaderHeight()) / lineHeight_);
  const std::int32_t i = m->GetIndexAtRow(row);
  if (i == -1) return;
  ZQListItem* item = nullptr;
  if (ERRREC* err = m->GetItem(i, &item)) {
    Report(err);
    return;
  }
  if (item->IsTaggable() && GetTagBoxRect(row).contains(at)) {
    // The copy carries the pressed state, while tag_ goes on being moved from row to row by
    // DrawItem. The tag itself does not change until the button is released.
    pressed_ = tag_;
    pressed_.MoveTo(GetTagBoxRect(row).topLeft());
    pressed_.SetImageSet(item->IsTagged() ? 1 : 0);
    pressed_.SetOwner(this);
    pressed_.OnButtonDown(at);
    notPressed_ = 0;
    pressedRow_ = row;
  }
  // A press on the tag box comes here too: the release toggles the current line, so the pressed
  // line has to become current first.
  if (ERRREC* err = m->SetCurrentIndex(i, false)) {
    Report(err);
    return;
  }
  OnCurrentChanged();
  update();
}

void ZQTagView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  // During a press only the box follows the mouse; neither the cursor shape nor the base class is
  // involved.
  if (!notPressed_) {
    pressed_.OnMouseMove(at);
    return;
  }
  // Over a column title the column cursor shows.
  if (hasCursor_ && at.y() < GetHeaderHeight() && TitleAt(at.x() + horzPosition_ - 2) != -1) {
    setCursor(columnCursor_);
  } else {
    unsetCursor();
  }
  ZQBaseScrollView::mouseMoveEvent(event);
}

void ZQTagView::mouseReleaseEvent(QMouseEvent* event) {
  if (notPressed_) {
    ZQBaseScrollView::mouseReleaseEvent(event);
    return;
  }
  const int clicked = pressed_.OnButtonUp(event->position().toPoint());
  // Cleared before the repaint, so that DrawItem paints the box of this row itself again.
  notPressed_ = 1;
  update();
  ZQListModel* m = GetModel();
  // A result of 0 from the button leaves the tag as it was.
  if (clicked && m) {
    EH_Delete(ToggleTag(m->GetCurrentIndex()));
    InvalidateCurrentRow();
  }
}

void ZQTagView::VerticalScroll(int action, int thumb) { ScrollModel(GetModel(), action, thumb); }

void ZQTagView::resizeEvent(QResizeEvent* event) {
  ZQBaseScrollView::resizeEvent(event);
  KeepCurrentOnPage(GetModel());
}
