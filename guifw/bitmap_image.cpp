/*
 * Loads an image by resource id and paints it at the caller's point; a missing image paints
 * nothing and leaves the point alone, so later pieces close up.
 */
#include "guifw/bitmap_image.h"

#include "platform/gui/dialog_font.h"

bool ZQBitmapImage::Load(std::uint16_t id) {
  image_ = qv::gui::LoadImageResource(qv::gui::ResourceKind::Bitmap, id);
  return !image_.isNull();
}

void ZQBitmapImage::DrawAt(QPoint& point, QPainter& painter) const {
  if (image_.isNull()) return;
  const int w = draw_width_ ? draw_width_ : image_.width();
  const int h = draw_height_ ? draw_height_ : image_.height();
  if (!draw_width_ && !draw_height_) {
    painter.drawImage(point, image_);
  } else {
    painter.drawImage(QRect(point, QSize(w, h)), image_);
  }
  point.rx() += w;
}
