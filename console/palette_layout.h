// What the floating palettes of the Control Panel compute without a window:
// their geometry, which buttons each palette has, and which alert buttons
// are lit for a set of alert flags.
//
// Geometry, with button width bw, height bh, c columns, n buttons and
// r = ceil(n / c) rows; margins left 3, right 3, top 11 (the caption strip
// and its gap), bottom 3; neighbours overlap by one pixel:
//   width  = (bw - 1) * c + 3 + 3 + 1;  height = r * (bh - 1) + 11 + 3 + 1;
//   button i at ((i mod c) * (bw - 1) + 3, (i div c) * (bh - 1) + 11);
//   a point (x, y) hits ((y - 11) div (bh - 1)) * c + (x - 3) div (bw - 1)
//   when x >= 3, x < bw * c + 3, 11 <= y < r * bh + 11 and that index < n.
// A press at y <= 11 is on the caption strip (it drags the palette).
#pragma once

#include <cstdint>
#include <vector>

struct ZQPaletteGeometry {
  static constexpr int kLeft = 3, kRight = 3, kTop = 11, kBottom = 3;
  int buttonWidth = 38, buttonHeight = 36, columns = 2, count = 0;

  int Rows() const { return columns > 0 ? (count + columns - 1) / columns : 0; }
  int Width() const { return (buttonWidth - 1) * columns + kLeft + kRight + 1; }
  int Height() const { return Rows() * (buttonHeight - 1) + kTop + kBottom + 1; }
  struct Rect {
    int left, top, width, height;
  };
  Rect Item(int index) const;
  // The button under a point of the window, or -1.
  int HitTest(int x, int y) const;
  static bool OnCaption(int y) { return y <= kTop; }
};

// The command ids of the palettes' buttons.
inline constexpr std::uint16_t ZQ_ALERT_BUTTONS[] = {23219, 23220, 23221, 23222,
                                                     23223, 23224, 23233};
inline constexpr std::uint16_t ZQ_MANAGER_BUTTONS[] = {37202, 37200, 37201, 37203, 37204, 37205};

struct ZQPaletteSpec {
  std::vector<std::uint16_t> ids;
  int columns;
  std::uint16_t bitmap;
};
// The alert palette: seven buttons (bitmap 23109) with the HSM features on,
// the first six (bitmap 23103) without.
ZQPaletteSpec ZQAlertPaletteSpec(bool hsm);
// The managers palette: bitmap 23107 with the first edition, else 23100.
ZQPaletteSpec ZQManagerPaletteSpec(bool first_edition);

// The alert flags the palette reflects.
struct ZQAlertFlags {
  int jobServerInactive = 0, attention = 0, serverHold = 0, lastAutomaticFailed = 0,
      mediaNotAvailable = 0, deviceAlert = 0, migrationMonitorDown = 0;
};
// Whether the button of a command id is lit for the flags (false for an id
// that is not an alert button).
bool ZQAlertButtonOn(std::uint16_t id, const ZQAlertFlags& flags);
