// A static text whose tab-separated columns stand at tab stops.
//
// ZQTabbedStatic shows its window text on one line: the first column at
// the indent (pixels from the left), each later column at its tab stop in
// dialog units of the dialog it sits in (negative: the column ends at the
// stop), at most 16 stops. The whole control is painted in the parent's
// background: the bands around the text are filled, so a shorter text
// leaves nothing of a longer one behind. The parent's font and colours
// are used.
//
// Threads: the user-interface thread only.
#pragma once

#include <QLabel>
#include <cstdint>

#include "guifw/tab_columns.h"
#include "platform/gui/dialog_units.h"

// The dialog-unit mapping of the dialog `widget` sits in, else that of its
// own font.
qv::gui::BaseUnits ZQ_DialogUnitsOf(const QWidget* widget);

class ZQTabbedStatic : public QLabel {
 public:
  explicit ZQTabbedStatic(int indent = 0, QWidget* parent = nullptr);

  // A count above 15 is taken as 16; without values only the count
  // changes, otherwise the values are copied and the rest cleared.
  void SetTabStops(int count, const std::int16_t* values);
  // Up to 16 numbers of the string resource; false when it is not there.
  bool LoadTabStops(std::uint16_t string_id);
  // Repaints when the indent changes.
  void SetIndent(int pixels);

  int GetIndent() const { return indent_; }
  const ZQTabStops& GetTabStops() const { return tabs_; }
  // Where the text goes in the current client area and font.
  ZQTabbedLine Layout() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int indent_;
  ZQTabStops tabs_;
};
