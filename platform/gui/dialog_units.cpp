/*
 * Does the arithmetic of dialog layout without touching a widget: it turns dialog units into
 * pixels and reads tab order, groups, control kinds and the default button from a template's
 * styles. All scaling goes through MulDiv, so sizes round alike everywhere. Controls are named by
 * their index in the template, the numbering the widget code shares.
 */
#include "platform/gui/dialog_units.h"

#include <algorithm>
#include <cstdint>

namespace qv::gui {

// Rounds to nearest with halves away from zero, by working on magnitudes and restoring the sign: 5
// * 6 / 4 is 7.5 and gives 8, and -5 gives -8. The product is formed in 64 bits, where two ints
// cannot overflow it. A zero divisor gives 0.
int MulDiv(int a, int b, int c) {
  if (c == 0) return 0;
  std::int64_t p = static_cast<std::int64_t>(a) * b;
  bool negative = (p < 0) != (c < 0);
  std::int64_t ap = p < 0 ? -p : p;
  std::int64_t ac = c < 0 ? -static_cast<std::int64_t>(c) : c;
  std::int64_t q = (ap + ac / 2) / ac;
  return static_cast<int>(negative ? -q : q);
}

BaseUnits BaseUnitsFromMetrics(int sample_width, int height) {
  // This is sample_width / 52 rounded to nearest: 285 gives 10, then 11 / 2 = 5; 290 gives 11,
  // then 12 / 2 = 6.
  return BaseUnits{(sample_width / 26 + 1) / 2, height};
}

int DluToPixelsX(int dlu, BaseUnits units) { return MulDiv(dlu, units.x, 4); }
int DluToPixelsY(int dlu, BaseUnits units) { return MulDiv(dlu, units.y, 8); }

// Converts the edges and takes the size as their difference, so controls that touch in dialog
// units also touch in pixels. With units.x of 6, x 1 and cx 1 give edges 2 and 3, a width of 1;
// scaling cx alone would give 2 and overlap a neighbour at x 2.
PixelRect DluRectToPixels(int x, int y, int cx, int cy, BaseUnits units) {
  int left = DluToPixelsX(x, units);
  int top = DluToPixelsY(y, units);
  int right = DluToPixelsX(x + cx, units);
  int bottom = DluToPixelsY(y + cy, units);
  return PixelRect{left, top, right - left, bottom - top};
}

PixelRect ControlRect(const DialogControl& c, BaseUnits units) {
  return DluRectToPixels(c.x, c.y, c.cx, c.cy, units);
}

PixelRect DialogClientRect(const DialogTemplate& d, BaseUnits units) {
  return PixelRect{0, 0, DluToPixelsX(d.cx, units), DluToPixelsY(d.cy, units)};
}

PixelRect CentreOver(int width, int height, const PixelRect& owner, const PixelRect& screen) {
  int x = owner.x + (owner.width - width) / 2;
  int y = owner.y + (owner.height - height) / 2;
  x = std::min(x, screen.x + screen.width - width);
  y = std::min(y, screen.y + screen.height - height);
  // The top left limit is applied last, so it wins when the window is larger than the screen: a
  // width of 1000 on an 800 screen at 0 is first pushed to -200 or less, then back to 0.
  x = std::max(x, screen.x);
  y = std::max(y, screen.y);
  return PixelRect{x, y, width, height};
}

namespace {
bool Usable(const DialogControl& c) {
  return (c.style & style::kWsVisible) && !(c.style & style::kWsDisabled);
}
}  // namespace

// Judges by the template's styles alone; showing or enabling a widget later does not change the
// order.
std::vector<int> TabOrder(const DialogTemplate& d) {
  std::vector<int> order;
  for (int i = 0; i < static_cast<int>(d.controls.size()); ++i) {
    const DialogControl& c = d.controls[static_cast<std::size_t>(i)];
    if (Usable(c) && (c.style & style::kWsTabStop)) order.push_back(i);
  }
  return order;
}

// Walks back to the nearest control with the group style, or to index 0, then forward to just
// before the next one. With the style on 0 and 3 of six controls, index 4 gives {3, 4, 5}.
std::vector<int> GroupOf(const DialogTemplate& d, int index) {
  int n = static_cast<int>(d.controls.size());
  if (index < 0 || index >= n) return {};
  int first = index;
  while (first > 0 && !(d.controls[static_cast<std::size_t>(first)].style & style::kWsGroup))
    --first;
  std::vector<int> group{first};
  for (int i = first + 1;
       i < n && !(d.controls[static_cast<std::size_t>(i)].style & style::kWsGroup); ++i)
    group.push_back(i);
  return group;
}

ControlKind KindOf(const DialogControl& c) {
  if (c.cls == "BUTTON") {
    // The button types are values within the mask, not separate flags, so they are compared whole.
    switch (c.style & style::kBsTypeMask) {
      case style::kBsDefPushButton:
        return ControlKind::DefPushButton;
      case style::kBsCheckBox:
      case style::kBsAutoCheckBox:
      case style::kBs3State:
      case style::kBsAuto3State:
        return ControlKind::CheckBox;
      case style::kBsRadioButton:
      case style::kBsAutoRadioButton:
        return ControlKind::RadioButton;
      case style::kBsGroupBox:
        return ControlKind::GroupBox;
      case style::kBsOwnerDraw:
        return ControlKind::OwnerDrawButton;
      default:
        return ControlKind::PushButton;
    }
  }
  if (c.cls == "STATIC") {
    switch (c.style & style::kSsTypeMask) {
      case style::kSsIcon:
        return ControlKind::Icon;
      case style::kSsBitmap:
        return ControlKind::Bitmap;
      case style::kSsBlackFrame:
      case style::kSsEtchedHorz:
        return ControlKind::Frame;
      default:
        return ControlKind::Label;
    }
  }
  if (c.cls == "EDIT") return ControlKind::Edit;
  if (c.cls == "LISTBOX") return ControlKind::ListBox;
  if (c.cls == "COMBOBOX") return ControlKind::ComboBox;
  if (c.cls == "SCROLLBAR") return ControlKind::ScrollBar;
  return ControlKind::Custom;
}

// A button with the default style wins wherever it stands; only without one does a plain push
// button with id 1 count.
int DefaultButtonIndex(const DialogTemplate& d) {
  for (int i = 0; i < static_cast<int>(d.controls.size()); ++i)
    if (KindOf(d.controls[static_cast<std::size_t>(i)]) == ControlKind::DefPushButton) return i;
  for (int i = 0; i < static_cast<int>(d.controls.size()); ++i) {
    const DialogControl& c = d.controls[static_cast<std::size_t>(i)];
    if (c.id == 1 && KindOf(c) == ControlKind::PushButton) return i;
  }
  return -1;
}

}  // namespace qv::gui
