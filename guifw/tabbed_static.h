// Two small pieces the dialogs and reports draw with.
//
// ZQTabbedStatic: a static text whose tab-separated columns stand at fixed
// tab stops in dialog units (at most 16; a negative stop ends its column
// there, right-aligned), from an indent in pixels. It paints itself: the
// indent band, the text line and what lies right of and below it in the
// parent's background colour, the text in the parent's font and text
// colour.
//
// ZQBitmapImage: a bitmap of the resources drawn at a point, 1:1 or
// stretched to a draw size (either dimension 0: the bitmap's own); the
// point moves right by the width drawn.
//
// Threads: the user-interface thread only.
#pragma once

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QSize>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "guifw/bitmap_list_box.h"
#include "platform/gui/dialog_units.h"

// The x positions (from the indent) at which the columns of a tabbed text
// start: 0 for the first, then from the stops in dialog units.
std::vector<int> ZQ_TabbedColumns(std::string_view text, const std::vector<std::int16_t>& stops,
                                  qv::gui::BaseUnits units,
                                  const std::function<int(std::string_view)>& width);

class ZQTabbedStatic : public QWidget {
 public:
  explicit ZQTabbedStatic(int indent = 0, QWidget* parent = nullptr);
  // A count above 15 is taken as 16; without values only the count changes,
  // else the values are copied and the other stops cleared.
  void SetTabStops(int count, const std::int16_t* values);
  // Up to 16 numbers of a string resource; false when it is missing.
  bool LoadTabStops(std::uint16_t string_id);
  void SetIndent(int pixels);
  int Indent() const { return indent_; }
  int TabStopCount() const { return count_; }
  const std::array<std::int16_t, ZQ_MAX_TAB_STOPS>& TabStops() const { return stops_; }
  void SetText(const std::string& text);
  const std::string& Text() const { return text_; }
  // The column positions in pixels from the client's left edge.
  std::vector<int> ColumnPositions() const;

 protected:
  void paintEvent(class QPaintEvent* event) override;

 private:
  qv::gui::BaseUnits Units() const;
  int indent_;
  int count_ = 0;
  std::array<std::int16_t, ZQ_MAX_TAB_STOPS> stops_{};
  std::string text_;
};

class ZQBitmapImage {
 public:
  ZQBitmapImage() = default;
  // False when the bitmap is not in the resources.
  bool Load(std::uint16_t id);
  void SetDrawSize(std::uint16_t height, std::uint16_t width) {
    draw_height_ = height;
    draw_width_ = width;
  }
  QSize GetSize() const { return image_.size(); }
  // Draws at the point and moves it right by the width drawn.
  void DrawAt(QPoint& point, QPainter& painter) const;
  bool Loaded() const { return !image_.isNull(); }

 private:
  QImage image_;
  std::uint16_t draw_height_ = 0;
  std::uint16_t draw_width_ = 0;
};
