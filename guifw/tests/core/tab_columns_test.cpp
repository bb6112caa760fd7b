// Tab stops of a control and the layout of a one-line tabbed text: where
// each column goes and which bands around the text are filled.
#include "guifw/tab_columns.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

using qv::gui::PixelRect;

// Every character 10 pixels wide.
int Width(std::string_view text) { return static_cast<int>(text.size()) * 10; }

TEST(TabStops, CountsAboveFifteenAreSixteenAndTheRestAreCleared) {
  std::vector<std::int16_t> twenty;
  for (std::int16_t v = 1; v <= 20; ++v) twenty.push_back(v);
  struct Case {
    int count;
    bool values;
    int want_count;
    std::vector<std::int16_t> want_first;  // the first stops, then zeros up to 16
  };
  const Case cases[] = {
      {20, true, 16, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {16, true, 16, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {15, true, 15, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {2, true, 2, {1, 2}},
      {0, true, 0, {}},
      {-4, true, 0, {}},
      // Without values only the count changes: the stops set before stay.
      {3, false, 3, {9, 9, 9, 9}},
      {40, false, 16, {9, 9, 9, 9}},
  };
  for (const Case& c : cases) {
    ZQTabStops stops;
    const std::int16_t nines[4] = {9, 9, 9, 9};
    stops.Set(4, nines);
    stops.Set(c.count, c.values ? twenty.data() : nullptr);
    EXPECT_EQ(stops.count, c.want_count) << c.count;
    for (std::size_t i = 0; i < ZQ_MAX_TAB_STOPS; ++i) {
      const std::int16_t want = i < c.want_first.size() ? c.want_first[i] : 0;
      EXPECT_EQ(stops.values[i], want) << "count " << c.count << " stop " << i;
    }
  }
}

TEST(TabStops, FromTextAndInPixels) {
  struct Case {
    const char* text;
    qv::gui::BaseUnits units;
    std::vector<int> pixels;
  };
  const Case cases[] = {
      {"40 -120", {8, 16}, {80, -240}},
      {"10,34,49,70", {6, 13}, {15, 51, 74, 105}},  // 10 * 6 / 4 = 15 ...
      {"3 -3", {5, 10}, {4, -4}},                   // halves away from zero: 3.75
      {"none", {8, 16}, {}},
  };
  for (const Case& c : cases) {
    ZQTabStops stops;
    stops.SetFromText(c.text);
    EXPECT_EQ(stops.Pixels(c.units), c.pixels) << c.text;
  }
}

TEST(TabbedLine, ColumnsStartAtTheirStopsOrEndThere) {
  // Stops 40 and -120 dialog units, base width 8: 80 and -240 pixels.
  const std::vector<int> stops = ZQ_TabStopPixels({40, -120}, {8, 16});
  struct Case {
    const char* text;
    int indent;
    std::vector<int> columns;
    int width;
  };
  const Case cases[] = {
      // Size starts at 40 units; Date ends at 120 (240 - 40 pixels wide).
      {"Name\tSize\tDate", 0, {0, 80, 200}, 240},
      {"Name\tSize\tDate", 12, {12, 92, 212}, 240},
      {"Name", 5, {5}, 40},
      {"", 0, {0}, 0},
      // A first column longer than the stops: the extent is its end.
      {"A very long name\tx", 0, {0, 80}, 160},
      // Past the last stop the last one is used.
      {"a\tb\tc\td", 0, {0, 80, 230, 230}, 240},
  };
  for (const Case& c : cases) {
    const ZQTabbedLine line = ZQ_LayOutTabbedLine(c.text, stops, c.indent, 400, 16, 16, Width);
    EXPECT_EQ(line.columns, c.columns) << c.text << " indent " << c.indent;
    EXPECT_EQ(line.width, c.width) << c.text;
    EXPECT_EQ(line.text, (PixelRect{c.indent, 0, c.width, 16})) << c.text;
  }
}

TEST(TabbedLine, TheBandsAroundTheTextAreFilledWhereThereIsRoom) {
  struct Case {
    int indent, client_width, client_height;
    std::vector<PixelRect> fills;
  };
  // The text "ab\tc" at stop 50: 60 pixels wide, one line of 14.
  const Case cases[] = {
      {0, 100, 14, {{60, 0, 40, 14}}},
      {8, 100, 14, {{0, 0, 8, 14}, {68, 0, 32, 14}}},
      {8, 100, 30, {{0, 0, 8, 14}, {68, 0, 32, 14}, {0, 14, 100, 16}}},
      {40, 100, 14, {{0, 0, 40, 14}}},   // the text reaches the right edge
      {50, 100, 14, {{0, 0, 50, 14}}},   // and beyond it: no band right of it
      {-5, 100, 10, {{55, 0, 45, 14}}},  // no band left of a negative indent
  };
  for (const Case& c : cases) {
    const ZQTabbedLine line =
        ZQ_LayOutTabbedLine("ab\tc", {50}, c.indent, c.client_width, c.client_height, 14, Width);
    EXPECT_EQ(line.fills, c.fills)
        << "indent " << c.indent << " client " << c.client_width << "x" << c.client_height;
  }
}

}  // namespace
