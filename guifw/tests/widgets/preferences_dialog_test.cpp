// The Preferences dialog over a profile file of the test's own home: what it
// shows, the Tool Tips box following Tool Bar, what OK writes and applies to
// the program, and Cancel after a font was chosen.
#include "guifw/preferences_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "guifw/tests/core/profile_app_support.h"
#include "platform/gui/frame_window.h"
#include "platform/gui/tests/widgets/widget_support.h"
#include "platform/testing/scoped_home.h"

namespace {

// An application that takes preferences and records what it was told.
class RecordingApp : public qv::gui::Application, public ZQPreferencesTarget {
 public:
  // One bar is present and the other is not, so both paths are covered: OK must pass on the
  // toolbar settings, while "status bar" must never appear in calls although the profile has it
  // on.
  bool HasToolBar() const override { return true; }
  void SetToolTips(bool on) override { calls.push_back(on ? "tips on" : "tips off"); }
  void ShowToolBar(bool on) override { calls.push_back(on ? "toolbar shown" : "toolbar hidden"); }
  bool HasStatusBar() const override { return false; }
  void ShowStatusBar(bool) override { calls.push_back("status bar"); }
  // Notes the attempt before giving the result, so a font that is refused still leaves an entry in
  // calls.
  bool SetApplicationFont(const QFont& font) override {
    calls.push_back("font " + font.family().toStdString());
    return font_ok;
  }
  void NotifyFontChanged() override { calls.push_back("font changed"); }
  void NotifyScrollBarsChanged() override { calls.push_back("scroll bars"); }
  void RecalcLayout() override { calls.push_back("layout"); }
  std::vector<std::string> calls;
  bool font_ok = true;
};

class PreferencesTest : public ::testing::Test {
 protected:
  // Tool tips on with the toolbar off gives a box that is ticked but disabled. Save Frame and Save
  // Child Frame differ, so a test can see which one the shared box shows.
  void SetUp() override {
    profile_.SetStatusBar(true);
    profile_.SetToolBar(false);
    profile_.SetToolTips(true);
    profile_.SetSaveFrame(true);
    profile_.SetSaveChildFrame(false);
    profile_.SetHorzScrollBars(false);
  }
  // Replaces the font picker so that no second dialog opens. A null chosen_ acts like a picker
  // that was cancelled; otherwise the chosen font is copied out. The callback holds this, so the
  // dialog must not outlive the fixture.
  std::unique_ptr<ZQPreferencesDialog> Open() {
    auto d = std::make_unique<ZQPreferencesDialog>(&profile_);
    d->choose_font = [this](QFont* font, QWidget*) {
      if (!chosen_) return false;
      *font = *chosen_;
      return true;
    };
    EXPECT_TRUE(d->Create());
    return d;
  }
  static QCheckBox* Box(ZQPreferencesDialog& d, std::uint16_t id) {
    return d.ItemAs<QCheckBox>(id);
  }
  // Clicks near the top left corner, where a check box has its mark. The centre of a wide box can
  // lie beyond its label, where a click does nothing.
  static void Click(ZQPreferencesDialog& d, std::uint16_t id) {
    QTest::mouseClick(d.ItemAs<QAbstractButton>(id), Qt::LeftButton, {}, QPoint(4, 4));
  }
  qv::testing::ScopedHome home_;
  qv::testing::FileApp file_app_;
  // Takes the address of file_app_, which must therefore be declared first, as home_ must be
  // before both.
  ZQAppProfile profile_{&file_app_};
  RecordingApp app_;
  std::unique_ptr<QFont> chosen_;
};

// The item ids follow from the values in SetUp: 103 is the toolbar, 104 the status bar, 105 the
// tool tips, 101 the shared save box and 107 the horizontal scroll bars.
TEST_F(PreferencesTest, ShowsTheSwitchesAndTheDefaultFont) {
  auto d = Open();
  EXPECT_TRUE(Box(*d, 104)->isChecked());
  EXPECT_FALSE(Box(*d, 103)->isChecked());
  EXPECT_TRUE(Box(*d, 105)->isChecked());
  EXPECT_FALSE(Box(*d, 105)->isEnabled()) << "tips only with the toolbar";
  EXPECT_TRUE(Box(*d, 101)->isChecked()) << "the shared box shows Save Frame";
  EXPECT_FALSE(Box(*d, 107)->isChecked());
  EXPECT_EQ(d->FontName(), "MS Sans Serif");
  EXPECT_EQ(d->FontHeight(), -16);
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(*d, "preferences_17300"), "");
}

