/*
 * Turns a list of tab stops and a tab-separated text into pixel positions for one displayed line.
 * Stops are parsed from text or copied in, held as 16-bit dialog units, converted to pixels, then
 * paired with the tabs of a text to place its columns. The line layout builds on those column
 * starts and adds the background bands around the text. Text is measured through the caller's
 * width callback, so no font or painter is needed here.
 */
#include "guifw/tab_columns.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// strchr also finds the terminator of its own string, so a NUL inside the text has to be ruled out
// first.
bool IsStopChar(char c) { return c != '\0' && std::strchr("-1234567890", c) != nullptr; }

// The text of the column after the tab at `at` (npos: the first column).
std::string_view ColumnAfter(std::string_view text, std::size_t at) {
  const std::size_t begin = at == std::string_view::npos ? 0 : at + 1;
  const std::size_t next = text.find('\t', begin);
  return text.substr(begin, next == std::string_view::npos ? std::string_view::npos : next - begin);
}

}  // namespace

std::vector<std::int16_t> ZQ_ParseTabStops(std::string_view text) {
  std::vector<std::int16_t> out;
  std::size_t i = 0;
  while (i < text.size() && out.size() < ZQ_MAX_TAB_STOPS) {
    if (!IsStopChar(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && IsStopChar(text[end])) ++end;
    // The copy gives atoi a terminated string, which a string_view does not promise. A run such as
    // "10-20" yields the single stop 10, as atoi ends at the inner minus sign.
    const std::string run(text.substr(i, end - i));
    out.push_back(static_cast<std::int16_t>(std::atoi(run.c_str())));
    i = end;
  }
  return out;
}

std::vector<int> ZQ_TabColumnStarts(std::string_view text, const std::vector<int>& stops,
                                    const std::function<int(std::string_view)>& width) {
  std::vector<int> starts;
  std::size_t at = text.find('\t');
  for (std::size_t k = 0; at != std::string_view::npos; ++k) {
    const int stop = stops.empty() ? 0 : stops[std::min(k, stops.size() - 1)];
    // With stop -120 and a column 30 wide the start is 120 - 30 = 90, so the column ends at 120.
    starts.push_back(stop < 0 ? -stop - width(ColumnAfter(text, at)) : stop);
    at = text.find('\t', at + 1);
  }
  return starts;
}

std::vector<int> ZQ_TabStopPixels(const std::vector<int>& stops, qv::gui::BaseUnits units) {
  std::vector<int> out;
  out.reserve(stops.size());
  for (int s : stops) out.push_back(qv::gui::DluToPixelsX(s, units));
  return out;
}

void ZQTabStops::Set(int new_count, const std::int16_t* new_values) {
  if (new_count > ZQ_MAX_TAB_STOPS - 1) new_count = ZQ_MAX_TAB_STOPS;
  // Both clamps come before the copy, which keeps it inside the array; new_values must hold at
  // least the clamped number of entries.
  if (new_count < 0) new_count = 0;
  count = new_count;
  if (!new_values) return;
  values.fill(0);
  std::copy(new_values, new_values + count, values.begin());
}

void ZQTabStops::SetFromText(std::string_view text) {
  const std::vector<std::int16_t> stops = ZQ_ParseTabStops(text);
  Set(static_cast<int>(stops.size()), stops.data());
}

std::vector<int> ZQTabStops::Pixels(qv::gui::BaseUnits units) const {
  return ZQ_TabStopPixels(std::vector<int>(values.begin(), values.begin() + count), units);
}

ZQTabbedLine ZQ_LayOutTabbedLine(std::string_view text, const std::vector<int>& stop_pixels,
                                 int indent, int client_width, int client_height, int line_height,
                                 const std::function<int(std::string_view)>& width) {
  ZQTabbedLine line;
  line.height = line_height;
  line.columns.push_back(indent);
  int right = width(ColumnAfter(text, std::string_view::npos));
  std::size_t at = text.find('\t');
  for (int start : ZQ_TabColumnStarts(text, stop_pixels, width)) {
    line.columns.push_back(indent + start);
    // The widest end is kept because a later column can finish left of an earlier one. `at` moves
    // one tab per start, matching the order in which ZQ_TabColumnStarts made them.
    right = std::max(right, start + width(ColumnAfter(text, at)));
    at = text.find('\t', at + 1);
  }
  line.width = std::max(right, 0);
  line.text = {indent, 0, line.width, line.height};
  if (indent > 0) line.fills.push_back({0, 0, indent, line.height});
  const int text_end = indent + line.width;
  if (text_end < client_width)
    line.fills.push_back({text_end, 0, client_width - text_end, line.height});
  if (client_height > line.height)
    line.fills.push_back({0, line.height, client_width, client_height - line.height});
  return line;
}
