// Cue cards: quendar's built-in step-by-step guide, as data. The pages and
// their items are fixed tables; their texts are strings of the resource
// module (23300-23499), found by the item's text id, which is also the
// control id of the item's window. A page holds plain texts (with a bullet,
// or headings without), links that open another page, and command buttons
// that post a command to the console's main window.
//
// The last link of the Basics page (23438 "Perform migration") and of the
// Vigilo page (23439 "Check Resource Monitor") belong to the first edition
// only: the console sets the edition when it builds its Control Panel.
//
// Beside the tables: the window's history of visited pages and the
// arithmetic of its size, place and layout, all free of the widget toolkit.
//
// Thread rules: the tables are constant; the edition switch and the history
// are used on the user-interface thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/dialog_units.h"

namespace qv::console {

inline constexpr std::uint16_t kCueCardTitle = 23300;
inline constexpr std::uint32_t kCueBasics = 23315;
inline constexpr std::uint16_t kCueLinkMark = 23310;
inline constexpr std::uint16_t kCueBullet = 23312;

// The pages the Control Panel's Basics buttons open.
inline constexpr std::uint32_t kCueBackup = 23325;
inline constexpr std::uint32_t kCueRestore = 23350;
inline constexpr std::uint32_t kCueMediaDevices = 23370;
inline constexpr std::uint32_t kCueAutomatic = 23395;
inline constexpr std::uint32_t kCueVigilo = 23430;
inline constexpr std::uint32_t kCueMigration = 23448;

enum class CueCardKind { kText, kLink, kCommand };

struct CueCardItem {
  std::uint32_t text = 0;
  CueCardKind kind = CueCardKind::kText;
  std::uint16_t bitmap = 0;   // the bullet of a text (0: a heading), the mark of a link
  std::uint32_t target = 0;   // a link's page
  std::uint16_t command = 0;  // a command button's command (0: none)
};

struct CueCardPage {
  std::uint32_t title = 0;
  std::vector<CueCardItem> items;
};

// Every page, in table order.
const std::vector<CueCardPage>& CueCardPages();
// A page by its title id; null when there is none.
const CueCardPage* FindCueCardPage(std::uint32_t title);
// The items a page shows in the edition set now.
std::vector<const CueCardItem*> CueCardItems(const CueCardPage& page);

// The edition: true for the first (with migration), false for the other.
void SetCueCardFirstEdition(bool first);
bool CueCardFirstEdition();

// The pages visited: entry 0 is the contents page while one is given.
class CueCardHistory {
 public:
  static constexpr int kDepth = 20;
  // [contents, page] when a contents page is given and differs, else [page].
  void Start(const CueCardPage* page, const CueCardPage* contents);
  const CueCardPage* current() const { return entries_[static_cast<std::size_t>(top_)]; }
  int top() const { return top_; }
  const CueCardPage* at(int i) const { return entries_[static_cast<std::size_t>(i)]; }
  // Contents and Back are enabled only above the first entry.
  bool can_go_back() const { return top_ > 0; }
  const CueCardPage* Back();
  const CueCardPage* Contents();
  // A page opened by a link; past the last entry the oldest after the
  // contents page are dropped.
  void Push(const CueCardPage* page);

 private:
  std::array<const CueCardPage*, kDepth> entries_{};
  int top_ = 0;
};

// v scaled from 96 logical pixels per inch to `dpi`.
int CueScale(int v, int dpi);
// The unscaled size: 28 average characters by 33 character heights of the
// stock variable-pitch font.
gui::PixelRect CueCardSize(int char_height, int average_char_width);
// The default place: its right edge 20 pixels left of the screen's, centred
// vertically.
gui::PixelRect CueCardDefaultPlace(const gui::PixelRect& screen, const gui::PixelRect& size);
// The window's place: the top-left corner of `at` with the size scaled to the
// resolution, then moved left and up as far as it passes the screen.
gui::PixelRect CueCardPlace(const gui::PixelRect& at, const gui::PixelRect& size, int dpi_x,
                            int dpi_y, const gui::PixelRect& screen);
// The three buttons across the top of a client area: Close, Contents, Back.
std::array<gui::PixelRect, 3> CueCardButtons(int client_width, int dpi_y);
// The page title's rectangle.
gui::PixelRect CueCardTitleRect(int client_width, int char_height, int average_char_width,
                                int dpi_y);
// An item's rectangle below the running rectangle: the measured text height
// plus one (buttons at least 16), half a text line further down (5 pixels
// when the character height is unknown, below 0). The rectangle's right and bottom
// edges are inclusive, so it is one pixel narrower and lower than the
// running one.
gui::PixelRect CueCardItemRect(const gui::PixelRect& running, int measured_height, bool button,
                               int char_height);

// The window's place as the profile keeps it under "Cue Card Pos":
// "left,top,right,bottom".
std::string FormatCueCardPos(const gui::PixelRect& r);
std::optional<gui::PixelRect> ParseCueCardPos(const std::string& text);

}  // namespace qv::console
