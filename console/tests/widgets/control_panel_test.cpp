// The Control Panel and its palettes on the offscreen platform: the four
// tabs and both palettes against golden pictures, and the palettes' mouse
// rules (press, move off and back, release elsewhere, disabled buttons,
// the caption strip, the system close).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QTest>
#include <string>
#include <vector>

#include "console/console_app.h"
#include "console/control_panel.h"
#include "console/tests/widgets/console_test_app.h"
#include "platform/gui/tests/widgets/widget_support.h"
#include "platform/testing/scoped_home.h"

namespace {

using qv::testing::TestConsoleApp;

// Shows an alert palette whose two callbacks append to commands_ and prompts_, so a test can read
// afterwards what the mouse caused. The home is declared before the application because the
// application's profile lives in it.
class Palettes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(alert_.CreateAt(
        true, 10, 10, [this](std::uint16_t id) { commands_.push_back(id); },
        [this](std::uint16_t id) { prompts_.push_back(id); }));
    alert_.show();
    // Lets the show take effect before a test measures the palette or sends it mouse events.
    QApplication::processEvents();
  }
  void Press(QPoint p) { QTest::mousePress(&alert_, Qt::LeftButton, {}, p); }
  // The event is built by hand so that it reports the left button as held during the move while no
  // button caused it, which is what a drag looks like.
  void Move(QPoint p) {
    QMouseEvent e(QEvent::MouseMove, p, alert_.mapToGlobal(p), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(&alert_, &e);
  }
  void Release(QPoint p) { QTest::mouseRelease(&alert_, Qt::LeftButton, {}, p); }
  QPoint Centre(int index) const { return alert_.ButtonRect(index).center(); }

  qv::testing::ScopedHome home_;
  TestConsoleApp app_;
  ZQAlertPalette alert_;
  std::vector<std::uint16_t> commands_, prompts_;
};

// CompareWithGolden returns an empty string for a match, so a failure prints its description of
// the difference.
TEST_F(Palettes, TheAlertPaletteHasItsSizeAndEveryButtonStartsDark) {
  EXPECT_EQ(alert_.width(), 266);
  EXPECT_EQ(alert_.height(), 50);
  for (int i = 0; i < alert_.ButtonCount(); ++i) EXPECT_FALSE(alert_.IsButtonEnabled(i));
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(alert_, "alert_palette_dark"), "");
}

// SetButtonEnabled reports whether the state changed: button 3 gives true the first time and false
// when it is lit again.
TEST_F(Palettes, LitButtonsShowAndUnchangedOnesCauseNoChange) {
  EXPECT_TRUE(alert_.SetButtonEnabled(0, true));
  EXPECT_TRUE(alert_.SetButtonEnabled(3, true));
  EXPECT_FALSE(alert_.SetButtonEnabled(3, true));
  alert_.repaint();
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(alert_, "alert_palette_two_lit"), "");
}

// Uses the general palette class directly, with the spec supplying bitmap, ids and column count.
// No callbacks are needed, since nothing is clicked.
TEST_F(Palettes, TheManagersPaletteHasSixButtons) {
  ZQPaletteBar managers;
  const ZQPaletteSpec spec = ZQManagerPaletteSpec(false);
  ASSERT_TRUE(managers.Create(0, 0, nullptr, nullptr));
  managers.SetSizes(38, 36, 32, 30, spec.columns);
  ASSERT_TRUE(managers.LoadBitmap(spec.bitmap));
  managers.SetButtons(spec.ids, spec.columns);
  managers.show();
  EXPECT_EQ(managers.width(), 229);
  EXPECT_EQ(managers.height(), 50);
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(managers, "managers_palette"), "");
}

// What a press, moves and a release send.
struct Gesture {
  const char* name;
  // Applied to every button of the palette, not just the pressed one.
  bool lit;
  int press, move, release;  // button indices; -1 beside them
  bool command;
};

// Palettes is already a test class, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class Gestures : public Palettes, public ::testing::WithParamInterface<Gesture> {};

// Takes "off and back" as an example: button 2 is pressed, the move to -1 leaves it held but no
// longer drawn pressed, and the return to 2 before the release sends its command.
TEST_P(Gestures, SendACommandOnlyForAReleaseOnThePressedLitButton) {
  const Gesture& g = GetParam();
  for (int i = 0; i < alert_.ButtonCount(); ++i) alert_.SetButtonEnabled(i, g.lit);
  // The point for -1 lies left of the first button, and its y of 40 keeps it below the caption
  // strip, where a press would start a drag.
  auto at = [&](int index) { return index < 0 ? QPoint(1, 40) : Centre(index); };
  Press(at(g.press));
  if (g.press >= 0 && g.lit) {
    EXPECT_EQ(alert_.HeldButton(), g.press);
  }
  Move(at(g.move));
  // The held button stays the same wherever the pointer goes; only its pressed look follows the
  // pointer. In "released on another" button 2 loses the look as soon as the pointer is over 3.
  if (g.lit && g.press >= 0) {
    EXPECT_EQ((alert_.ButtonStyle(g.press) & ZQPaletteBar::kPressed) != 0, g.move == g.press);
  }
  // The pointer travels to the release point first; "off and back" relies on this move to return
  // to its button.
  Move(at(g.release));
  Release(at(g.release));
  EXPECT_EQ(commands_.empty(), !g.command) << g.name;
  if (g.command) {
    EXPECT_EQ(commands_.front(), alert_.ButtonId(g.press));
  }
  // Holds for every row, so a release outside the palette's buttons ends the hold as well.
  EXPECT_EQ(alert_.HeldButton(), -1);
  // A disabled button never prompts; the status line keeps its text.
  if (!g.lit) {
    EXPECT_TRUE(prompts_.empty());
  }
}

