// Columns of a tab-separated text at tab stops, free of the widget toolkit.
//
// A control that shows columns keeps up to 16 tab stops in dialog units of
// the dialog it sits in; a negative stop makes its column end there instead
// of start there. A stop list can also come from a text ("40 -120"). The
// columns of a text are the runs between its tab characters: the k-th tab
// begins the column placed at the k-th stop (past the last stop, the last
// one is used).
//
// Threads: pure functions and plain values.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/gui/dialog_units.h"

inline constexpr int ZQ_MAX_TAB_STOPS = 16;

// The numbers of a tab-stop text in order, at most 16: runs of the
// characters "-1234567890", each read as a decimal integer; anything else
// separates them.
std::vector<std::int16_t> ZQ_ParseTabStops(std::string_view text);

// Pixel positions, from the text's origin, of the columns after each tab of
// `text`: a stop below zero ends its column there (the stop's width minus
// the column's); past the last stop, the last one is used. `width` gives a
// column text's width.
std::vector<int> ZQ_TabColumnStarts(std::string_view text, const std::vector<int>& stops,
                                    const std::function<int(std::string_view)>& width);

// Stops in dialog units to pixels; a negative stop stays negative.
std::vector<int> ZQ_TabStopPixels(const std::vector<int>& stops, qv::gui::BaseUnits units);

// The tab stops of one control.
struct ZQTabStops {
  std::array<std::int16_t, ZQ_MAX_TAB_STOPS> values{};
  int count = 0;

  // A count above 15 is taken as 16 (below 0 as 0). Without values only the
  // count changes; otherwise the values are copied and the stops after them
  // cleared.
  void Set(int new_count, const std::int16_t* new_values);
  // Up to 16 numbers of a stop text (ZQ_ParseTabStops).
  void SetFromText(std::string_view text);
  // The first `count` stops in pixels of `units`.
  std::vector<int> Pixels(qv::gui::BaseUnits units) const;
};

// Where a one-line tabbed text goes in a control, and what is filled with
// the background around it: the text starts at the indent (the tab origin
// too) on the top line; the band left of the indent, the band right of the
// text and the area below the line are filled, each when it has room.
struct ZQTabbedLine {
  std::vector<int> columns;  // left edge of each column in the client, the first at the indent
  int width = 0;             // extent of the text: from the indent to its rightmost end
  int height = 0;            // one line
  qv::gui::PixelRect text;   // the text's own band (written opaque)
  std::vector<qv::gui::PixelRect> fills;
};
ZQTabbedLine ZQ_LayOutTabbedLine(std::string_view text, const std::vector<int>& stop_pixels,
                                 int indent, int client_width, int client_height, int line_height,
                                 const std::function<int(std::string_view)>& width);
