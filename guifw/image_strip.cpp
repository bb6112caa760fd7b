/*
 * Paints cells out of a bitmap divided into a grid, and builds a mouse-driven button on top of
 * that. After a successful Load, drawing is bracketed: Begin sets target and mode, Draw paints
 * cells, End clears both. ZQ_CellSource works within a single cell, and Draw shifts its result to
 * the indexed one. The button's mouse handlers only change state_ and ask the owner to repaint;
 * Paint does the drawing.
 */
#include "guifw/image_strip.h"

#include "platform/gui/dialog_font.h"

ZQCellSource ZQ_CellSource(int tw, int th, int cw, int ch, int fit, const QRect* src) {
  ZQCellSource out;
  // An explicit source rectangle overrides fit.
  if (src) {
    out.rect = *src;
    out.stretch = src->width() < tw || src->height() < th;
    return out;
  }
  // For a target of 10 and a cell of 16 the start is 8 - 5 = 3 and the size 10; a target of 20
  // takes all 16 and stretches. The flag is only ever set, so one axis is enough to scale the
  // whole cell.
  auto centre = [](int target, int cell, int* start, int* size, bool* stretch) {
    if (target > cell) {
      *start = 0;
      *size = cell;
      *stretch = true;
    } else {
      *start = cell / 2 - target / 2;
      *size = target;
    }
  };
  switch (fit) {
    case 0: {
      int x = 0, y = 0, w = 0, h = 0;
      centre(tw, cw, &x, &w, &out.stretch);
      centre(th, ch, &y, &h, &out.stretch);
      out.rect = QRect(x, y, w, h);
      break;
    }
    case 1:
      out.rect = QRect(0, 0, cw, ch);
      out.stretch = cw != tw || ch != th;
      break;
    default:
      out.rect = QRect(0, 0, std::min(tw, cw), std::min(th, ch));
      out.stretch = tw > cw || th > ch;
      break;
  }
  return out;
}

ZQImageStrip::~ZQImageStrip() { End(); }

void ZQImageStrip::Recompute() {
  if (image_.isNull()) return;
  if (cellWidth_ > 0) columns_ = image_.width() / cellWidth_;
  if (cellHeight_ > 0) rows_ = image_.height() / cellHeight_;
  // A 96 by 32 image with 16 by 16 cells has 6 columns, 2 rows and last index 11. A cell larger
  // than the image gives -1, so Draw refuses every index.
  last_ = rows_ * columns_ - 1;
}

void ZQImageStrip::SetCellSize(int cell_height, int cell_width) {
  cellHeight_ = cell_height;
  cellWidth_ = cell_width;
  Recompute();
}

bool ZQImageStrip::Load(const qv::gui::ResourceName& name) {
  End();
  QImage image = qv::gui::LoadImageResource(qv::gui::ResourceKind::Bitmap, name);
  if (image.isNull()) return false;
  // Begin edits scan lines as QRgb values, which needs this 32-bit format.
  image_ = image.convertToFormat(QImage::Format_ARGB32);
  name_ = name;
  // A cell size that is unset or exceeds the image becomes the full image size.
  if (cellWidth_ <= 0 || cellWidth_ > image_.width()) cellWidth_ = image_.width();
  if (cellHeight_ <= 0 || cellHeight_ > image_.height()) cellHeight_ = image_.height();
  Recompute();
  return true;
}

bool ZQImageStrip::Begin(QPainter* target, int mode) {
  End();
  if (!target || image_.isNull()) return false;
  target_ = target;
  mode_ = mode == ZQ_STRIP_COMPOSED ? ZQ_STRIP_COMPOSED : ZQ_STRIP_OPAQUE;
  if (mode_ == ZQ_STRIP_COMPOSED) {
    // Pixels of the transparent colour take the background.
    composed_ = image_;
    // The key is compared without alpha. Only the copy is changed, so the next Begin can use other
    // colours.
    const QRgb key = transparent_.rgb() & 0xFFFFFF;
    const QRgb fill = background_.rgb();
    for (int y = 0; y < composed_.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(composed_.scanLine(y));
      for (int x = 0; x < composed_.width(); ++x) {
        if ((line[x] & 0xFFFFFF) == key || qAlpha(line[x]) == 0) line[x] = fill;
      }
    }
  }
  return true;
}

