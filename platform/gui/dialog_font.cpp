/*
 * Supplies the one dialog font, measures the base units from it, and decodes PNG pictures of the
 * current resources. DialogFont loads the font files before it names the family, so callers need
 * no separate step.
 */
#include "platform/gui/dialog_font.h"

#include <QFontDatabase>
#include <QFontMetrics>

#include "platform/gui/resource_module.h"

namespace qv::gui {

bool LoadPinnedFont() {
  static const bool loaded = [] {
    // Loaded from its file, so that no other font of a similar name stands
    // in for it.
    int id = QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    // The bold face is optional: only the regular file decides the result.
    QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
    return id >= 0;
  }();
  return loaded;
}

QFont DialogFont(std::uint16_t points) {
  LoadPinnedFont();
  QFont f(kPinnedFontFamily);
  // At 96 pixels per inch 8 points are 10.67 pixels, rounded to 11; 0 points means the default of
  // 8.
  f.setPixelSize(MulDiv(points ? points : kDefaultDialogPoints, 96, 72));
  f.setHintingPreference(QFont::PreferFullHinting);
  f.setStyleHint(QFont::SansSerif, QFont::PreferDefault);
  return f;
}

BaseUnits MeasureBaseUnits(const QFont& font) {
  QFontMetrics m(font);
  return BaseUnitsFromMetrics(m.horizontalAdvance(QString::fromLatin1(kDialogUnitSample)),
                              m.height());
}

QImage LoadImageResource(ResourceKind kind, const ResourceName& name) {
  ResourceModule* m = CurrentResources();
  if (!m) return {};
  auto p = m->LoadPicture(kind, name);
  if (!p) return {};
  QImage image;
  // Data that does not decode leaves the image null, the same answer as for a missing picture.
  image.loadFromData(p->png.data(), static_cast<int>(p->png.size()), "PNG");
  return image;
}

QPixmap LoadPixmapResource(ResourceKind kind, const ResourceName& name) {
  QImage image = LoadImageResource(kind, name);
  return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

}  // namespace qv::gui
