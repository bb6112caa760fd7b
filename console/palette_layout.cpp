/*
 * Computes button rectangles and hit tests by integer division on a grid, and picks the ids,
 * columns and bitmap of each palette from constant tables.
 */
#include "console/palette_layout.h"

// columns must be above zero, since it is the divisor here.
ZQPaletteGeometry::Rect ZQPaletteGeometry::Item(int index) const {
  return {(index % columns) * (buttonWidth - 1) + kLeft,
          (index / columns) * (buttonHeight - 1) + kTop, buttonWidth, buttonHeight};
}

int ZQPaletteGeometry::HitTest(int x, int y) const {
  if (x < kLeft || columns <= 0) return -1;
  if (x >= buttonWidth * columns + kLeft || y < kTop || y >= Rows() * buttonHeight + kTop)
    return -1;
  // The step is one pixel less than the button, so a shared pixel goes to the later button: with
  // width 38, x = 40 gives 37 / 37 = column 1.
  const int index = ((y - kTop) / (buttonHeight - 1)) * columns + (x - kLeft) / (buttonWidth - 1);
  return index < count ? index : -1;
}

ZQPaletteSpec ZQAlertPaletteSpec(bool hsm) {
  std::vector<std::uint16_t> ids(std::begin(ZQ_ALERT_BUTTONS), std::end(ZQ_ALERT_BUTTONS));
  // This removes 23233, so that id must stay last in the table.
  if (!hsm) ids.pop_back();
  return {ids, hsm ? 7 : 6, static_cast<std::uint16_t>(hsm ? 23109 : 23103)};
}

ZQPaletteSpec ZQManagerPaletteSpec(bool first_edition) {
  return {std::vector<std::uint16_t>(std::begin(ZQ_MANAGER_BUTTONS), std::end(ZQ_MANAGER_BUTTONS)),
          6, static_cast<std::uint16_t>(first_edition ? 23107 : 23100)};
}

bool ZQAlertButtonOn(std::uint16_t id, const ZQAlertFlags& f) {
  switch (id) {
    case 23219:
      return f.jobServerInactive != 0;
    case 23220:
      return f.attention != 0;
    case 23221:
      return f.serverHold != 0;
    case 23222:
      return f.lastAutomaticFailed != 0;
    case 23223:
      return f.mediaNotAvailable != 0;
    case 23224:
      return f.deviceAlert != 0;
    case 23233:
      return f.migrationMonitorDown != 0;
    default:
      return false;
  }
}