bool ZQImageStrip::Draw(const QRect& destination, int index, int fit, const QRect* source) {
  // The upper bound also protects the division below: with no columns last_ is -1.
  if (mode_ == ZQ_STRIP_IDLE || !target_ || index < 0 || index > last_) return false;
  const ZQCellSource s = ZQ_CellSource(destination.width(), destination.height(), cellWidth_,
                                       cellHeight_, fit, source);
  // With 6 columns of 16 by 16 cells, index 7 is column 1, row 1, an offset of (16, 16).
  const QRect from =
      s.rect.translated((index % columns_) * cellWidth_, (index / columns_) * cellHeight_);
  const QImage& pixels = mode_ == ZQ_STRIP_COMPOSED ? composed_ : image_;
  if (s.stretch) {
    target_->drawImage(destination, pixels, from);
  } else {
    target_->drawImage(destination.topLeft(), pixels, from);
  }
  return true;
}

void ZQImageStrip::End() {
  target_ = nullptr;
  mode_ = ZQ_STRIP_IDLE;
  composed_ = QImage();
}

ZQImageButton& ZQImageButton::operator=(const ZQImageButton& other) {
  if (this == &other) return *this;
  owner_ = other.owner_;
  rect_ = other.rect_;
  cellHeight_ = other.cellHeight_;
  cellWidth_ = other.cellWidth_;
  state_ = other.state_;
  imageSet_ = other.imageSet_;
  if (other.strip_.Loaded()) {
    strip_.SetCellSize(cellHeight_, cellWidth_);
    strip_.Load(other.strip_.Name());
    // Load may have replaced a size that did not fit the image, so the copied size is set again.
    strip_.SetCellSize(cellHeight_, cellWidth_);
  }
  return *this;
}

bool ZQImageButton::Load(const qv::gui::ResourceName& name, int cell_height, int cell_width) {
  if (!strip_.Load(name)) return false;
  cellHeight_ = cell_height;
  cellWidth_ = cell_width;
  strip_.SetCellSize(cell_height, cell_width);
  rect_ = QRect(rect_.topLeft(), QSize(cell_width, cell_height));
  state_ = kNormal;
  return true;
}

void ZQImageButton::Draw(int state, QPainter* painter) {
  // A null painter means a repaint request for the button's rectangle, not drawing.
  if (!painter) {
    if (owner_) owner_->update(rect_);
    return;
  }
  if (!strip_.Begin(painter, ZQ_STRIP_OPAQUE)) return;
  // Each image set takes three cells after cell 0: a state of 1 picks cell 2 in set 0 and cell 5
  // in set 1. A state out of range picks cell 0.
  const int cell = state >= kNormal && state <= kHighlighted ? 1 + state + 3 * imageSet_ : 0;
  strip_.Draw(rect_, cell, 0);
  strip_.End();
}

void ZQImageButton::Paint(QPainter* painter) {
  if (state_ != kDisabled) Draw(state_, painter);
}

void ZQImageButton::OnButtonDown(const QPoint& point) {
  if (state_ == kDisabled || !owner_) return;
  // The grab keeps moves and the release coming to the owner when the pointer leaves it;
  // OnButtonUp ends it.
  owner_->grabMouse();
  state_ = rect_.contains(point) ? kPressed : kNormal;
  Draw(state_, nullptr);
}

int ZQImageButton::OnMouseMove(const QPoint& point) {
  if (state_ == kDisabled) return 0;
  const int now = rect_.contains(point) ? kPressed : kNormal;
  // Repaints only when the pointer crosses the button's edge.
  if (now != state_) {
    state_ = now;
    Draw(state_, nullptr);
  }
  return state_ == kPressed ? 1 : 0;
}

int ZQImageButton::OnButtonUp(const QPoint& point) {
  if (state_ == kDisabled || !owner_) return 0;
  state_ = kNormal;
  Draw(state_, nullptr);
  owner_->releaseMouse();
  // The release counts as a click only inside the rectangle, so dragging off cancels it.
  return rect_.contains(point) ? 1 : 0;
}
