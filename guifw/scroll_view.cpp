/*
 * Turns scroll-bar actions, cursor keys, resizes and focus changes into moves of a line model and
 * of a pixel offset. A vertical action reaches VerticalScroll, which is empty here; a derived view
 * overrides it and can hand the action to ScrollModel. Horizontal actions change the offset held
 * in this class. PrepareLines goes from the measured line height to the page size, the content
 * width and the bars, so RecalcMetrics has to run first. Errors from the model end in Report,
 * which uses up the chain.
 */
#include "guifw/scroll_view.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>

#include "foundation/error_record.h"
#include "guifw/view_accessibility.h"
#include "guifw/win_app.h"
#include "platform/gui/dialog_font.h"
#include "services/error_manager.h"

ZQBaseScrollView::ZQBaseScrollView(std::uint16_t minLineHeight, std::int32_t headerMode,
                                   QWidget* parent)
    : qv::gui::View(parent), headerMode_(headerMode), minLineHeight_(minLineHeight) {
  vertical_ = new QScrollBar(Qt::Vertical, this);
  horizontal_ = new QScrollBar(Qt::Horizontal, this);
  vertical_->hide();
  setFocusPolicy(Qt::StrongFocus);
  // actionTriggered comes after the slider position is adjusted but before the value follows,
  // hence sliderPosition(). The setValue calls in UpdateScrollBars do not emit it, so they do not
  // come back as scroll actions.
  QObject::connect(vertical_, &QScrollBar::actionTriggered, this,
                   [this](int action) { VerticalScroll(action, vertical_->sliderPosition()); });
  QObject::connect(horizontal_, &QScrollBar::actionTriggered, this,
                   [this](int action) { HorizontalScroll(action, horizontal_->sliderPosition()); });
  PlaceBars();
}

ZQBaseScrollView::~ZQBaseScrollView() {
  // registered_ is set in OnInitialUpdate, so a view destroyed before that is not unregistered.
  if (ZQWinApp* app = ZQWinApp::Current(); app && registered_) app->UnregisterView(this);
}

// Takes over the chain: the manager reports and frees it, or without a manager it is deleted
// unseen. Null means success, so a model call's result can be passed in directly.
void ZQBaseScrollView::Report(ERRREC* chain) {
  if (!chain) return;
  if (EHMGR* manager = EHMGR_Get()) {
    EHMGR_ReportAndFree(manager, chain);
  } else {
    EH_Delete(chain);
  }
}

std::uint32_t ZQBaseScrollView::GetLineCount() {
  ZQListModel* m = LineModel();
  return m ? m->GetLineCount() : 0;
}

std::uint32_t ZQBaseScrollView::GetTopPosition() {
  ZQListModel* m = LineModel();
  return m ? m->GetPosition(m->GetTopIndex()) : 0;
}

void ZQBaseScrollView::OnInitialUpdate() {
  qv::gui::View::OnInitialUpdate();
  // The application's font and scroll-bar setting reach the view from here on.
  if (ZQWinApp* app = ZQWinApp::Current()) {
    app->RegisterView(this);
    registered_ = true;
    if (ZQAppProfile* profile = app->GetProfile()) SetHorzScrollBars(profile->GetHorzScrollBars());
    if (const QFont* font = app->GetAppFont()) setFont(*font);
  }
  RecalcMetrics();
}

// The line height is the larger of the minimum and the text height: 18 and 15 give 18, 18 and 22
// give 22. OnMetricsChanged runs last, so an override reads the new values.
void ZQBaseScrollView::RecalcMetrics() {
  const QFontMetrics metrics(font());
  charWidth_ = static_cast<std::uint16_t>(metrics.averageCharWidth());
  textHeight_ = static_cast<std::uint16_t>(metrics.height() + metrics.leading());
  lineHeight_ = std::max(minLineHeight_, textHeight_);
  OnMetricsChanged();
  update();
}

void ZQBaseScrollView::SetHorzScrollBars(bool on) {
  horzScrollBars_ = on;
  PlaceBars();
  update();
}

void ZQBaseScrollView::SetMinLineHeight(std::uint16_t pixels) {
  minLineHeight_ = pixels;
  lineHeight_ = std::max(minLineHeight_, textHeight_);
}

