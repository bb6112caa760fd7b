// The main frame with its bars: what the user's settings make of them,
// the placement saved on closing, the toolbar toggle, the default frame
// placement, MDI children that reopen where they were, and the picture of
// the test program's frame.
#include "guifw/main_frame.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMdiArea>
#include <QTest>
#include <optional>

#include "guifw/scroll_view.h"
#include "guifw/testapp/test_frame.h"
#include "guifw/tests/widgets/frame_support.h"
#include "guifw/win_app.h"
#include "platform/gui/command_target.h"
#include "platform/gui/dialog_font.h"
#include "platform/gui/resource_module.h"
#include "platform/gui/tests/widgets/widget_support.h"

namespace {

using qv::testapp::Frame;

// Keeps the real frame's behaviour while making two things visible to a test: each toolbar kind
// the framework asks for is noted before the call goes on to Frame, so a real toolbar is still
// built, and the keys held on closing come from a member instead of the keyboard.
class Recording : public Frame {
 public:
  using Frame::Frame;
  void GetToolBarInfo(int kind, TOOLBARINFO* info) override {
    kinds.push_back(kind);
    Frame::GetToolBarInfo(kind, info);
  }
  Qt::KeyboardModifiers CloseModifiers() const override { return held; }
  std::vector<int> kinds;
  // Read when the frame closes, so a test sets it before calling close().
  Qt::KeyboardModifiers held = Qt::NoModifier;
};

class MainFrameTest : public ::testing::Test {
 protected:
  ZQAppProfile& profile() { return *app_.GetProfile(); }
  // Tells a missing key from a stored one by passing "\x01" as the default: getting exactly that
  // back means nothing was stored.
  std::optional<std::string> Stored(const char* section, const char* key) {
    std::string v = app_.GetProfileString(section, key, "\x01");
    if (v == "\x01") return std::nullopt;
    return v;
  }
  // Declared before app_, so the scoped home is in place when the application is built and
  // outlives it.
  qv::testing::ScopedHome home_;
  qv::testing::FrameApp app_;
};

TEST_F(MainFrameTest, SettingsDecideWhatTheBarsShow) {
  struct Case {
    const char* what;
    bool save_frame;
    const char* toolbar;
    bool tips, tool_bar, status_bar;
    int kind;
  } cases[] = {
      {"defaults", false, nullptr, true, true, true, 0},
      {"Toolbar ignored while Save Frame is off", false, "Alternate", true, true, true, 0},
      {"Toolbar used with Save Frame on", true, "Alternate", true, true, true, 1},
      {"tips off: prompts on", true, "Standard", false, true, true, 0},
      {"both bars hidden", false, nullptr, true, false, false, 0},
  };
  // The rows share one profile, so what one row writes is still there for the next. The defaults
  // row has to come first, before anything has written Toolbar.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(profile().SetSaveFrame(c.save_frame), 1);
    // A null toolbar leaves the key alone. The last row therefore runs with the "Standard" that
    // the fourth row stored.
    if (c.toolbar) app_.WriteProfileString("Profile", "Toolbar", c.toolbar);
    ASSERT_EQ(profile().SetToolTips(c.tips), 1);
    ASSERT_EQ(profile().SetToolBar(c.tool_bar), 1);
    ASSERT_EQ(profile().SetStatusBar(c.status_bar), 1);
    // Built only after the settings are written, because the checks below are about what creating
    // and showing the frame made of them.
    Recording frame(&app_);
    ASSERT_TRUE(frame.Create(17000));
    frame.show();
    ASSERT_NE(frame.GetToolBar(), nullptr);
    ASSERT_NE(frame.GetStatusBar(), nullptr);
    // Comparing the whole vector also proves that the toolbar description was asked for exactly
    // once.
    EXPECT_EQ(frame.kinds, std::vector<int>{c.kind});
    EXPECT_EQ(frame.GetToolbarKind(), 0) << "the member changes only by command";
    EXPECT_EQ(frame.GetToolBar()->AreTipsEnabled(), c.tips);
    EXPECT_EQ(frame.GetToolBar()->ArePromptsEnabled(), !c.tips);
    // isVisibleTo leaves out whether the frame itself is on screen and tells only whether the bar
    // was hidden within it.
    EXPECT_EQ(frame.GetToolBar()->isVisibleTo(&frame), c.tool_bar);
    EXPECT_EQ(frame.GetStatusBar()->isVisibleTo(&frame), c.status_bar);
    EXPECT_EQ(frame.GetToolBar()->ButtonCount(), 7);
    EXPECT_EQ(frame.GetToolBar()->ButtonRect(0).size(), QSize(40, 37));
    EXPECT_EQ(frame.GetToolBar()->height(), 44);
    EXPECT_EQ(frame.GetIdleTimerId(), 1);
    EXPECT_TRUE(frame.HasTimer(1));
  }
}

