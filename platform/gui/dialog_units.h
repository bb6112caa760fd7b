// Layout arithmetic of dialogs, free of the widget toolkit: dialog units to
// pixels, centring a window, and the tab and group order of a template's
// controls.
//
// Dialog units are measured in the dialog's font: one horizontal unit is a
// quarter of the font's average character width, one vertical unit an eighth
// of its height. The average width is that of the 52 letters A-Z and a-z,
// divided by 26, plus one, halved (rounded down), so that a dialog keeps its
// proportions for every font. Conversions round halves away from zero.
//
// Thread rules: pure functions.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gui/resource_types.h"

namespace qv::gui {

// The text every dialog font is measured with.
inline constexpr const char* kDialogUnitSample =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

struct BaseUnits {
  int x = 0;  // average character width in pixels
  int y = 0;  // character height in pixels
  friend bool operator==(const BaseUnits&, const BaseUnits&) = default;
};

struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// a × b / c rounded half away from zero; 0 when c is 0.
int MulDiv(int a, int b, int c);

// Base units from the width of kDialogUnitSample and the font's height.
BaseUnits BaseUnitsFromMetrics(int sample_width, int height);

int DluToPixelsX(int dlu, BaseUnits units);
int DluToPixelsY(int dlu, BaseUnits units);
// Each edge converted on its own, as dialogs place their controls.
PixelRect DluRectToPixels(int x, int y, int cx, int cy, BaseUnits units);
PixelRect ControlRect(const DialogControl& control, BaseUnits units);
// The client area of a dialog.
PixelRect DialogClientRect(const DialogTemplate& dialog, BaseUnits units);

// Where a window of the given size goes when centred over `owner`, kept
// inside `screen` (its left and top edges win when it does not fit).
PixelRect CentreOver(int width, int height, const PixelRect& owner, const PixelRect& screen);

// The order in which Tab visits the controls: the indexes of the visible,
// enabled controls that carry the tab-stop style, in template order.
std::vector<int> TabOrder(const DialogTemplate& dialog);

// The controls of the group that the control at `index` belongs to: a group
// starts at a control with the group style and runs to the next one.
std::vector<int> GroupOf(const DialogTemplate& dialog, int index);

// The default button: the first push button with the default style, else
// the control with id 1 when it is a push button; -1 when there is none.
int DefaultButtonIndex(const DialogTemplate& dialog);

// Kinds of controls a template can describe.
enum class ControlKind {
  PushButton,
  DefPushButton,
  CheckBox,
  RadioButton,
  GroupBox,
  OwnerDrawButton,
  Label,
  Icon,
  Bitmap,
  Frame,
  Edit,
  ListBox,
  ComboBox,
  ScrollBar,
  Custom,
};
ControlKind KindOf(const DialogControl& control);

}  // namespace qv::gui