void ZQBaseScrollView::SetContentWidth(std::uint16_t pixels) {
  contentWidth_ = static_cast<std::uint16_t>(pixels + 5);
}

int ZQBaseScrollView::ClientWidth() const {
  return width() - (vertical_->isVisible() ? vertical_->sizeHint().width() : 0);
}

int ZQBaseScrollView::ClientHeight() const {
  return height() - (horizontal_->isVisible() ? horizontal_->sizeHint().height() : 0);
}

// The horizontal bar's width depends on whether the vertical bar is visible, so this must run
// again after that changes, as UpdateScrollBars does.
void ZQBaseScrollView::PlaceBars() {
  const int vw = vertical_->sizeHint().width();
  const int hh = horizontal_->sizeHint().height();
  horizontal_->setVisible(horzScrollBars_);
  const int bottom = horzScrollBars_ ? hh : 0;
  vertical_->setGeometry(width() - vw, 0, vw, height() - bottom);
  horizontal_->setGeometry(0, height() - hh, width() - (vertical_->isVisible() ? vw : 0), hh);
}

void ZQBaseScrollView::resizeEvent(QResizeEvent* event) {
  PlaceBars();
  qv::gui::View::resizeEvent(event);
}

// Counts whole lines below the header: a client height of 200, a header of 20 and lines of 16 give
// 180 / 16 = 11. The height left is signed, so a view shorter than its header gets a page of 0.
void ZQBaseScrollView::RecalcPageSize() {
  const auto available = static_cast<std::int16_t>(ClientHeight() - GetHeaderHeight());
  pageSize_ = lineHeight_ > 0 && lineHeight_ < available
                  ? static_cast<std::uint16_t>(available / lineHeight_)
                  : 0;
}

void ZQBaseScrollView::UpdateScrollBars() {
  const std::uint32_t n = GetLineCount();
  const bool shown = pageSize_ < n;
  // The last top position still leaves a full page: 100 lines with a page of 11 give a range of 0
  // to 89.
  if (shown) {
    const QSignalBlocker block(vertical_);
    vertical_->setRange(0, static_cast<int>(n - pageSize_));
    vertical_->setPageStep(std::max<int>(1, pageSize_));
    vertical_->setValue(static_cast<int>(GetTopPosition()));
  }
  if (shown != verticalShown_ || vertical_->isVisible() != shown) {
    verticalShown_ = shown;
    vertical_->setVisible(shown);
    PlaceBars();
  }
  if (!horzScrollBars_) return;
  // Read after the vertical bar is shown or hidden, since its width is taken off. Content of 505
  // in 400 pixels gives a range of 105; with the view already at 150, the range becomes 150.
  const int w = ClientWidth();
  std::uint16_t range = contentWidth_ > w ? static_cast<std::uint16_t>(contentWidth_ - w) : 0;
  if (range < horzPosition_) range = horzPosition_;  // the position is never cut back here
  horzRange_ = range;
  const QSignalBlocker block(horizontal_);
  if (range) {
    horizontal_->setEnabled(true);
    horizontal_->setRange(0, range);
    horizontal_->setValue(horzPosition_);
  } else {
    // The range was raised to at least the position, so a range of 0 means that horzPosition_ is 0
    // too.
    horizontal_->setEnabled(false);
    horizontal_->setRange(0, 0);
    horizontal_->setValue(0);
  }
}

void ZQBaseScrollView::ScrollContents(int dx, int dy, bool belowHeaderOnly) {
  const int header = belowHeaderOnly ? GetHeaderHeight() : 0;
  scroll(dx, dy, QRect(0, header, ClientWidth(), ClientHeight() - header));
}