// Loads the same resource 17000 as the other tests but uses the base class, which shows that the
// bars come from Frame and not from the resource. The two calls at the end have no expectation;
// they pass by returning without a bar to write to.
TEST_F(MainFrameTest, AFrameWithoutBarDescriptionsHasNoBars) {
  ZQFrameWnd frame(&app_);
  ASSERT_TRUE(frame.Create(17000));
  EXPECT_EQ(frame.GetToolBar(), nullptr);
  EXPECT_EQ(frame.GetStatusBar(), nullptr);
  // The status line texts still go somewhere harmless.
  frame.SetMessageText("x");
  frame.SetPaneText(59137, "CAP");
}

TEST_F(MainFrameTest, AFrameThatDoesNotLoadFails) {
  Frame frame(&app_);
  EXPECT_FALSE(frame.Create(4321));
}

// Save Frame must be on for a placement to be written. The lock then blocks it unless Shift and
// Ctrl are held together; Shift alone is not enough.
TEST_F(MainFrameTest, ClosingSavesThePlacementOnlyWhenAllowed) {
  struct Case {
    const char* what;
    bool save_frame, lock;
    Qt::KeyboardModifiers held;
    bool saved;
  } cases[] = {
      {"Save Frame off", false, false, Qt::NoModifier, false},
      {"Save Frame on", true, false, Qt::NoModifier, true},
      {"locked", true, true, Qt::NoModifier, false},
      {"locked, Shift alone", true, true, Qt::ShiftModifier, false},
      {"locked, Shift and Ctrl", true, true, Qt::ShiftModifier | Qt::ControlModifier, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Overwrites the entry so that a placement saved by an earlier row cannot answer for this one.
    // Without it the "locked" row would find what "Save Frame on" wrote.
    app_.WriteProfileString("Profile", "Frame", "");
    ASSERT_EQ(profile().SetSaveFrame(c.save_frame), 1);
    ASSERT_EQ(profile().SetExtension("Persistence Lock", c.lock), 1);
    Recording frame(&app_);
    frame.held = c.held;
    ASSERT_TRUE(frame.Create(17000));
    frame.setGeometry(30, 40, 500, 300);
    frame.show();
    frame.close();
    // The frame lives on the stack, so close() only hides it and its geometry can still be read
    // afterwards.
    const QRect g = frame.geometry();
    ZQPlacement p;
    EXPECT_EQ(profile().LoadPlacement("Frame", &p), c.saved ? 1 : 0);
    if (c.saved) {
      // Bottom and right are stored as one past the last pixel, so they are built from top plus
      // height and left plus width. QRect::bottom() would be one less: top 40 and height 300 give
      // 340, not 339.
      EXPECT_EQ((std::vector<int>{p.top, p.left, p.bottom, p.right}),
                (std::vector<int>{g.top(), g.left(), g.top() + g.height(), g.left() + g.width()}));
    }
  }
}

// The command goes by the frame's own kind, not by the stored text. Here "Alternate" is already
// stored, yet the frame starts with kind 0, so the first toggle moves to kind 1 and writes
// "Alternate" again; only the second writes "Standard".
TEST_F(MainFrameTest, TheToolbarToggleWritesAlternateFirst) {
  app_.WriteProfileString("Profile", "Toolbar", "Alternate");
  Recording frame(&app_);
  ASSERT_TRUE(frame.Create(17000));
  // Routing an update through the frame fills in the command's text, which depends on the current
  // kind: "Normal Toolbar" at kind 0 and "Large Toolbar" at kind 1. A fresh state is used each
  // time so that no text carries over.
  qv::gui::CommandState before(ID_TOGGLE_TOOLBAR);
  qv::gui::RouteUpdate(frame.Route(), before);
  EXPECT_EQ(before.text().value_or(""), "Normal Toolbar");
  EXPECT_TRUE(frame.SendCommand(ID_TOGGLE_TOOLBAR));
  EXPECT_EQ(Stored("Profile", "Toolbar").value_or(""), "Alternate");
  EXPECT_EQ(frame.GetToolbarKind(), 1);
  EXPECT_EQ(frame.kinds, (std::vector<int>{0, 1}));
  qv::gui::CommandState after(ID_TOGGLE_TOOLBAR);
  qv::gui::RouteUpdate(frame.Route(), after);
  EXPECT_EQ(after.text().value_or(""), "Large Toolbar");
  EXPECT_TRUE(frame.SendCommand(ID_TOGGLE_TOOLBAR));
  EXPECT_EQ(Stored("Profile", "Toolbar").value_or(""), "Standard");
}

// A view joins the application's list at its initial update and leaves it when destroyed. In
// between, a changed setting reaches it through the Notify calls, so each change here is followed
// by one.
TEST_F(MainFrameTest, RegisteredViewsFollowTheScrollBarSettingAndTheFont) {
  auto view = std::make_unique<ZQBaseScrollView>(1, 0);
  view->OnInitialUpdate();
  view->OnInitialUpdate();  // registered once
  EXPECT_EQ(app_.ViewCount(), 1u);
  ASSERT_EQ(profile().SetHorzScrollBars(false), 1);
  app_.NotifyScrollBarsChanged();
  EXPECT_FALSE(view->HorzScrollBars());
  ASSERT_EQ(profile().SetHorzScrollBars(true), 1);
  app_.NotifyScrollBarsChanged();
  EXPECT_TRUE(view->HorzScrollBars());
  const int before = view->GetLineHeight();
  QFont big(QString::fromLatin1(qv::gui::kPinnedFontFamily));
  big.setPixelSize(40);
  ASSERT_TRUE(app_.SetApplicationFont(big));
  app_.NotifyFontChanged();
  EXPECT_GT(view->GetLineHeight(), before);
  // A destroyed view must drop out of the count, or a later notification would go to an object
  // that is gone.
  view.reset();
  EXPECT_EQ(app_.ViewCount(), 0u);
}

TEST_F(MainFrameTest, ThePreferencesApplyToTheBars) {
  EXPECT_FALSE(app_.HasToolBar());
  Frame frame(&app_);
  ASSERT_TRUE(frame.Create(17000));
  // Connects the application to the frame. Before this HasToolBar() is false, as checked above,
  // and afterwards the preference calls act on this frame's bars.
  app_.SetMainFrame(&frame);
  frame.show();
  ASSERT_TRUE(app_.HasToolBar());
  ASSERT_TRUE(app_.HasStatusBar());
  app_.SetToolTips(false);
  EXPECT_FALSE(frame.GetToolBar()->AreTipsEnabled());
  EXPECT_TRUE(frame.GetToolBar()->ArePromptsEnabled());
  app_.ShowToolBar(false);
  app_.ShowStatusBar(false);
  EXPECT_FALSE(frame.GetToolBar()->isVisibleTo(&frame));
  EXPECT_FALSE(frame.GetStatusBar()->isVisibleTo(&frame));
  // The status texts of the application reach the panes.
  app_.ShowStatusBar(true);
  app_.SetStatusText(59138, "NUM");
  // Texts are set by pane id but read back by index: id 59138 is pane 2, and id 59137, coloured
  // below, is pane 1.
  EXPECT_EQ(frame.GetStatusBar()->PaneText(2), "NUM");
  app_.SetStatusTextColored(59137, "Busy", Qt::red);
  EXPECT_EQ(frame.GetStatusBar()->ColoredPane(), 1);
}

// Widths up to 640 give a maximized frame with a margin of 2 on each side. The wider rows fit left
// and top at a twentieth of the screen, right at 95% and bottom at 85%, rounded down: 1024x768
// gives 51, 38, 972 and 652.
TEST(FramePlacement, DefaultsByScreenSize) {
  struct Case {
    int w, h;
    ZQFramePlacement want;
  } cases[] = {
      {640, 480, {2, 2, 478, 638, true}},
      {641, 480, {24, 32, 408, 608, false}},
      {1024, 768, {38, 51, 652, 972, false}},
      {320, 200, {2, 2, 198, 318, true}},
  };
  for (const Case& c : cases) {
    ZQFramePlacement p = ZQDefaultFramePlacement(c.w, c.h);
    // The maximized flag becomes 0 or 1 in the vector, so one comparison covers all five members.
    EXPECT_EQ(
        (std::vector<int>{p.top, p.left, p.bottom, p.right, p.maximized}),
        (std::vector<int>{c.want.top, c.want.left, c.want.bottom, c.want.right, c.want.maximized}))
        << c.w << "x" << c.h;
  }
}

// Adds a registered child class and a visible frame to the base fixture. The class is registered
// under its key before any child is opened, since the tests store and load placements by that key.
class ChildPlacement : public MainFrameTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(
        app_.GetFrameRegistry()->Add(ZQFrameClassOf<qv::testapp::Child>(), qv::testapp::kChildKey),
        ZQFRAMES_OK);
    ASSERT_TRUE(frame_.Create(17000));
    frame_.resize(800, 600);
    frame_.show();
  }
  qv::gui::ChildFrame* Open() { return tmpl_->OpenNew(frame_); }
  // The base fixture's app_ is built before this member and destroyed after it, so the pointer
  // stays good for the frame's whole life.
  Frame frame_{&app_};
  std::unique_ptr<qv::gui::DocTemplate> tmpl_ = qv::testapp::MakeChildTemplate();
};

