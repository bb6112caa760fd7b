#include "guifw/tabbed_static.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <algorithm>

#include "platform/gui/dialog.h"
#include "platform/gui/dialog_font.h"
#include "platform/gui/resource_module.h"

std::vector<int> ZQ_TabbedColumns(std::string_view text, const std::vector<std::int16_t>& stops,
                                  qv::gui::BaseUnits units,
                                  const std::function<int(std::string_view)>& width) {
  std::vector<int> pixels;
  for (std::int16_t stop : stops) {
    const int p = qv::gui::MulDiv(std::abs(stop), units.x, 4);
    pixels.push_back(stop < 0 ? -p : p);
  }
  std::vector<int> out{0};
  for (int start : ZQ_TabColumnStarts(text, pixels, width)) out.push_back(start);
  return out;
}

ZQTabbedStatic::ZQTabbedStatic(int indent, QWidget* parent) : QWidget(parent), indent_(indent) {}

void ZQTabbedStatic::SetTabStops(int count, const std::int16_t* values) {
  count_ = std::clamp(count, 0, ZQ_MAX_TAB_STOPS);
  if (!values) return;
  stops_.fill(0);
  for (int i = 0; i < count_; ++i) stops_[static_cast<std::size_t>(i)] = values[i];
  update();
}

bool ZQTabbedStatic::LoadTabStops(std::uint16_t string_id) {
  const std::optional<std::string> text = qv::gui::LoadStringResource(string_id);
  if (!text) return false;
  const std::vector<std::int16_t> stops = ZQ_ParseTabStops(*text);
  SetTabStops(static_cast<int>(stops.size()), stops.data());
  return true;
}

void ZQTabbedStatic::SetIndent(int pixels) {
  if (pixels == indent_) return;
  indent_ = pixels;
  update();
}

void ZQTabbedStatic::SetText(const std::string& text) {
  text_ = text;
  update();
}

qv::gui::BaseUnits ZQTabbedStatic::Units() const {
  for (QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (auto* dialog = dynamic_cast<qv::gui::Dialog*>(w)) return dialog->units();
  return qv::gui::MeasureBaseUnits(font());
}

std::vector<int> ZQTabbedStatic::ColumnPositions() const {
  const QFontMetrics m(font());
  std::vector<std::int16_t> stops(stops_.begin(), stops_.begin() + count_);
  std::vector<int> out = ZQ_TabbedColumns(text_, stops, Units(), [&m](std::string_view s) {
    return m.horizontalAdvance(QString::fromUtf8(s.data(), static_cast<int>(s.size())));
  });
  for (int& x : out) x += indent_;
  return out;
}

void ZQTabbedStatic::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setClipRect(rect());
  const QWidget* owner = parentWidget() ? parentWidget() : this;
  const QColor background = owner->palette().color(QPalette::Window);
  const QColor ink = owner->palette().color(QPalette::WindowText);
  p.setFont(owner->font());
  const QFontMetrics m(owner->font());
  // Every band around the text line is painted with the background, so
  // nothing of an earlier text stays.
  p.fillRect(rect(), background);
  p.setPen(ink);
  const std::vector<int> columns = ColumnPositions();
  std::size_t column = 0, start = 0;
  for (;;) {
    const std::size_t tab = text_.find('\t', start);
    const std::string part =
        text_.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
    const int x = column < columns.size() ? columns[column] : columns.back();
    p.drawText(x, m.ascent(), QString::fromStdString(part));
    if (tab == std::string::npos) break;
    start = tab + 1;
    ++column;
  }
}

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