// Keeps the new offset between 0 and the range: with a character width of 7, a step left from 5
// stops at 0, and a step right from 98 in a range of 100 stops at 100.
void ZQBaseScrollView::HorizontalScroll(int action, int thumb) {
  if (horzRange_ == 0) return;
  const int old = horzPosition_;
  int now = old;
  const int range = horzRange_;
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
      now = old > charWidth_ ? old - charWidth_ : 0;
      break;
    case QAbstractSlider::SliderPageStepSub:
      now = old > 10 * charWidth_ ? old - 10 * charWidth_ : 0;
      break;
    case QAbstractSlider::SliderSingleStepAdd:
      if (old >= range) return;
      now = std::min(old + charWidth_, range);
      break;
    case QAbstractSlider::SliderPageStepAdd:
      if (old >= range) return;
      now = std::min(old + 10 * charWidth_, range);
      break;
    case QAbstractSlider::SliderMove:
      now = std::clamp(thumb, 0, range);
      break;
    case QAbstractSlider::SliderToMinimum:
      if (old == 0) return;
      now = 0;
      break;
    case QAbstractSlider::SliderToMaximum:
      if (old == range) return;
      now = range;
      break;
    default:
      return;
  }
  // Stored before the pixels move, so that the uncovered strip is drawn with the new offset. Going
  // from 20 to 27 shifts the picture by -7, to the left.
  horzPosition_ = static_cast<std::uint16_t>(now);
  const bool header_scrolls = headerMode_ == 1 || headerMode_ == 3;
  ScrollContents(old - now, 0, !header_scrolls);
}

// The row counts from the top of the page, not of the model: with a header of 20 and lines of 16,
// row 3 starts at 68.
void ZQBaseScrollView::InvalidateRow(std::uint32_t row) {
  update(QRect(0, GetHeaderHeight() + static_cast<int>(row) * lineHeight_, width(), lineHeight_));
}

void ZQBaseScrollView::InvalidateFromRow(std::uint32_t row) {
  const int top = GetHeaderHeight() + static_cast<int>(row) * lineHeight_;
  update(QRect(0, top, width(), std::max(0, height() - top)));
}

void ZQBaseScrollView::InvalidateHeader() {
  if (GetHeaderHeight()) update(QRect(0, 0, width(), GetHeaderHeight()));
}

// More than a query: a view still marked as focused takes the keyboard focus back when its window
// is active. The focus widget is then read again, so the answer covers a focus just regained.
bool ZQBaseScrollView::HasActiveFocus() {
  const bool active = isActiveWindow();
  if (focused_ && active && QApplication::focusWidget() != this) setFocus();
  return active && QApplication::focusWidget() == this;
}

void ZQBaseScrollView::focusInEvent(QFocusEvent* event) {
  qv::gui::View::focusInEvent(event);
  focused_ = true;
  InvalidateCurrentRow();
}

void ZQBaseScrollView::focusOutEvent(QFocusEvent* event) {
  qv::gui::View::focusOutEvent(event);
  focused_ = false;
  InvalidateCurrentRow();
}

void ZQBaseScrollView::OnOtherChar(QKeyEvent* event) { qv::gui::View::keyPressEvent(event); }
void ZQBaseScrollView::OnOtherKeyDown(QKeyEvent* event) { qv::gui::View::keyPressEvent(event); }

void ZQBaseScrollView::InvalidateCurrentRow() {
  ZQListModel* m = LineModel();
  std::uint16_t row = 0;
  if (m && m->GetRowOfIndex(m->GetCurrentIndex(), &row)) InvalidateRow(row);
  ZQ_NotifyCurrentLine(this);
}

void ZQBaseScrollView::DrawHatchedFrame(QPainter& p, const QRect& r) {
  QImage hatch = qv::gui::LoadImageResource(qv::gui::ResourceKind::Bitmap,
                                            qv::gui::ResourceName("BITMAP_HATCH_PATTERN"));
  // Falls back to a grey pattern when the bitmap cannot be loaded. QRect's right() and bottom()
  // are the last pixels inside, so the edges stay within r.
  QBrush brush = hatch.isNull() ? QBrush(Qt::gray, Qt::Dense4Pattern) : QBrush(hatch);
  p.fillRect(QRect(r.left(), r.top(), r.width(), 1), brush);
  p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), brush);
  p.fillRect(QRect(r.left(), r.top(), 1, r.height()), brush);
  p.fillRect(QRect(r.right(), r.top(), 1, r.height()), brush);
}

