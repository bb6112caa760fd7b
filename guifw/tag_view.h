// The tag view: a ZQListModel drawn as a flat list of lines in columns (a
// tag box, the item's picture, and a text whose columns are separated by
// tab characters and aligned on tab stops) under a one-line header of
// column titles that scrolls sideways with the lines. Keys, clicks, the
// scroll bars and two commands move the model's cursor and top line and
// toggle tags. The view holds no data: GetModel and GetItemInfo of a
// derived class give the model and each line's item, text and picture.
//
// Threads: the user-interface thread only.
#pragma once

#include <QCursor>
#include <array>
#include <cstdint>
#include <string>

#include "guifw/image_strip.h"
#include "guifw/list_model.h"
#include "guifw/scroll_view.h"

inline constexpr int ZQ_TAG_VIEW_STOPS = 12;

class ZQTagView : public ZQBaseScrollView {
 public:
  explicit ZQTagView(QWidget* parent = nullptr);
  ZQTagView(std::uint16_t pictureBitmap, int pictureHeight, int pictureWidth,
            std::uint16_t minLineHeight, int tagColumnWidth, int pictureColumnWidth,
            QWidget* parent = nullptr);
  ~ZQTagView() override;

  virtual ZQListModel* GetModel() { return nullptr; }
  [[nodiscard]] virtual ERRREC* GetItemInfo(std::int32_t index, ZQListItem** item,
                                            std::string* text, std::uint16_t* picture);
  [[nodiscard]] virtual ERRREC* TagItem(std::int32_t index);
  [[nodiscard]] virtual ERRREC* UntagItem(std::int32_t index);
  virtual void ClearTags() {}
  virtual bool GetSortColumn(std::uint16_t* /*column*/) { return false; }
  virtual void OnHeaderClick(int /*kind*/, Qt::KeyboardModifiers /*flags*/, int /*column*/) {}
  virtual void DrawHeader(QPainter& p);
  virtual void DrawItem(QPainter& p, std::uint32_t row, ZQListItem* item, const std::string& text,
                        std::uint16_t picture);
  virtual bool CanDraw() { return true; }
  virtual void AfterDraw(QPainter& /*p*/) {}
  [[nodiscard]] virtual ERRREC* ToggleTag(std::int32_t index);

  ZQListModel* LineModel() override { return GetModel(); }
  std::uint16_t GetHeaderHeight() override { return static_cast<std::uint16_t>(lineHeight_ + 4); }
  void OnMetricsChanged() override;
  void OnDraw(qv::gui::DeviceContext& dc) override;

  // The first failure: ZQ_ERR_BITMAP with the resource's id.
  [[nodiscard]] ERRREC* SetBitmaps(std::uint16_t pictureBitmap, int pictureHeight, int pictureWidth,
                                   std::uint16_t minLineHeight, int tagColumnWidth,
                                   int pictureColumnWidth);
  // Zero-ended lists of pixel positions (at most 12 are kept).
  void SetItemTabStops(const std::int16_t* stops);
  void SetHeaderTabStops(const std::int16_t* stops);
  int GetItemTabCount() const;
  int GetHeaderTabCount() const;
  const std::array<std::int32_t, ZQ_TAG_VIEW_STOPS>& ItemTabStops() const { return itemStops_; }
  // Titles from consecutive strings; none: ZQ_ERR_TITLES with the first id.
  [[nodiscard]] ERRREC* LoadColumnTitles(std::uint16_t firstString);
  QRect GetTagBoxRect(std::uint32_t row) const;
  // The column whose title lies under x (content coordinates), or -1.
  int TitleAt(int x);
  bool Pressed() const { return notPressed_ == 0; }

 protected:
  void keyPressEvent(class QKeyEvent* event) override;
  void mousePressEvent(class QMouseEvent* event) override;
  void mouseMoveEvent(class QMouseEvent* event) override;
  void mouseReleaseEvent(class QMouseEvent* event) override;
  void resizeEvent(class QResizeEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void VerticalScroll(int action, int thumb) override;

 private:
  void MeasureContentWidth() override;
  // Adds a stop at the client's right edge when fewer than 11 are in use;
  // returns its slot or -1.
  int AddEdgeStop(std::array<std::int32_t, ZQ_TAG_VIEW_STOPS>& stops, int count);
  void DrawTabbed(QPainter& p, const QRect& band, const std::string& text,
                  const std::array<std::int32_t, ZQ_TAG_VIEW_STOPS>& stops, int origin);

  std::array<std::int32_t, ZQ_TAG_VIEW_STOPS> itemStops_{};
  std::array<std::int32_t, ZQ_TAG_VIEW_STOPS> headerStops_{};
  std::array<std::int32_t, ZQ_TAG_VIEW_STOPS> titleWidths_{};
  int tagColumnWidth_ = 0;
  int pictureColumnWidth_ = 0;
  std::uint32_t pressedRow_ = 0;
  int notPressed_ = 1;
  std::array<std::string, ZQ_TAG_VIEW_STOPS> titles_;
  ZQImageStrip pictures_;
  ZQImageButton tag_;
  ZQImageButton pressed_;
  QCursor columnCursor_;
  bool hasCursor_ = false;
};
