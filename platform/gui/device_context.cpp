/*
 * Draws text, lines, boxes and bitmaps through a borrowed QPainter, and drives a page callback on
 * such a context to make a PDF. Text, line and outline calls set the painter's pen from the stored
 * text colour just before they draw, so a pen set through painter() does not carry into them.
 * LineTo starts at the stored position and leaves it at its end point, so calls chain into a
 * polyline.
 */
#include "platform/gui/device_context.h"

#include <QFontMetrics>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>

#include "platform/gui/dialog_font.h"

namespace qv::gui {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

void DeviceContext::TextOut(int x, int y, const std::string& text) {
  QFontMetrics m(p_.font());
  QRect box(x, y, m.horizontalAdvance(Q(text)), m.height());
  if (opaque_) p_.fillRect(box, background_);
  p_.setPen(text_);
  p_.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, Q(text));
}

void DeviceContext::DrawText(const PixelRect& r, const std::string& text, unsigned align) {
  QRect box(r.x, r.y, r.width, r.height);
  if (opaque_) p_.fillRect(box, background_);
  int flags = Qt::TextSingleLine;
  flags |= (align & kCentre) ? Qt::AlignHCenter : (align & kRight) ? Qt::AlignRight : Qt::AlignLeft;
  flags |= (align & kVCentre)  ? Qt::AlignVCenter
           : (align & kBottom) ? Qt::AlignBottom
                               : Qt::AlignTop;
  p_.setPen(text_);
  p_.drawText(box, flags, Q(text));
}

PixelRect DeviceContext::TextExtent(const std::string& text) const {
  QFontMetrics m(p_.font());
  return PixelRect{0, 0, m.horizontalAdvance(Q(text)), m.height()};
}

void DeviceContext::LineTo(int x, int y) {
  p_.setPen(text_);
  p_.drawLine(x_, y_, x, y);
  x_ = x;
  y_ = y;
}

void DeviceContext::Rectangle(const PixelRect& r) {
  p_.setPen(text_);
  p_.setBrush(background_);
  // With a one-unit pen drawRect covers one unit more than the size it is given, so a width of 10
  // is passed as 9 to stay inside the rectangle.
  p_.drawRect(r.x, r.y, r.width - 1, r.height - 1);
  p_.setBrush(Qt::NoBrush);
}

void DeviceContext::FillRect(const PixelRect& r, QColor c) {
  p_.fillRect(QRect(r.x, r.y, r.width, r.height), c);
}

bool DeviceContext::DrawBitmap(const ResourceName& name, int x, int y, const PixelRect* size) {
  QImage image = LoadImageResource(ResourceKind::Bitmap, name);
  if (image.isNull()) return false;
  if (size)
    p_.drawImage(QRect(x, y, size->width, size->height), image);
  else
    p_.drawImage(x, y, image);
  return true;
}

bool PrintToPdf(const std::string& path, const std::string& title,
                const std::function<bool(DeviceContext&, int, const PixelRect&)>& page) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(Q(path));
  printer.setDocName(Q(title));
  printer.setPageSize(QPageSize(QPageSize::Letter));
  printer.setPageMargins(QMarginsF(36, 36, 36, 36), QPageLayout::Point);
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  // Logical units of a page are points.
  double scale = printer.resolution() / 72.0;
  painter.scale(scale, scale);
  // Letter is 612 by 792 points; less 36 on each side, the callback gets an area of 540 by 720.
  QRectF area = printer.pageLayout().paintRect(QPageLayout::Point);
  PixelRect a{0, 0, static_cast<int>(area.width()), static_cast<int>(area.height())};
  DeviceContext dc(painter);
  // begin() has already opened page 1, so newPage runs only once the callback asks for another,
  // which avoids a blank last page. One context serves all pages: colours and position carry over.
  for (int n = 1;; ++n) {
    bool more = page(dc, n, a);
    if (!more) break;
    if (!printer.newPage()) {
      painter.end();
      return false;
    }
  }
  return painter.end();
}

}  // namespace qv::gui
