/*
 * Holds the cue cards as a table of pages and works out their navigation and layout. A page is
 * found by its title id, its visible items are filtered by the edition setting, and a link names
 * the title of the next page to look up. The history keeps pointers into the table, which is never
 * changed after it is built. The geometry functions are pure calculations on sizes and dpi values,
 * and the last two turn a card's position into text and back.
 */
#include "console/cue_card_pages.h"

#include <algorithm>

namespace qv::console {
namespace {

CueCardItem Text(std::uint32_t id) { return {id, CueCardKind::kText, kCueBullet, 0, 0}; }
// Same kind as Text; only the missing bullet mark tells the two apart.
CueCardItem Heading(std::uint32_t id) { return {id, CueCardKind::kText, 0, 0, 0}; }
// The target must be the title of a page in kPages, or FindCueCardPage returns null for it.
CueCardItem Link(std::uint32_t id, std::uint32_t to) {
  return {id, CueCardKind::kLink, kCueLinkMark, to, 0};
}
CueCardItem Command(std::uint32_t id, std::uint16_t command) {
  return {id, CueCardKind::kCommand, 0, 0, command};
}

// The items of the first edition only.
constexpr std::uint32_t kMigrationLink = 23438;
constexpr std::uint32_t kResourceMonitorLink = 23439;

// Stays true until SetCueCardFirstEdition is called, which the Control Panel's frame does in its
// constructor.
bool g_first_edition = true;

// Lookup goes by title, so the order of pages is free, but the order of items within a page is the
// order CueCardItems returns. Every link here leads to a page in this table; keep that so when
// adding or removing one.
const std::vector<CueCardPage> kPages = {
    {23315,
     {
         Link(23316, 23325),
         Link(23317, 23350),
         Link(23318, 23370),
         Link(23319, 23395),
         Link(23320, 23430),
         Link(23438, 23448),
     }},
    {23325,
     {
         Heading(23326),
         Link(23327, 23340),
         Link(23328, 23330),
         Link(23329, 23345),
     }},
    {23340,
     {
         Text(23341),
         Text(23342),
         Text(23343),
         Command(23302, 37200),
     }},
    {23330,
     {
         Text(23331),
         Text(23332),
         Text(23333),
         Text(23334),
         Text(23335),
         Command(23301, 37201),
     }},
    {23345,
     {
         Text(23346),
         Text(23347),
         Heading(23348),
         Command(23306, 23218),
     }},
    {23350,
     {
         Heading(23351),
         Link(23352, 23365),
         Link(23353, 23355),
     }},
    {23365,
     {
         Text(23366),
         Text(23367),
         Text(23368),
         Command(23302, 37200),
     }},
    {23355,
     {
         Text(23356),
         Text(23357),
         Text(23358),
         Text(23359),
         Text(23360),
         Command(23301, 37201),
     }},
    {23370,
     {
         Heading(23371),
         Link(23372, 23375),
         Link(23373, 23380),
         Link(23374, 23385),
     }},
    {23375,
     {
         Text(23376),
         Text(23377),
         Text(23378),
         Text(23379),
         Command(23304, 37203),
     }},
    {23380,
     {
         Text(23381),
         Text(23382),
         Text(23383),
         Command(23304, 37203),
     }},
    {23385,
     {
         Text(23386),
         Text(23387),
         Text(23388),
         Text(23389),
         Text(23390),
         Command(23303, 37204),
     }},
    {23395,
     {
         Heading(23396),
         Link(23397, 23400),
         Link(23398, 23410),
         Link(23399, 23420),
     }},
    {23400,
     {
         Text(23401),
         Text(23402),
         Text(23403),
         Text(23404),
         Text(23405),
         Command(23302, 37200),
     }},
    {23410,
     {
         Text(23411),
         Text(23412),
         Text(23413),
         Text(23414),
         Text(23415),
         Command(23307, 23208),
     }},
    {23420,
     {
         Text(23421),
         Text(23422),
         Text(23423),
         Text(23424),
         Text(23425),
         Command(23305, 37205),
     }},
    {23430,
     {
         Heading(23431),
         Link(23432, 23440),
         Link(23433, 23445),
         Link(23434, 23450),
         Link(23435, 23455),
         Link(23436, 23460),
         Link(23437, 23465),
         Link(23439, 23426),
     }},
    {23440,
     {
         Text(23441),
         Text(23442),
     }},
    {23445,
     {
         Text(23446),
         Text(23447),
     }},
    {23450,
     {
         Text(23451),
         Text(23452),
         Text(23453),
     }},
    {23455,
     {
         Text(23456),
         Text(23457),
         Text(23458),
     }},
    {23460,
     {
         Text(23461),
         Text(23462),
     }},
    {23465,
     {
         Text(23466),
         Text(23467),
         Text(23468),
     }},
    {23426,
     {
         Text(23427),
         Text(23428),
         Text(23429),
     }},
    {23448,
     {
         Heading(23473),
         Link(23470, 23482),
         Link(23469, 23475),
         Heading(23474),
         Link(23471, 23487),
         Link(23472, 23492),
     }},
    {23482,
     {
         Text(23483),
         Text(23484),
         Text(23485),
         Text(23486),
         Command(23302, 37200),
     }},
    {23475,
     {
         Text(23476),
         Text(23477),
         Text(23478),
         Text(23479),
         Text(23480),
         Text(23481),
         Command(23301, 37201),
     }},
    {23487,
     {
         Text(23488),
         Text(23489),
         Text(23490),
         Text(23491),
         Command(23305, 37205),
     }},
    {23492,
     {
         Text(23493),
         Text(23494),
         Text(23495),
         Text(23496),
         Text(23497),
         Text(23498),
         Text(23499),
         Command(23305, 37205),
     }},
};

}  // namespace

const std::vector<CueCardPage>& CueCardPages() { return kPages; }

// A linear search that gives null for an unknown title. The pointer stays valid for the life of
// the program's table.
const CueCardPage* FindCueCardPage(std::uint32_t title) {
  for (const CueCardPage& p : kPages)
    if (p.title == title) return &p;
  return nullptr;
}

// The result points into the given page, so that page must outlive it.
std::vector<const CueCardItem*> CueCardItems(const CueCardPage& page) {
  std::vector<const CueCardItem*> items;
  for (const CueCardItem& item : page.items) {
    // Only the links are left out, not their target pages, which FindCueCardPage still finds. With
    // the first edition off, page 23315 yields 5 of its 6 items and page 23430 yields 7 of 8.
    if (!g_first_edition && (item.text == kMigrationLink || item.text == kResourceMonitorLink))
      continue;
    items.push_back(&item);
  }
  return items;
}

void SetCueCardFirstEdition(bool first) { g_first_edition = first; }
bool CueCardFirstEdition() { return g_first_edition; }

// Puts the contents page beneath the opening page so that Back can reach it. If there is no
// contents page, or it is the opening page itself, the history has a single entry.
void CueCardHistory::Start(const CueCardPage* page, const CueCardPage* contents) {
  entries_.fill(nullptr);
  if (contents != nullptr && contents != page) {
    entries_[0] = contents;
    entries_[1] = page;
    top_ = 1;
  } else {
    entries_[0] = page;
    top_ = 0;
  }
}

// At the bottom entry it stays put and returns that same page.
const CueCardPage* CueCardHistory::Back() {
  if (top_ > 0) --top_;
  return current();
}

const CueCardPage* CueCardHistory::Contents() {
  // Entry 0 is the contents page only if Start was given one; otherwise this returns to the
  // opening page. Entries above are left in place until Push overwrites them.
  top_ = 0;
  return current();
}

void CueCardHistory::Push(const CueCardPage* page) {
  if (top_ == kDepth - 1) {
    // A full history gives up its second entry, never the bottom one, so Contents keeps working.
    // With a depth of 4, pushing E onto A B C D leaves A C D E.
    std::copy(entries_.begin() + 2, entries_.end(), entries_.begin() + 1);
  } else {
    ++top_;
  }
  entries_[static_cast<std::size_t>(top_)] = page;
}

// Integer arithmetic that drops the fraction; 96 dpi leaves v unchanged, and 20 at 120 dpi becomes
// 25.
int CueScale(int v, int dpi) { return v * dpi / 96; }

// Only a size, placed at 0,0 and not yet scaled for dpi: characters 7 wide and 16 high give 196 by
// 528.
gui::PixelRect CueCardSize(int char_height, int average_char_width) {
  return {0, 0, 28 * average_char_width, 33 * char_height};
}

// Sits 20 pixels from the right edge and centred vertically. On a 1024 by 768 screen at 0,0, a 196
// by 528 card goes to 808,120.
gui::PixelRect CueCardDefaultPlace(const gui::PixelRect& screen, const gui::PixelRect& size) {
  return {screen.x + screen.width - 20 - size.width, screen.y + (screen.height - size.height) / 2,
          size.width, size.height};
}

// Expects the unscaled size, since the scaling is done here.
gui::PixelRect CueCardPlace(const gui::PixelRect& at, const gui::PixelRect& size, int dpi_x,
                            int dpi_y, const gui::PixelRect& screen) {
  gui::PixelRect r{at.x, at.y, CueScale(size.width, dpi_x), CueScale(size.height, dpi_y)};
  int right = r.x + r.width, bottom = r.y + r.height;
  // Shifts the card back by what sticks out and leaves its size alone: x 900 with width 196 on a
  // 1024 wide screen overshoots by 72 and becomes 828.
  if (right > screen.width) r.x -= right - screen.width;
  if (bottom > screen.height) r.y -= bottom - screen.height;
  return r;
}

std::array<gui::PixelRect, 3> CueCardButtons(int client_width, int dpi_y) {
  int h = CueScale(20, dpi_y);
  // Both cuts are computed from the full width and the last button takes the rest, so rounding
  // leaves no gap: a width of 200 splits into 66, 67 and 67.
  int third = client_width / 3, two_thirds = 2 * client_width / 3;
  return {gui::PixelRect{0, 0, third, h}, gui::PixelRect{third, 0, two_thirds - third, h},
          gui::PixelRect{two_thirds, 0, client_width - two_thirds, h}};
}

gui::PixelRect CueCardTitleRect(int client_width, int char_height, int average_char_width,
                                int dpi_y) {
  int row = CueScale(20, dpi_y);
  // The title starts one character height below the button row, with two average characters free
  // on each side.
  int left = 2 * average_char_width, top = char_height + row;
  return {left, top, client_width - 2 * average_char_width - left, char_height};
}

gui::PixelRect CueCardItemRect(const gui::PixelRect& running, int measured_height, bool button,
                               int char_height) {
  int height = measured_height + 1;
  // Buttons get at least 16 here, which is returned as 15 after the final minus one; a text
  // measured at 12 comes back as 12.
  if (button) height = std::max(height, 16);
  // A negative character height selects a fixed gap of 5. Otherwise the gap is half a line: below
  // an item at y 36 with height 16, a character height of 16 gives top 60.
  int gap = char_height >= 0 ? char_height / 2 : 5;
  int top = running.y + running.height + gap;
  return {running.x, top, running.width - 1, height - 1};
}

// Writes edges, not a size: x 808, y 120, 196 by 528 becomes "808,120,1004,648". ParseCueCardPos
// reads the same order back.
std::string FormatCueCardPos(const gui::PixelRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.x + r.width) +
         "," + std::to_string(r.y + r.height);
}

std::optional<gui::PixelRect> ParseCueCardPos(const std::string& text) {
  int v[4];
  std::size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    std::size_t used = 0;
    try {
      // Throws when no number starts here, when the text has run out or when the value does not
      // fit an int; all of these end as an empty result.
      v[i] = std::stoi(text.substr(pos), &used);
    } catch (...) {
      return std::nullopt;
    }
    pos += used;
    if (i < 3) {
      if (pos >= text.size() || text[pos] != ',') return std::nullopt;
      ++pos;
    }
  }
  // Refuses trailing text and edges in the wrong order, while a zero width or height is accepted.
  if (pos != text.size() || v[2] < v[0] || v[3] < v[1]) return std::nullopt;
  return gui::PixelRect{v[0], v[1], v[2] - v[0], v[3] - v[1]};
}

}  // namespace qv::console