TEST_F(ChildPlacement, AStoredPlacementIsUsedWithSaveChildFrame) {
  ASSERT_EQ(profile().SetSaveChildFrame(true), 1);
  // The order is top, left, bottom, right, while QRect takes left, top, width, height. So 10, 20,
  // 110, 220 must come out as QRect(20, 10, 200, 100).
  ZQPlacement stored{10, 20, 110, 220, false};
  ASSERT_EQ(profile().SavePlacement(qv::testapp::kChildKey, stored, 0, 0), 1);
  qv::gui::ChildFrame* child = Open();
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->geometry(), QRect(20, 10, 200, 100));
  EXPECT_FALSE(child->isMaximized());
  // A second one of the class keeps the default place.
  auto* second = dynamic_cast<ZQPersMDIChildWnd*>(Open());
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->CreatePlacement().rect);
}

TEST_F(ChildPlacement, WithoutSaveChildFrameTheOnlyDocumentOpensMaximized) {
  ASSERT_EQ(profile().SetSaveChildFrame(false), 1);
  qv::gui::ChildFrame* child = Open();
  ASSERT_NE(child, nullptr);
  EXPECT_TRUE(child->isMaximized());
}

TEST_F(ChildPlacement, AClosingChildSavesItsPlacement) {
  auto* child = dynamic_cast<ZQPersMDIChildWnd*>(Open());
  ASSERT_NE(child, nullptr);
  // A lone child can open maximized, so it is put back to normal first. The rectangle set next is
  // then its real one, and the saved flag is expected to be 0.
  child->showNormal();
  child->setGeometry(5, 6, 300, 200);
  ASSERT_EQ(ZQSaveChildPlacement(app_.GetFrameRegistry(), child), 1);
  ZQPlacement p;
  ASSERT_EQ(profile().LoadPlacement(qv::testapp::kChildKey, &p), 1);
  EXPECT_EQ((std::vector<int>{p.top, p.left, p.bottom, p.right, p.maximized}),
            (std::vector<int>{6, 5, 206, 305, 0}));
}

