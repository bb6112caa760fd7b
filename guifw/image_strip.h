// Small pictures drawn from one bitmap of the resources that holds equal
// cells side by side and row under row, with one colour transparent
// (ZQImageStrip); and the image button, a push button that is not a window
// but is drawn by its owner from a strip and follows the owner's mouse
// (ZQImageButton).
//
// Strip: cell i lies at column i mod columns, row i / columns. Begin starts
// a drawing on a painter: mode 1 composes the cells over the background
// colour (transparent pixels show it), mode 3 draws them opaque. Draw
// takes the part of a cell a fit mode gives (ZQ_CellSource): 0 centre (the
// middle of the cell the size of the target, or the whole cell stretched
// where the target is larger), 1 the whole cell, 2 from its top left.
//
// Image button: cell 0 is the disabled image; image set s uses cells
// 1 + 3s (normal), 2 + 3s (pressed) and 3 + 3s (highlighted).
//
// Threads: the user-interface thread only.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <cstdint>

#include "platform/gui/resource_types.h"

inline constexpr int ZQ_STRIP_IDLE = 0;
inline constexpr int ZQ_STRIP_COMPOSED = 1;
inline constexpr int ZQ_STRIP_OPAQUE = 3;

// The part of a cell (in cell coordinates) drawn into a target of the given
// size, and whether it is stretched; src: an explicit part, or null.
struct ZQCellSource {
  QRect rect;
  bool stretch = false;
};
ZQCellSource ZQ_CellSource(int target_width, int target_height, int cell_width, int cell_height,
                           int fit, const QRect* src);

class ZQImageStrip {
 public:
  ZQImageStrip() = default;
  ZQImageStrip(const ZQImageStrip&) = delete;
  ZQImageStrip& operator=(const ZQImageStrip&) = delete;
  ~ZQImageStrip();

  // A dimension that is not positive leaves its count unchanged.
  void SetCellSize(int cell_height, int cell_width);
  // False when the bitmap is not in the resources. A cell width of 0 or
  // above the bitmap's becomes the bitmap's, likewise the height.
  bool Load(const qv::gui::ResourceName& name);
  void SetBackgroundColor(QColor colour) { background_ = colour; }
  void SetTransparentColor(QColor colour) { transparent_ = colour; }
  bool Begin(QPainter* target, int mode);
  // False when no drawing runs or the index is past the last cell.
  bool Draw(const QRect& destination, int index, int fit = 0, const QRect* source = nullptr);
  void End();

  int LastIndex() const { return last_; }
  int CellWidth() const { return cellWidth_; }
  int CellHeight() const { return cellHeight_; }
  bool Loaded() const { return !image_.isNull(); }
  const qv::gui::ResourceName& Name() const { return name_; }

 private:
  void Recompute();

  qv::gui::ResourceName name_;
  QImage image_;
  QImage composed_;
  int cellWidth_ = 0, cellHeight_ = 0, columns_ = 0, rows_ = 0, last_ = -1;
  QColor background_ = Qt::white;
  QColor transparent_ = Qt::white;
  int mode_ = ZQ_STRIP_IDLE;
  QPainter* target_ = nullptr;
};

class ZQImageButton {
 public:
  enum State { kNormal = 0, kPressed = 1, kHighlighted = 2, kDisabled = 3 };

  ZQImageButton() = default;
  ZQImageButton(const ZQImageButton& other) { *this = other; }
  // Copies position, rectangle, owner, sizes, state and image set, and
  // loads the strip again.
  ZQImageButton& operator=(const ZQImageButton& other);

  bool Load(const qv::gui::ResourceName& name, int cell_height, int cell_width);
  void SetOwner(QWidget* owner) { owner_ = owner; }
  void SetImageSet(int set) { imageSet_ = set; }
  int ImageSet() const { return imageSet_; }
  void MoveTo(const QPoint& point) { rect_.moveTopLeft(point); }
  const QRect& GetRect() const { return rect_; }
  int GetState() const { return state_; }
  // Draws a state on the painter; with none, through a repaint of the
  // owner's rectangle.
  void Draw(int state, QPainter* painter);
  // The current state, except when disabled.
  void Paint(QPainter* painter);
  void OnButtonDown(const QPoint& point);
  // 1 while pressed.
  int OnMouseMove(const QPoint& point);
  // 1 for a release inside the rectangle (a click).
  int OnButtonUp(const QPoint& point);

 private:
  QWidget* owner_ = nullptr;
  QRect rect_;
  int cellHeight_ = 0, cellWidth_ = 0;
  ZQImageStrip strip_;
  int state_ = kDisabled;
  int imageSet_ = 0;
};
