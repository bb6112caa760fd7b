/*
 * Paints a one-line label whose tab-separated columns stand at tab stops. The stops are kept as
 * given; each paint turns them into pixels with the surrounding dialog's units, works out the
 * layout for the present size and font, fills the background and then writes column by column. The
 * layout is not stored, so a change of stops or indent needs only a repaint.
 */
#include "guifw/tabbed_static.h"

#include <QPainter>
#include <optional>
#include <string>

#include "platform/gui/dialog.h"
#include "platform/gui/dialog_font.h"
#include "platform/gui/resource_module.h"

namespace {

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

QRect R(const qv::gui::PixelRect& r) { return QRect(r.x, r.y, r.width, r.height); }

}  // namespace

qv::gui::BaseUnits ZQ_DialogUnitsOf(const QWidget* widget) {
  // The search starts at the widget itself and passes over a dialog whose horizontal unit is 0, so
  // an outer dialog or, failing that, the font decides.
  for (const QWidget* w = widget; w; w = w->parentWidget())
    if (auto* dialog = dynamic_cast<const qv::gui::Dialog*>(w); dialog && dialog->units().x != 0)
      return dialog->units();
  return qv::gui::MeasureBaseUnits(widget ? widget->font() : QFont());
}

ZQTabbedStatic::ZQTabbedStatic(int indent, QWidget* parent) : QLabel(parent), indent_(indent) {
  setTextFormat(Qt::PlainText);
}

void ZQTabbedStatic::SetTabStops(int count, const std::int16_t* values) {
  tabs_.Set(count, values);
  update();
}

bool ZQTabbedStatic::LoadTabStops(std::uint16_t string_id) {
  const std::optional<std::string> text = qv::gui::LoadStringResource(string_id);
  // A missing string leaves the present stops as they were.
  if (!text) return false;
  tabs_.SetFromText(*text);
  update();
  return true;
}

void ZQTabbedStatic::SetIndent(int pixels) {
  if (pixels == indent_) return;
  indent_ = pixels;
  update();
}

ZQTabbedLine ZQTabbedStatic::Layout() const {
  const QFontMetrics metrics(font());
  return ZQ_LayOutTabbedLine(
      text().toStdString(), tabs_.Pixels(ZQ_DialogUnitsOf(this)), indent_, width(), height(),
      metrics.height(),
      [&metrics](std::string_view column) { return metrics.horizontalAdvance(Q(column)); });
}

void ZQTabbedStatic::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setClipRect(rect());
  p.setFont(font());
  const QColor back = palette().color(backgroundRole());
  const ZQTabbedLine line = Layout();
  for (const qv::gui::PixelRect& band : line.fills) p.fillRect(R(band), back);
  p.fillRect(R(line.text), back);
  p.setPen(palette().color(foregroundRole()));
  const std::string all = text().toStdString();
  const int baseline = QFontMetrics(font()).ascent();
  std::size_t begin = 0;
  for (int x : line.columns) {
    // Cuts the same text that Layout measured, so both must split at the same tabs. For "ab", a
    // tab and "c", end is 2 and the next column begins at 3.
    const std::size_t end = all.find('\t', begin);
    p.drawText(x, baseline,
               Q(std::string_view(all).substr(
                   begin, end == std::string::npos ? std::string::npos : end - begin)));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
}
