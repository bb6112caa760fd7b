/*
 * Checks the integer arithmetic that turns dialog units into pixels, and the questions asked of a
 * dialog template before any window exists. Base units measured from a font scale every control
 * edge through the same rounding as MulDiv, and the resulting sizes are what a window is centred
 * with. The template tests build controls with Make and expect positions in the controls vector as
 * answers, not control ids.
 */
#include "platform/gui/dialog_units.h"

#include <gtest/gtest.h>

namespace qv::gui {
namespace {

TEST(MulDiv, RoundsHalvesAwayFromZero) {
  struct Case {
    int a, b, c, want;
  } cases[] = {
      {10, 6, 4, 15},
      {1, 6, 4, 2},    // 1.5 -> 2
      {3, 7, 8, 3},    // 2.625 -> 3
      {5, 13, 8, 8},   // 8.125 -> 8
      {-1, 6, 4, -2},  // -1.5 -> -2
      {7, 0, 4, 0},
      {7, 3, 0, 0},                          // no divisor
      {1 << 20, 1 << 20, 1 << 10, 1 << 30},  // no overflow in the product
  };
  // The operands are streamed into the message because all rows share one assertion. The last
  // row's product is 2^40, which needs more than 32 bits before the division by 2^10 brings it
  // back to 2^30.
  for (const Case& k : cases)
    EXPECT_EQ(MulDiv(k.a, k.b, k.c), k.want) << k.a << "*" << k.b << "/" << k.c;
}

TEST(BaseUnits, FromTheSampleWidthAndHeight) {
  // (width / 26 + 1) / 2: the average width of the 52 letters, rounded.
  EXPECT_EQ(BaseUnitsFromMetrics(312, 13), (BaseUnits{6, 13}));  // 312/26 = 12 -> 6
  // The first division drops its fraction: 337/26 is 12.96 but counts as 12, and (12 + 1) / 2
  // gives 6. A width of 338 is the first to reach 13, and so 7.
  EXPECT_EQ(BaseUnitsFromMetrics(337, 13), (BaseUnits{6, 13}));  // 12 -> 6
  EXPECT_EQ(BaseUnitsFromMetrics(338, 16), (BaseUnits{7, 16}));  // 13 -> 7
  EXPECT_EQ(BaseUnitsFromMetrics(0, 0), (BaseUnits{0, 0}));
}

TEST(DialogUnits, ControlsConvertEachEdgeOnItsOwn) {
  BaseUnits u{6, 13};
  DialogControl c;
  c.x = 7;
  c.y = 9;
  c.cx = 50;
  // Size comes from the difference of the rounded edges: 37 - 15 = 22. Scaling the height alone
  // would give 14*13/8 = 22.75, so 23, and neighbouring controls could miss each other by a pixel.
  c.cy = 14;
  // left 7*6/4=10.5->11, right 57*6/4=85.5->86; top 9*13/8=14.6->15, bottom 23*13/8=37.4->37
  EXPECT_EQ(ControlRect(c, u), (PixelRect{11, 15, 75, 22}));
  DialogTemplate d;
  d.cx = 186;
  d.cy = 95;
  // 186*6/4 = 279 exactly, and 95*13/8 = 154.375 rounds down to 154.
  EXPECT_EQ(DialogClientRect(d, u), (PixelRect{0, 0, 279, 154}));
}

TEST(CentreOver, StaysOnTheScreen) {
  PixelRect screen{0, 0, 800, 600};
  // Half the spare room goes on each side: x = 100 + (400 - 200)/2 = 200 and y = 100 + (300 -
  // 100)/2 = 200. In the next case the same sum gives 650 and 525, which are cut to 800 - 200 =
  // 600 and 600 - 100 = 500.
  EXPECT_EQ(CentreOver(200, 100, PixelRect{100, 100, 400, 300}, screen),
            (PixelRect{200, 200, 200, 100}));
  // Owner near the right and bottom edges: pushed back inside.
  EXPECT_EQ(CentreOver(200, 100, PixelRect{700, 550, 100, 50}, screen),
            (PixelRect{600, 500, 200, 100}));
  // Larger than the screen: the left and top edges win.
  EXPECT_EQ(CentreOver(1000, 700, PixelRect{0, 0, 800, 600}, screen), (PixelRect{0, 0, 1000, 700}));
}

// Child and visible are always set, so a test that wants a hidden control has to clear the bit
// afterwards.
DialogControl Make(const char* cls, std::uint16_t id, std::uint32_t st) {
  DialogControl c;
  c.cls = cls;
  c.id = id;
  c.style = style::kWsChild | style::kWsVisible | st;
  return c;
}

TEST(TabOrder, VisibleEnabledTabStopsInTemplateOrder) {
  DialogTemplate d;
  d.controls = {
      Make("STATIC", kNoControlId, style::kWsGroup),
      Make("EDIT", 100, style::kWsTabStop),
      Make("BUTTON", 101, style::kWsTabStop | style::kWsDisabled),
      Make("BUTTON", 102, style::kBsAutoRadioButton | style::kWsGroup | style::kWsTabStop),
      Make("BUTTON", 103, style::kBsAutoRadioButton),
      Make("BUTTON", 1, style::kBsDefPushButton | style::kWsTabStop | style::kWsGroup),
      Make("BUTTON", 2, style::kWsTabStop),
  };
  // Hides the last button. With it, index 0 and 4 (no tab stop) and 2 (disabled) drop out of the
  // tab order, leaving 1, 3 and 5.
  d.controls[6].style &= ~style::kWsVisible;
  EXPECT_EQ(TabOrder(d), (std::vector<int>{1, 3, 5}));
  // A group runs from the nearest control at or before the given one that has the group style up
  // to the next such control. From 4 that is 3 up to but not including 5; membership ignores tab
  // stops and the disabled style, as the next line shows.
  EXPECT_EQ(GroupOf(d, 4), (std::vector<int>{3, 4}));
  EXPECT_EQ(GroupOf(d, 1), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(DefaultButtonIndex(d), 5);
}

TEST(DefaultButton, FallsBackToOkThenNone) {
  DialogTemplate d;
  // Neither button has the default style, so id 1 is chosen although it comes second. Once that id
  // is changed to 3 nothing qualifies and the answer is -1.
  d.controls = {Make("BUTTON", 2, 0), Make("BUTTON", 1, 0)};
  EXPECT_EQ(DefaultButtonIndex(d), 1);
  d.controls[1].id = 3;
  EXPECT_EQ(DefaultButtonIndex(d), -1);
}

TEST(KindOf, ByClassAndStyle) {
  EXPECT_EQ(KindOf(Make("BUTTON", 1, style::kBsAutoCheckBox)), ControlKind::CheckBox);
  EXPECT_EQ(KindOf(Make("BUTTON", 1, style::kBsGroupBox)), ControlKind::GroupBox);
  EXPECT_EQ(KindOf(Make("BUTTON", 1, style::kBsOwnerDraw)), ControlKind::OwnerDrawButton);
  EXPECT_EQ(KindOf(Make("STATIC", 1, style::kSsIcon)), ControlKind::Icon);
  EXPECT_EQ(KindOf(Make("STATIC", 1, style::kSsCenter)), ControlKind::Label);
  EXPECT_EQ(KindOf(Make("COMBOBOX", 1, 0)), ControlKind::ComboBox);
  // A class name that is not one of the known ones maps to Custom instead of failing.
  EXPECT_EQ(KindOf(Make("QVSPINBUTTON", 1, 0)), ControlKind::Custom);
}

}  // namespace
}  // namespace qv::gui