// Lives in the namespace of Gesture so that GoogleTest finds it and prints the row's name instead
// of its bytes.
void PrintTo(const Gesture& g, std::ostream* os) { *os << g.name; }

INSTANTIATE_TEST_SUITE_P(Table, Gestures,
                         ::testing::Values(Gesture{"click", true, 1, 1, 1, true},
                                           Gesture{"off and back", true, 2, -1, 2, true},
                                           Gesture{"released off", true, 2, 2, -1, false},
                                           Gesture{"released on another", true, 2, 3, 3, false},
                                           Gesture{"disabled", false, 1, 1, 1, false},
                                           Gesture{"beside the buttons", true, -1, -1, -1, false}));

TEST_F(Palettes, TheCaptionStripDragsAndTheSystemCloseIsIgnored) {
  const QPoint start = alert_.pos();
  // y = 11 drags; y = 12 presses the first button.
  Press(QPoint(20, 11));
  Release(QPoint(60, 31));
  // The palette moves by the distance from press to release: 60 - 20 across and 31 - 11 down.
  EXPECT_EQ(alert_.pos(), start + QPoint(40, 20));
  EXPECT_TRUE(commands_.empty());
  // A dark button would not be held, so it is lit before the press one pixel below the strip.
  alert_.SetButtonEnabled(0, true);
  Press(QPoint(20, 12));
  EXPECT_EQ(alert_.HeldButton(), 0);
  Release(QPoint(20, 12));
  // Comparing the whole vector also proves that the click sent its command just once.
  EXPECT_EQ(commands_, std::vector<std::uint16_t>{23219});
  // A Qt event starts out accepted, so a false afterwards can only come from the palette refusing
  // it.
  QCloseEvent close;
  QApplication::sendEvent(&alert_, &close);
  EXPECT_FALSE(close.isAccepted());
}

TEST(ControlPanel, TheFourTabsMatchTheirPictures) {
  qv::testing::ScopedHome home;
  TestConsoleApp app;
  qv::gui::MainFrame frame;
  // The size is fixed because the golden pictures depend on it.
  frame.resize(800, 600);
  app.SetMainFrame(&frame);
  auto tmpl = ZQMakeControlPanelTemplate(false);
  qv::gui::ChildFrame* child = tmpl->OpenNew(frame);
  ASSERT_NE(child, nullptr);
  auto* panel = dynamic_cast<ZQConsStupidChildWnd*>(child);
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->PalettesMade());
  auto* view = dynamic_cast<ZQConsStupidView*>(child->view());
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->GetTabCount(), 4);
  // "Basic Tasks" is on by default: the Basics tab first.
  EXPECT_EQ(view->GetCurrentIndex(), 0);
  const char* names[] = {"control_panel_basics", "control_panel_status", "control_panel_reports",
                         "control_panel_managers"};
  for (int i = 0; i < 4; ++i) {
    view->SetActiveTab(i);
    // Lets the newly chosen tab finish its layout and painting before it is compared.
    QApplication::processEvents();
    EXPECT_EQ(qv::gui::testing::CompareWithGolden(*view, names[i]), "") << names[i];
  }
  child->close();
  // The frame is declared after the application and so destroyed first; the application must let
  // go of it before that.
  app.SetMainFrame(nullptr);
}

}  // namespace

namespace {

// Two panels are opened so that a preference reaching only one of them would be noticed.
TEST(ControlPanel, PreferencesShowThePalettesOfEveryPanelAndClosingSavesTheirPlaces) {
  qv::testing::ScopedHome home;
  TestConsoleApp app;
  qv::gui::MainFrame frame;
  frame.resize(800, 600);
  app.SetMainFrame(&frame);
  auto tmpl = ZQMakeControlPanelTemplate(true);
  auto* first = dynamic_cast<ZQConsStupidChildWnd*>(tmpl->OpenNew(frame));
  auto* second = dynamic_cast<ZQConsStupidChildWnd*>(tmpl->OpenNew(frame));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Defaults: the alert palette shown, the managers palette hidden.
  EXPECT_TRUE(first->AlertPalette().isVisible());
  EXPECT_FALSE(first->ManagersPalette().isVisible());
  ZQConsoleProfile* profile = app.GetConsoleProfile();
  // Both settings are the opposite of the defaults checked above, so the test fails if applying
  // them does nothing.
  profile->SetMgrPalette(true);
  profile->SetAlertPalette(false);
  app.ApplyPalettePreferences();
  for (ZQConsStupidChildWnd* panel : {first, second}) {
    EXPECT_TRUE(panel->ManagersPalette().isVisible());
    EXPECT_FALSE(panel->AlertPalette().isVisible());
  }
  // Hidden palettes' places are saved all the same when a panel closes.
  first->AlertPalette().move(-5, 3);
  // The managers palette is visible and the alert palette hidden at this point, so closing is
  // tried with one of each. The alert palette's -5 also shows that a negative position survives
  // being saved.
  first->ManagersPalette().move(300, 40);
  first->close();
  QApplication::processEvents();
  int x = 0, y = 0;
  ASSERT_TRUE(profile->GetAlertPalettePos(&x, &y));
  EXPECT_EQ(x, -5);
  EXPECT_EQ(y, 3);
  ASSERT_TRUE(profile->GetMgrPalettePos(&x, &y));
  EXPECT_EQ(x, 300);
  // Closed only after the positions have been read, because this panel saves the places of its own
  // palettes too.
  second->close();
  // The closed frames go (with their documents) once deferred deletion runs.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(app.AnyControlPanelOpen());
  app.SetMainFrame(nullptr);
}

}  // namespace