// Commands sent to the frame reach the child's active view. A view merely nested inside it gets
// none, so 4242 goes unhandled until SetActiveView names the inner view.
TEST_F(ChildPlacement, AViewMadeActiveInsideTheChildTakesTheCommandsFirst) {
  auto* child = dynamic_cast<ZQPersMDIChildWnd*>(Open());
  ASSERT_NE(child, nullptr);
  auto* inner = new qv::gui::View(child->view());
  EXPECT_EQ(ZQ_FindParentFrame(inner), child);
  int ran = 0;
  inner->OnCommand(4242, [&] { ++ran; });
  EXPECT_FALSE(frame_.SendCommand(4242));
  child->SetActiveView(inner, false);
  EXPECT_EQ(child->GetActiveView(), inner);
  EXPECT_TRUE(frame_.SendCommand(4242));
  EXPECT_EQ(ran, 1);
  // Qt takes a deleted widget out of its parent's children, so the child will not delete it a
  // second time.
  delete inner;  // a view that goes hands the commands back
  EXPECT_EQ(child->GetActiveView(), child->view());
}

// The progress bar sits two levels below top and is found when a status bar is asked for, so the
// search goes down the tree and accepts derived classes.
TEST(FindOpenWindow, FindsTheClassOrOneDerivedFromIt) {
  QWidget top;
  auto* inner = new QWidget(&top);
  auto* bar = new ZQProgressBar(inner);
  QWidget* found = nullptr;
  EXPECT_EQ(FindOpenWindow(ZQIsKindOf<ZQStatusBar>, &top, &found), 1);
  EXPECT_EQ(found, bar);
  EXPECT_EQ(FindOpenWindow(ZQIsKindOf<ZQTipToolBar>, &top, &found), 0);
}

TEST_F(MainFrameTest, TheTestProgramsFrameLooksAsItShould) {
  Frame frame(&app_);
  ASSERT_TRUE(frame.Create(17000));
  // The picture is compared as a whole, so the frame's size is fixed here and the child's place is
  // set explicitly below.
  frame.setFixedSize(640, 400);
  frame.show();
  auto tmpl = qv::testapp::MakeChildTemplate();
  qv::gui::ChildFrame* child = tmpl->OpenNew(frame);
  ASSERT_NE(child, nullptr);
  child->setGeometry(20, 20, 300, 160);
  ZQProgressBar* bar = frame.GetStatusBar();
  frame.SetPaneTextColored(59137, "CAP", QColor(255, 255, 0));
  frame.SetPaneText(59138, "NUM");
  ASSERT_EQ(bar->SetProgress(0, "Copying", QColor(192, 192, 192), QColor(0, 0, 128), 10, true), 1);
  bar->SetPos(4, true);
  // Lets pending layout and paint events run, so that the picture shows the finished state.
  QApplication::processEvents();
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(frame, "frame_with_bars"), "");
}

}  // namespace
