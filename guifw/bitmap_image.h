// A piece the reports draw with.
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
#include <cstdint>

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
