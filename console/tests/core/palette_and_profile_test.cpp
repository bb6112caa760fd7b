// The palettes' geometry, hit tests and lit buttons, and the console's
// profile settings with their position texts, as tables.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "console/console_profile.h"
#include "console/palette_layout.h"

namespace {

// The numbers follow from neighbours sharing a one-pixel edge: a 38 by 36 button advances only 37
// across and 35 down. Seven columns give 7 * 37 + 7 = 266 and six give 6 * 37 + 7 = 229; one row
// gives 35 + 15 = 50 and two give 70 + 15 = 85.
TEST(PaletteGeometry, SizesOfThePalettes) {
  ZQPaletteGeometry alert{38, 36, 7, 7};
  EXPECT_EQ(alert.Width(), 266);
  EXPECT_EQ(alert.Height(), 50);
  ZQPaletteGeometry six{38, 36, 6, 6};
  EXPECT_EQ(six.Width(), 229);
  EXPECT_EQ(six.Height(), 50);
  // Six columns for seven buttons, so the last one wraps. Item 6 starts the second row: left is
  // back at 3, and top is 11 + 35 = 46.
  ZQPaletteGeometry two_rows{38, 36, 6, 7};
  EXPECT_EQ(two_rows.Height(), 85);
  const auto r = two_rows.Item(6);
  EXPECT_EQ(r.left, 3);
  EXPECT_EQ(r.top, 46);
}

// The index is the button expected under the point, or -1 where there is none.
struct Hit {
  int x, y, index;
};
class HitTests : public ::testing::TestWithParam<Hit> {};
TEST_P(HitTests, FindTheButtonUnderThePoint) {
  const ZQPaletteGeometry g{38, 36, 7, 7};
  EXPECT_EQ(g.HitTest(GetParam().x, GetParam().y), GetParam().index)
      << GetParam().x << "," << GetParam().y;
}
// Points on both sides of each boundary. A button answers for 37 by 35 pixels, not 38 by 36, so a
// shared edge goes to the next button: x 39 is still button 0 and x 40 is button 1. The last
// button starts at 3 + 6 * 37 = 225 and ends at 261, and the row covers y 11 to 45.
INSTANTIATE_TEST_SUITE_P(Table, HitTests,
                         ::testing::Values(Hit{2, 20, -1}, Hit{3, 11, 0}, Hit{3, 10, -1},
                                           Hit{39, 20, 0}, Hit{40, 20, 1}, Hit{261, 20, 6},
                                           Hit{262, 20, -1}, Hit{269, 20, -1}, Hit{10, 45, 0},
                                           Hit{10, 46, -1}));

// Row 11 counts as caption here and also hits a button in the table above, so the two tests
// overlap by one row and the order in which a caller asks them matters.
TEST(PaletteGeometry, TheCaptionStripEndsAtRowEleven) {
  EXPECT_TRUE(ZQPaletteGeometry::OnCaption(11));
  EXPECT_FALSE(ZQPaletteGeometry::OnCaption(12));
}

TEST(PaletteSpecs, ButtonsAndPicturesByFeature) {
  EXPECT_EQ(ZQAlertPaletteSpec(true).ids.size(), 7u);
  EXPECT_EQ(ZQAlertPaletteSpec(true).bitmap, 23109);
  EXPECT_EQ(ZQAlertPaletteSpec(false).ids.size(), 6u);
  EXPECT_EQ(ZQAlertPaletteSpec(false).ids.back(), 23224);
  EXPECT_EQ(ZQAlertPaletteSpec(false).bitmap, 23103);
  EXPECT_EQ(ZQManagerPaletteSpec(true).bitmap, 23107);
  EXPECT_EQ(ZQManagerPaletteSpec(false).bitmap, 23100);
  EXPECT_EQ(ZQManagerPaletteSpec(false).ids.front(), 37202);
}

TEST(AlertButtons, EachFlagLightsItsOwnButton) {
  const std::pair<std::uint16_t, int ZQAlertFlags::*> table[] = {
      {23219, &ZQAlertFlags::jobServerInactive},   {23220, &ZQAlertFlags::attention},
      {23221, &ZQAlertFlags::serverHold},          {23222, &ZQAlertFlags::lastAutomaticFailed},
      {23223, &ZQAlertFlags::mediaNotAvailable},   {23224, &ZQAlertFlags::deviceAlert},
      {23233, &ZQAlertFlags::migrationMonitorDown}};
  // Sets one flag at a time and asks about all seven buttons, so a flag wired to a second button
  // fails as well as one wired to the wrong button.
  for (const auto& [id, field] : table) {
    ZQAlertFlags flags;
    // The device alert is a level rather than a plain 0 or 1, so a value above 1 must light its
    // button too.
    flags.*field = id == 23224 ? 3 : 1;
    for (const auto& [other, unused] : table) {
      EXPECT_EQ(ZQAlertButtonOn(other, flags), other == id) << id << " lit " << other;
    }
  }
  // An id outside the alert buttons stays unlit even with all seven flags set.
  EXPECT_FALSE(ZQAlertButtonOn(37200, ZQAlertFlags{1, 1, 1, 1, 1, 1, 1}));
}

// A profile in memory.
class MemoryApp : public ZQProfileApp {
 public:
  std::string GetProfileString(std::string_view s, std::string_view k,
                               std::string_view def) override {
    auto it = values.find(std::string(s) + "/" + std::string(k));
    return it == values.end() ? std::string(def) : it->second;
  }
  int GetProfileInt(std::string_view s, std::string_view k, int def) override {
    auto it = values.find(std::string(s) + "/" + std::string(k));
    // The default covers only an absent key; text that is present but not numeric gives 0 through
    // atoi.
    return it == values.end() ? def : std::atoi(it->second.c_str());
  }
  bool WriteProfileString(std::string_view s, std::string_view k, std::string_view v) override {
    values[std::string(s) + "/" + std::string(k)] = std::string(v);
    return true;
  }
  bool WriteProfileInt(std::string_view s, std::string_view k, int v) override {
    // Numbers are kept as decimal text in the same map, so a value written as an int can be read
    // back as a string and the other way round.
    return WriteProfileString(s, k, std::to_string(v));
  }
  std::optional<std::string> LoadString(std::uint32_t id) override {
    // This string becomes the prefix of the section name, as in "quendar:Profile" below.
    if (id == 17206) return "quendar";
    return std::nullopt;
  }
  std::map<std::string, std::string> values;
};

struct PosCase {
  const char* text;
  bool valid;
  int x, y;
};
class PositionTexts : public ::testing::TestWithParam<PosCase> {};
TEST_P(PositionTexts, CountOnlyWhenBothNumbersParse) {
  MemoryApp app;
  ZQConsoleProfile profile(&app);
  // Stores the raw text past the setter, which could not produce the malformed cases.
  app.WriteProfileString(profile.BuildSectionName("Profile"), "Alert Palette Pos", GetParam().text);
  // 99 appears in no valid case, so a getter that returns true without filling both values is
  // caught.
  int x = 99, y = 99;
  EXPECT_EQ(profile.GetAlertPalettePos(&x, &y), GetParam().valid) << GetParam().text;
  if (GetParam().valid) {
    EXPECT_EQ(x, GetParam().x);
    EXPECT_EQ(y, GetParam().y);
  }
}
// Parsing is strict: a leading space, a third number or a missing second one rejects the whole
// text, and so does a number too large for a 32-bit int.
INSTANTIATE_TEST_SUITE_P(Table, PositionTexts,
                         ::testing::Values(PosCase{"-5,3", true, -5, 3}, PosCase{"0,0", true, 0, 0},
                                           PosCase{"", false, 0, 0}, PosCase{"5", false, 0, 0},
                                           PosCase{"5,3,1", false, 0, 0},
                                           PosCase{"a,b", false, 0, 0},
                                           PosCase{" 5,3", false, 0, 0}, PosCase{"5,", false, 0, 0},
                                           PosCase{"99999999999,1", false, 0, 0}));

TEST(ConsoleProfile, DefaultsWithoutAnApplicationAndRoundTripsWithOne) {
  ZQConsoleProfile none;
  EXPECT_TRUE(none.GetBasicTasks());
  EXPECT_TRUE(none.GetAlertPalette());
  EXPECT_FALSE(none.GetMgrPalette());
  EXPECT_TRUE(none.GetSplashScreen());
  none.SetMgrPalette(true);  // ignored
  EXPECT_FALSE(none.GetMgrPalette());
  int x = 0, y = 0;
  EXPECT_FALSE(none.GetAlertPalettePos(&x, &y));

  MemoryApp app;
  ZQConsoleProfile profile(&app);
  // Both flags are set to the opposite of their defaults, so reading them back cannot pass on a
  // default.
  profile.SetBasicTasks(false);
  profile.SetMgrPalette(true);
  profile.SetMgrPalettePos(-12, 40);
  profile.SetCueCardPos({1, 2, 300, 400});
  // The stored text is checked as well as the round trip, because a changed key or format would
  // lose the settings already saved by users.
  EXPECT_EQ(app.values.at("quendar:Profile/Basic Tasks"), "0");
  EXPECT_EQ(app.values.at("quendar:Profile/Mgr Palette Pos"), "-12,40");
  EXPECT_EQ(app.values.at("quendar:Profile/Cue Card Pos"), "1,2,300,400");
  EXPECT_FALSE(profile.GetBasicTasks());
  EXPECT_TRUE(profile.GetMgrPalette());
  ASSERT_TRUE(profile.GetMgrPalettePos(&x, &y));
  EXPECT_EQ(x, -12);
  ZQConsoleRect r;
  ASSERT_TRUE(profile.GetCueCardPos(&r));
  EXPECT_EQ(r, (ZQConsoleRect{1, 2, 300, 400}));
  // A flag that is neither 1 nor absent reads as off.
  app.values["quendar:Profile/Splash Screen"] = "2";
  EXPECT_FALSE(profile.GetSplashScreen());
}

}  // namespace