void ZQBaseScrollView::CursorOrOtherKey(ZQListModel* m, QKeyEvent* event) {
  ERRREC* err = nullptr;
  const int moved = CursorKey(m, event, &err);
  // The key was recognised but had nothing to do, so it is dropped and not offered to the other
  // handlers.
  if (moved < 0) return;
  if (moved == 0) {
    const QString typed = event->text();
    // A key without text, such as a function key, or with a control character, such as Backspace,
    // goes to OnOtherKeyDown.
    if (!typed.isEmpty() && typed[0].isPrint()) {
      OnOtherChar(event);
    } else {
      OnOtherKeyDown(event);
    }
    return;
  }
  if (err) {
    Report(err);
    return;
  }
  OnCurrentChanged();
  ZQ_NotifyCurrentLine(this);
  update();
}

// The top index is compared before and after a line move, so at either end of the list the pixels
// stay put. Moving up a line shifts the picture down, hence the positive dy.
void ZQBaseScrollView::ScrollModel(ZQListModel* m, int action, int thumb) {
  if (!m) return;
  const std::int32_t top = m->GetTopIndex();
  ERRREC* err = nullptr;
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
      err = m->ScrollLineUp();
      if (m->GetTopIndex() != top) ScrollContents(0, lineHeight_, true);
      break;
    case QAbstractSlider::SliderSingleStepAdd:
      err = m->ScrollLineDown();
      if (m->GetTopIndex() != top) ScrollContents(0, -lineHeight_, true);
      break;
    case QAbstractSlider::SliderPageStepSub:
      err = m->ScrollPageUp();
      update();
      break;
    case QAbstractSlider::SliderPageStepAdd:
      err = m->ScrollPageDown();
      update();
      break;
    case QAbstractSlider::SliderMove:
      // The bar works in positions and the model in indexes, so the thumb is translated first.
      err = m->SetTopIndex(m->GetIndexAtPosition(static_cast<std::uint32_t>(thumb)));
      update();
      break;
    case QAbstractSlider::SliderToMinimum:
      err = m->ScrollToTop();
      update();
      break;
    case QAbstractSlider::SliderToMaximum:
      err = m->ScrollToBottom();
      update();
      break;
    default:
      break;
  }
  Report(err);
}

int ZQBaseScrollView::CursorKey(ZQListModel* m, QKeyEvent* event, ERRREC** err) {
  *err = nullptr;
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  switch (event->key()) {
    case Qt::Key_Tab: {
      const std::int32_t x = m->FindNextTagged();
      if (x == -1 || x == m->GetCurrentIndex()) return -1;
      *err = m->SetCurrentIndex(x, true);
      return 1;
    }
    case Qt::Key_PageUp:
      *err = m->CursorPageUp();
      return 1;
    case Qt::Key_PageDown:
      *err = m->CursorPageDown();
      return 1;
    case Qt::Key_End:
      *err = m->CursorEnd();
      return 1;
    case Qt::Key_Home:
      *err = m->CursorHome();
      return 1;
    case Qt::Key_Up:
      if (shift) return -1;
      *err = m->CursorUp();
      return 1;
    case Qt::Key_Down:
      if (shift) return -1;
      *err = m->CursorDown();
      return 1;
    default:
      return 0;
  }
}

void ZQBaseScrollView::KeepCurrentOnPage(ZQListModel* m) {
  if (!m || lineHeight_ == 0) return;
  RecalcPageSize();
  // The model needs the new page size before the unchanged current index is set again, which
  // brings that line back onto the page.
  m->SetPageSize(pageSize_);
  if (m->GetLineCount() && m->GetCurrentIndex() != -1) {
    Report(m->SetCurrentIndex(m->GetCurrentIndex(), true));
  }
}

// The order matters: the horizontal bar's visibility changes the client height and so the page
// size, and UpdateScrollBars needs both the page size and the content width.
void ZQBaseScrollView::PrepareLines(bool canDraw) {
  ZQListModel* m = LineModel();
  if (!canDraw || !m) return;
  horizontal_->setVisible(horzScrollBars_);
  RecalcPageSize();
  m->SetPageSize(pageSize_);
  MeasureContentWidth();
  UpdateScrollBars();
}
