// The common base of the line-oriented owner-drawn views (the tree and tag
// views): scrolls by lines vertically (the derived view keeps its top
// line) and by pixels horizontally (an offset the derived view subtracts
// when it draws), measures its font into a line height, works out how many
// whole lines fit below an optional header band, and keeps the two scroll
// bars in step.
//
// Header modes: 1 and 3 scroll the header sideways with the lines; any
// other value keeps it in place.
//
// The active focus (for drawing the current line highlighted): the view's
// window is the active window and the view has the keyboard focus; a view
// that had the focus last takes it back when its window is active again.
//
// Threads: the user-interface thread only.
#pragma once

#include <QScrollBar>
#include <cstdint>

#include "guifw/list_model.h"
#include "platform/gui/frame_window.h"

struct ERRREC;

class ZQBaseScrollView : public qv::gui::View {
 public:
  ZQBaseScrollView(std::uint16_t minLineHeight, std::int32_t headerMode, QWidget* parent = nullptr);
  ~ZQBaseScrollView() override;

  // The line model's lines and the position of its top line (0 without a
  // model).
  virtual std::uint32_t GetLineCount();
  virtual std::uint32_t GetTopPosition();
  virtual std::uint16_t GetHeaderHeight() { return 0; }
  virtual void OnMetricsChanged() {}
  // The model whose lines the view shows (null: none).
  virtual ZQListModel* LineModel() { return nullptr; }
  // Characters and keys the view does not use: the default handling.
  virtual void OnOtherChar(class QKeyEvent* event);
  virtual void OnOtherKeyDown(class QKeyEvent* event);
  virtual void OnCurrentChanged() {}

  void OnInitialUpdate() override;
  // Measures the view's font: character width, text height, line height.
  void RecalcMetrics();
  void SetHorzScrollBars(bool on);
  bool HorzScrollBars() const { return horzScrollBars_; }
  void SetMinLineHeight(std::uint16_t pixels);
  void SetContentWidth(std::uint16_t pixels);
  void RecalcPageSize();
  void UpdateScrollBars();
  void InvalidateRow(std::uint32_t row);
  void InvalidateFromRow(std::uint32_t row);
  void InvalidateHeader();
  bool HasActiveFocus();

  std::uint16_t GetLineHeight() const { return lineHeight_; }
  std::uint16_t GetTextHeight() const { return textHeight_; }
  std::uint16_t GetCharWidth() const { return charWidth_; }
  std::uint16_t GetScrollX() const { return horzPosition_; }
  std::uint16_t GetHorzRange() const { return horzRange_; }
  std::uint16_t GetContentWidth() const { return contentWidth_; }
  std::uint16_t GetPageSize() const { return pageSize_; }
  bool VerticalBarShown() const { return verticalShown_; }
  QScrollBar* VerticalBar() { return vertical_; }
  QScrollBar* HorizontalBar() { return horizontal_; }
  // The client area left to the lines (the view less its scroll bars).
  int ClientWidth() const;
  int ClientHeight() const;
  // A horizontal scroll action (QAbstractSlider actions).
  void HorizontalScroll(int action, int thumb);

 protected:
  // Reports a failure through the process's error manager.
  void Report(ERRREC* chain);
  // Moves the lines and, where the header scrolls too, the header.
  void ScrollContents(int dx, int dy, bool belowHeaderOnly);
  void focusInEvent(class QFocusEvent* event) override;
  void focusOutEvent(class QFocusEvent* event) override;
  void resizeEvent(class QResizeEvent* event) override;
  virtual void VerticalScroll(int /*action*/, int /*thumb*/) {}
  // The model's side of a vertical scroll action: line moves scroll the
  // lines below the header when the top moved, the others repaint all.
  void ScrollModel(ZQListModel* model, int action, int thumb);
  // The cursor keys of the line views (Tab to the next tagged item, the
  // page and end keys, the arrows without Shift): 1 when the model moved
  // (or *err says why not), 0 for a key that is none of them, -1 for one
  // that had nothing to do.
  int CursorKey(ZQListModel* model, class QKeyEvent* event, ERRREC** err);
  // After a resize: the page size into the model and the current line kept
  // on the page.
  void KeepCurrentOnPage(ZQListModel* model);
  // A key of the views: the cursor keys move the model (then
  // OnCurrentChanged and a repaint), the others go to OnOtherChar /
  // OnOtherKeyDown.
  void CursorOrOtherKey(ZQListModel* model, class QKeyEvent* event);
  // Repaints the current line when it is on the page.
  void InvalidateCurrentRow();
  // Before a paint: the horizontal bar by the setting, the page size into
  // the model, the content width, the scroll bars.
  void PrepareLines(bool canDraw);
  virtual void MeasureContentWidth() {}
  // The frame of a current line while the view lacks the active focus.
  static void DrawHatchedFrame(class QPainter& p, const QRect& r);

  std::int32_t headerMode_;
  std::uint16_t minLineHeight_;
  std::uint16_t lineHeight_ = 0;
  std::uint16_t textHeight_ = 0;
  std::uint16_t charWidth_ = 0;
  std::uint16_t pageSize_ = 0;
  std::uint16_t horzPosition_ = 0;
  std::uint16_t horzRange_ = 0;
  std::uint16_t contentWidth_ = 0;
  bool horzScrollBars_ = true;
  bool registered_ = false;  // with the application object
  bool verticalShown_ = false;
  bool focused_ = false;

 private:
  void PlaceBars();
  QScrollBar* vertical_;
  QScrollBar* horizontal_;
};