TEST_F(PreferencesTest, ToolTipsFollowToolBarAndOkWritesAndApplies) {
  auto d = Open();
  Click(*d, 103);
  EXPECT_TRUE(Box(*d, 105)->isEnabled());
  // The second click puts the toolbar back to off, so OK writes false and the application is told
  // "toolbar hidden".
  Click(*d, 103);
  EXPECT_FALSE(Box(*d, 105)->isEnabled()) << "unticked: disabled at once";
  Click(*d, 107);
  Click(*d, qv::gui::kIdOk);
  EXPECT_EQ(d->result(), qv::gui::kIdOk);
  EXPECT_FALSE(profile_.GetToolBar());
  EXPECT_TRUE(profile_.GetStatusBar());
  // This was false in SetUp and box 101 was never clicked: OK writes the one ticked box to both
  // settings.
  EXPECT_TRUE(profile_.GetSaveChildFrame()) << "one box for both";
  EXPECT_TRUE(profile_.GetSaveFrame());
  EXPECT_TRUE(profile_.GetHorzScrollBars());
  // The order counts too: tips before the toolbar, and the layout last, once the other changes are
  // made.
  EXPECT_EQ(app_.calls,
            (std::vector<std::string>{"tips on", "toolbar hidden", "scroll bars", "layout"}));
  EXPECT_EQ(profile_.GetFont().name, "") << "the font was not changed";
}

TEST_F(PreferencesTest, AChosenFontIsWrittenAndAppliedOnOk) {
  chosen_ = std::make_unique<QFont>(QStringLiteral("DejaVu Sans"));
  chosen_->setPixelSize(14);
  chosen_->setWeight(QFont::Bold);
  auto d = Open();
  Click(*d, 106);
  EXPECT_TRUE(d->FontChanged());
  Click(*d, qv::gui::kIdOk);
  const ZQProfileFont font = profile_.GetFont();
  EXPECT_EQ(font.name, "DejaVu Sans");
  // The size is stored negative for a height in pixels, so 14 pixels become -14.
  EXPECT_EQ(font.size, -14);
  EXPECT_EQ(font.weight, 700);
  EXPECT_EQ(app_.calls, (std::vector<std::string>{"tips on", "toolbar hidden", "font DejaVu Sans",
                                                  "font changed", "scroll bars", "layout"}));
}

TEST_F(PreferencesTest, AFontThatCannotBeMadeIsNotAnnounced) {
  chosen_ = std::make_unique<QFont>(QStringLiteral("DejaVu Sans"));
  app_.font_ok = false;
  auto d = Open();
  Click(*d, 106);
  Click(*d, qv::gui::kIdOk);
  // Only the announcement is counted, because the attempt itself may still be recorded as "font
  // DejaVu Sans".
  EXPECT_EQ(std::count(app_.calls.begin(), app_.calls.end(), "font changed"), 0);
}

// Both a font and a toolbar click are pending when Cancel comes, and neither may reach the profile
// or the application.
TEST_F(PreferencesTest, CancelAfterAFontChangesNothing) {
  chosen_ = std::make_unique<QFont>(QStringLiteral("DejaVu Sans"));
  auto d = Open();
  Click(*d, 106);
  Click(*d, 103);
  Click(*d, qv::gui::kIdCancel);
  EXPECT_EQ(d->result(), qv::gui::kIdCancel);
  EXPECT_EQ(profile_.GetFont().name, "");
  EXPECT_FALSE(profile_.GetToolBar());
  EXPECT_TRUE(app_.calls.empty());
}

TEST_F(PreferencesTest, TheWindowProfileRunsTheDialogModally) {
  // A separate profile object over the same file_app_, so it sees the switches that SetUp wrote
  // through profile_.
  ZQWindowProfile profile(&file_app_);
  for (int button : {qv::gui::kIdCancel, qv::gui::kIdOk}) {
    // RunPreferences blocks until the dialog closes, so the click is queued beforehand and runs
    // inside the dialog's own event loop.
    QTimer::singleShot(0, [button] {
      auto* d = dynamic_cast<ZQPreferencesDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(d, nullptr);
      EXPECT_FALSE(d->ItemAs<QCheckBox>(103)->isChecked()) << "the profile's switches";
      QTest::mouseClick(d->ItemAs<QAbstractButton>(static_cast<std::uint16_t>(button)),
                        Qt::LeftButton, {}, QPoint(4, 4));
    });
    // Returns 1 for OK and 0 for Cancel. Neither round clicks box 103, so the second finds it
    // unticked as well.
    EXPECT_EQ(profile.RunPreferences(), button == qv::gui::kIdOk ? 1 : 0);
  }
}

}  // namespace
