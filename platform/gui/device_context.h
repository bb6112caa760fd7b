// A device context over QPainter: the drawing calls the programs' views and
// reports make, in logical units that are pixels on the screen and points
// (1/72 inch) on a printed page; and printing to a PDF file with QPrinter.
//
// Thread rules: the thread that owns the painter.
#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/gui/dialog_units.h"
#include "platform/gui/resource_types.h"

namespace qv::gui {

class DeviceContext {
 public:
  explicit DeviceContext(QPainter& painter) : p_(painter) {}

  enum Align : unsigned { kLeft = 0, kCentre = 1, kRight = 2, kTop = 0, kVCentre = 4, kBottom = 8 };

  void SelectFont(const QFont& font) { p_.setFont(font); }
  void SetTextColour(QColor c) { text_ = c; }
  void SetBackgroundColour(QColor c) { background_ = c; }
  void SetOpaque(bool on) { opaque_ = on; }
  void TextOut(int x, int y, const std::string& text);
  void DrawText(const PixelRect& r, const std::string& text, unsigned align);
  PixelRect TextExtent(const std::string& text) const;
  void MoveTo(int x, int y) {
    x_ = x;
    y_ = y;
  }
  void LineTo(int x, int y);
  void Rectangle(const PixelRect& r);
  void FillRect(const PixelRect& r, QColor c);
  // A bitmap of the current resources at (x, y), 1:1, or stretched to `size`.
  bool DrawBitmap(const ResourceName& name, int x, int y, const PixelRect* size = nullptr);
  QPainter& painter() { return p_; }

 private:
  QPainter& p_;
  QColor text_ = Qt::black;
  QColor background_ = Qt::white;
  bool opaque_ = false;
  int x_ = 0, y_ = 0;
};

// Prints pages into a PDF file. `page` draws page n (from 1) on the device
// context, whose logical units are points, and answers whether another page
// follows. Returns false when the file cannot be written.
bool PrintToPdf(const std::string& path, const std::string& title,
                const std::function<bool(DeviceContext&, int page, const PixelRect& area)>& page);

}  // namespace qv::gui
