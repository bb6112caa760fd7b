// The tree view: a ZQTreeListModel drawn as an indented tree, one item per
// line: a tag box, the connecting tree lines, an expand or collapse box for
// items with children, the item's picture and its text. Keys, clicks, the
// scroll bars and the commands of the Tree and Select menus become model
// operations. The view holds no data: GetModel and GetItemInfo of a derived
// class give the model and each line's item, text and picture; tagging is
// delegated to virtual operations too.
//
// Pictures shared by every tree view: the item pictures given to
// LoadBitmaps, the tree lines (bitmap 17104, cells 25 x 100: 0 blank, 1
// vertical, 2 corner, 3 tee, 4 horizontal, 5 horizontal with a branch
// down), the tag box (17101, 11 x 11: image sets 0 empty, 1 tagged, 2
// partly tagged), the expand (17102) and collapse (17103) boxes, 12 x 12.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <string>

#include "guifw/image_strip.h"
#include "guifw/scroll_view.h"
#include "guifw/tree_list_model.h"

inline constexpr std::uint32_t ZQ_ERR_BITMAP = 0x69000C;  // "%d" bitmap id
inline constexpr std::uint32_t ZQ_ERR_TITLES = 0x69000B;  // "%d" first string id

namespace zqcmd {
constexpr std::uint16_t kCollapseOne = 37100, kCollapseAll = 37101, kExpandOne = 37102,
                        kExpandSubtree = 37103, kExpandAll = 37104, kTagCurrent = 37105,
                        kTagSubtree = 37106, kNextTagged = 37107, kClearTags = 37108;
}

class ZQTreeView : public ZQBaseScrollView {
 public:
  explicit ZQTreeView(QWidget* parent = nullptr);
  ~ZQTreeView() override;

  virtual ZQTreeListModel* GetModel() { return nullptr; }
  [[nodiscard]] virtual ERRREC* GetItemInfo(std::int32_t index, ZQTreeListItem** item,
                                            std::string* text, std::uint16_t* picture);
  // mode: 0 tag, 1 untag, 2 toggle.
  [[nodiscard]] virtual ERRREC* TagItem(std::int32_t index, int mode);
  [[nodiscard]] virtual ERRREC* TagSubtree(std::int32_t index);
  virtual void ClearTags() {}
  virtual bool GetTitle(std::string* /*title*/) { return false; }
  virtual bool CanDraw() { return true; }
  virtual void AfterDraw() {}
  [[nodiscard]] virtual ERRREC* DrawItem(QPainter& p, std::uint32_t row, ZQTreeListItem* item,
                                         const std::string& text, std::uint16_t picture);

  ZQListModel* LineModel() override { return GetModel(); }
  std::uint16_t GetHeaderHeight() override { return headerHeight_; }
  void OnDraw(qv::gui::DeviceContext& dc) override;

  // The layout of this view's lines.
  [[nodiscard]] ERRREC* SetBitmaps(int pictureHeight, int pictureWidth, std::uint16_t minLineHeight,
                                   int tagColumnWidth, int treeCellWidth, int imageColumnWidth);
  // Loads the shared pictures (once, at start-up); the first missing one:
  // ZQ_ERR_BITMAP with its id.
  [[nodiscard]] static ERRREC* LoadBitmaps(std::uint16_t pictureBitmap);
  static void FreeBitmaps();
  // 0 current item expanded with children, 1 collapsed with children, 2
  // neither.
  int CurrentState() const { return currentState_; }
  int PressedKind() const { return pressedKind_; }
  QRect GetTagBoxRect(std::uint32_t row) const;
  QRect GetExpandBoxRect(std::uint32_t row, const ZQTreeListItem* item);
  void MeasureContentWidth() override;

 protected:
  void keyPressEvent(class QKeyEvent* event) override;
  void mousePressEvent(class QMouseEvent* event) override;
  void mouseMoveEvent(class QMouseEvent* event) override;
  void mouseReleaseEvent(class QMouseEvent* event) override;
  void resizeEvent(class QResizeEvent* event) override;
  // Tab is the view's own key (the next tagged item).
  bool focusNextPrevChild(bool next) override;
  void VerticalScroll(int action, int thumb) override;

 private:
  void DrawHeader(QPainter& p);
  void UpdateCurrentState();
  void RepaintFromCurrent();
  int GetItemWidth(ZQTreeListItem* item, const std::string& text);
  void DrawCell(int x, int top, int cell, int cells = 1);

  std::uint16_t headerHeight_ = 0;
  int tagColumnWidth_ = 0;
  int treeCellWidth_ = 0;
  int imageColumnWidth_ = 0;
  std::uint32_t pressedRow_ = 0;
  int pressedKind_ = 3;
  ZQImageButton pressed_;
  int currentState_ = 0;
};
