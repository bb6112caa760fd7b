// The tab view: adding pages, mnemonics and their ampersands, choosing a page
// by mouse and keyboard-menu command, the strip's geometry, the pane
// variant, and its picture.
#include "guifw/tab_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QShortcut>
#include <QTest>
#include <string>
#include <vector>

#include "guifw/tests/core/profile_app_support.h"
#include "guifw/tests/widgets/view_frame_double.h"
#include "platform/gui/tests/widgets/widget_support.h"
#include "platform/testing/scoped_home.h"

namespace {

using qv::testing::CountingView;
using qv::testing::RecordingFrame;

// Exercises the tab view through direct calls such as AddTab and SetActiveTab and through mouse
// and key events sent by QTest. TabFixture puts a view into a recording frame, adds its tabs and
// runs the initial update, after which tab 0 is current. A change of page can be seen in two
// places: the hook that a derived view overrides, and the activations noted by the frame. The pane
// variant runs in the same fixture but leaves the frame's list empty. Fixed sizes keep the
// expected rectangles and pictures exact.
const ZQViewClass kPage{"CountingView", [] { return new CountingView; }};
// Its factory returns null, which stands for a page that could not be made.
const ZQViewClass kNoPage{"Broken", [] { return static_cast<qv::gui::View*>(nullptr); }};

// Logs the pages passed to the hook, so a test can tell a real change from a choice that left the
// tab as it was.
class Tabs : public CTabView {
 public:
  void OnTabChanging(qv::gui::View* from, qv::gui::View* to) override {
    changes.emplace_back(from, to);
  }
  std::vector<std::pair<qv::gui::View*, qv::gui::View*>> changes;
};

template <typename View>
class TabFixture {
 public:
  // The side is set before the tabs are added, and the initial update follows once they are in
  // place. The tabs are 100 long.
  explicit TabFixture(std::vector<const char*> labels, int side = 0) {
    frame.resize(420, 220);
    // The frame becomes the Qt parent and deletes the view, so the fixture does not.
    view = new View;
    view->setParent(&frame);
    view->setGeometry(0, 0, 420, 220);
    view->SetTabSide(side);
    for (const char* label : labels) view->AddTab(kPage, nullptr, label, 0, 0, 100);
    view->OnInitialUpdate();
    frame.show();
    // Drops whatever the setup recorded, so that a test sees just the activations it causes.
    frame.activations.clear();
  }
  RecordingFrame frame;
  View* view;
};

TEST(TabView, ANullLabelOrAFailedPageAddsNothing) {
  Tabs tabs;
  EXPECT_EQ(tabs.AddTab(kPage, nullptr, nullptr, 0, 1, 100), nullptr);
  EXPECT_EQ(tabs.AddTab(kNoPage, nullptr, "&Lost", 0, 1, 100), nullptr);
  EXPECT_EQ(tabs.GetTabCount(), 0);
  qv::gui::View* first = tabs.AddTab(kPage, nullptr, "&One", 0, 1, 100);
  qv::gui::View* second = tabs.AddTab(kPage, nullptr, "&Two", 0, 1, 100);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->parentWidget(), &tabs);
  // Page ids count up from 0xE901 and are kept as decimal object names, here "59649". A failed
  // page must not leave a gap.
  EXPECT_EQ(first->objectName(), QString::number(0xE901)) << "the failed page used no id";
  EXPECT_EQ(second->objectName(), QString::number(0xE902));
  EXPECT_EQ(tabs.GetTabCount(), 2);
}

TEST(TabView, APageAddedAfterTheInitialUpdateKeepsTheCurrentTab) {
  TabFixture<Tabs> f({"&One", "&Two"});
  f.view->SetActiveTab(1);
  // The late page takes the next id and index 2, but stays in the background until it is chosen.
  qv::gui::View* late = f.view->AddTab(kPage, nullptr, "&Late", 0, 0, 100);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->objectName(), QString::number(0xE903));
  EXPECT_EQ(f.view->GetCurrentIndex(), 1);
  EXPECT_EQ(f.view->GetCurrentPage(), f.view->GetTab(1)->page);
  f.view->SetActiveTab(2);
  EXPECT_EQ(f.view->GetCurrentPage(), late);
}

TEST(TabView, MnemonicsAndTheirAmpersandOnEachSide) {
  struct Case {
    const char* label;
    char mnemonic;
    const char* on_side;   // the stored label with a side strip
    const char* back_top;  // and back on top: before the first letter of the mnemonic
  };
  // The mnemonic is the letter after the first ampersand, in upper case, and a side strip drops
  // that ampersand alone. Going back on top searches for the letter again, so "Sta&tus" returns as
  // "S&tatus": the first t wins, not the original place. An ampersand at the end marks no letter
  // and stays.
  const Case cases[] = {
      {"&Resource", 'R', "Resource", "&Resource"},
      {"Sta&tus", 'T', "Status", "S&tatus"},
      {"Ends&", 0, "Ends&", "Ends&"},
      {"None", 0, "None", "None"},
      {"a&b&c", 'B', "ab&c", "a&b&c"},
  };
  for (const Case& c : cases) {
    Tabs tabs;
    ASSERT_NE(tabs.AddTab(kPage, nullptr, c.label, 0, 1, 100), nullptr);
    EXPECT_EQ(tabs.GetTab(0)->mnemonic, c.mnemonic) << c.label;
    tabs.SetTabSide(1);
    EXPECT_EQ(tabs.GetTab(0)->label, c.on_side) << c.label;
    EXPECT_EQ(tabs.GetEscapement(), 900);
    tabs.SetTabSide(0);
    EXPECT_EQ(tabs.GetTab(0)->label, c.back_top) << c.label;
    EXPECT_EQ(tabs.GetEscapement(), 0);
  }
  Tabs tabs;
  tabs.SetTabSide(3);
  tabs.AddTab(kPage, nullptr, "&Right", 0, 1, 100);
  EXPECT_EQ(tabs.GetTab(0)->label, "Right") << "added while the strip is on a side";
  EXPECT_EQ(tabs.GetEscapement(), -900);
  // A side outside the known range falls back to 0, the top, which also brings the ampersand back.
  tabs.SetTabSide(7);
  EXPECT_EQ(tabs.GetSide(), 0);
  EXPECT_EQ(tabs.GetTab(0)->label, "&Right");
}

TEST(TabView, KeyboardMenuCommandsChooseEnabledTabsByMnemonic) {
  TabFixture<Tabs> f({"&Resource", "&Jobs", "&Media"});
  f.view->EnableTab(2, 0);
  struct Case {
    unsigned command;
    long param;
    int handled;
    int current_after;
  };
  // The rows share one view, so their order matters: 'j' moves from tab 0 to 1, 'R' moves back to
  // 0, and the four refused rows must leave it there. 0xF105 without its low four bits is 0xF100.
  const Case cases[] = {
      {0xF100, 'j', 1, 1},            // lower case is taken as upper
      {0xF105, 'R', 1, 0},            // the low four bits do not count
      {0xF100, 0x10000 | 'J', 0, 0},  // a mouse position, not a character
      {0xF060, 'J', 0, 0},            // another system command
      {0xF100, 'M', 0, 0},            // the tab is disabled
      {0xF100, 'Z', 0, 0},            // no such tab
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.view->OnMnemonicKey(c.command, c.param), c.handled) << std::hex << c.command;
    EXPECT_EQ(f.view->GetCurrentIndex(), c.current_after) << std::hex << c.command;
  }
  EXPECT_EQ(f.view->changes.size(), 2u);
}

TEST(TabView, AltWithTheLetterTypedInAPageChoosesTheTabBeforeTheFramesShortcut) {
  TabFixture<Tabs> f({"&Resource", "&Jobs", "&Media"});
  f.view->EnableTab(2, 0);
  // One shortcut adds 1 and the other 10, so the sum tells which of them fired.
  int shortcut_fired = 0;
  QShortcut alt_j(QKeySequence(Qt::ALT | Qt::Key_J), &f.frame);
  QShortcut alt_m(QKeySequence(Qt::ALT | Qt::Key_M), &f.frame);
  QObject::connect(&alt_j, &QShortcut::activated, [&] { ++shortcut_fired; });
  QObject::connect(&alt_m, &QShortcut::activated, [&] { shortcut_fired += 10; });
  // Shortcuts depend on the active window and the focus, so both are set up before a key is sent.
  QApplication::setActiveWindow(&f.frame);
  qv::gui::View* page = f.view->GetCurrentPage();
  page->setFocusPolicy(Qt::StrongFocus);
  page->setFocus();
  QTest::keyClick(page, Qt::Key_J, Qt::AltModifier);
  EXPECT_EQ(f.view->GetCurrentIndex(), 1);
  EXPECT_EQ(shortcut_fired, 0) << "the tab took it";
  // The first key changed the page, so the current page is fetched again to receive the second.
  QTest::keyClick(f.view->GetCurrentPage(), Qt::Key_M, Qt::AltModifier);
  EXPECT_EQ(f.view->GetCurrentIndex(), 1) << "a disabled tab";
  EXPECT_EQ(shortcut_fired, 10) << "left to the frame";
}

TEST(TabView, ChoosingOutOfRangeOrTheCurrentTab) {
  TabFixture<Tabs> f({"&One", "&Two"});
  qv::gui::View* first = f.view->GetCurrentPage();
  f.view->SetActiveTab(-1);
  f.view->SetActiveTab(2);
  EXPECT_TRUE(f.frame.activations.empty()) << "out of range does nothing at all";
  f.view->EnableTab(0, 0);
  EXPECT_EQ(f.view->GetTab(0)->enabled, 1) << "the current tab stays enabled";

  // Kept for the end of the test, where the same spot is clicked after tab 0 has been disabled.
  const QRect current = f.view->TabRect(0, false);
  QTest::mouseClick(f.view, Qt::LeftButton, {}, current.center());
  QTest::mouseClick(f.view, Qt::LeftButton, {}, QPoint(400, 20));  // strip, no tab
  // Both clicks, on the current tab and on the empty part of the strip, activate the current page
  // again without reporting a change.
  EXPECT_EQ(f.frame.activations, (std::vector<qv::gui::View*>{first, first}));
  EXPECT_TRUE(f.view->changes.empty());

  QTest::mouseClick(f.view, Qt::LeftButton, {}, f.view->TabRect(1, false).center());
  EXPECT_EQ(f.view->GetCurrentIndex(), 1);
  EXPECT_TRUE(f.view->GetCurrentPage()->isVisible());
  EXPECT_FALSE(first->isVisible());
  ASSERT_EQ(f.view->changes.size(), 1u);
  EXPECT_EQ(f.view->changes[0].first, first);
  EXPECT_EQ(f.frame.active, f.view->GetCurrentPage());

  // Tab 0 is no longer current, so disabling it takes effect this time.
  f.view->EnableTab(0, 0);
  QTest::mouseClick(f.view, Qt::LeftButton, {}, current.center());
  EXPECT_EQ(f.view->GetCurrentIndex(), 1) << "a disabled tab cannot be clicked";
}

// The page lies 5 inside the margin and the strip. With the strip on top, it starts at 7 + 5 = 12
// and 7 + 25 + 5 = 37, and is 420 - 24 = 396 wide and 220 - 37 - 12 = 171 high. Sides 2 and 4
// count tabs from the bottom: 220 - 7 - 100 = 113 is where the second tab ends, and 60 less, 53,
// is where it starts.
TEST(TabView, PagesAndTabsLieWhereTheSideSaysAtEverySize) {
  struct Case {
    int side;
    QRect page;
    QRect second_tab;  // tab 1 on its strip, lengths 100 and 60
  };
  // 420 x 220, margin 7, strip 25 (the default tab font's 13 + 12).
  const Case cases[] = {
      {0, QRect(12, 37, 396, 171), QRect(QPoint(107, 7), QPoint(167, 32))},
      {1, QRect(37, 12, 371, 196), QRect(QPoint(7, 107), QPoint(32, 167))},
      {2, QRect(37, 12, 371, 196), QRect(QPoint(7, 53), QPoint(32, 113))},
      {3, QRect(12, 12, 371, 196), QRect(QPoint(388, 107), QPoint(413, 167))},
      {4, QRect(12, 12, 371, 196), QRect(QPoint(388, 53), QPoint(413, 113))},
  };
  for (const Case& c : cases) {
    RecordingFrame frame;
    auto* view = new Tabs;
    view->setParent(&frame);
    view->resize(420, 220);
    view->SetTabSide(c.side);
    view->AddTab(kPage, nullptr, "&One", 0, 1, 100);
    view->AddTab(kPage, nullptr, "&Two", 0, 1, 60);
    view->OnInitialUpdate();
    EXPECT_EQ(view->GetStripThickness(), 25);
    EXPECT_EQ(view->PageRect(), c.page) << "side " << c.side;
    EXPECT_EQ(view->GetTab(1)->page->geometry(), c.page) << "side " << c.side;
    EXPECT_EQ(view->TabRect(1, true), c.second_tab) << "side " << c.side;
    EXPECT_EQ(frame.layouts, 1);
    // Qt holds back resize events for a hidden widget, so the frame is shown before the new size
    // is tested.
    frame.show();
    view->resize(300, 200);
    EXPECT_EQ(view->GetTab(0)->page->size(), view->PageRect().size()) << "side " << c.side;
    // A new margin must move the pages at once, without another resize.
    view->SetMargin(3);
    EXPECT_EQ(view->GetTab(0)->page->geometry(), view->PageRect()) << "side " << c.side;
  }
}

TEST(TabView, ThePaneSwitchesPagesWithoutTheFrame) {
  TabFixture<ZQTabViewAsPane> f({"&One", "&Two", "T&hree"});
  EXPECT_TRUE(f.view->GetTab(0)->page->isVisible());
  EXPECT_FALSE(f.view->GetTab(1)->page->isVisible());
  f.view->SetActiveTab(2);
  EXPECT_EQ(f.view->GetCurrentIndex(), 2);
  EXPECT_TRUE(f.view->GetTab(2)->page->isVisible());
  EXPECT_FALSE(f.view->GetTab(0)->page->isVisible());
  EXPECT_EQ(f.view->OnMnemonicKey(0xF100, 'O'), 1);
  EXPECT_EQ(f.view->GetCurrentIndex(), 0);
  EXPECT_TRUE(f.frame.activations.empty());
}

TEST(TabView, TheOtherNameOfTheHookSeesEveryPageChange) {
  // Overrides just this hook, to show that a view which knows it under this name is told of
  // changes too.
  struct Pages : CTabView {
    void OnPageChanging(qv::gui::View* from, qv::gui::View* to) override {
      seen.emplace_back(from, to);
    }
    std::vector<std::pair<qv::gui::View*, qv::gui::View*>> seen;
  };
  TabFixture<Pages> f({"&One", "&Two"});
  f.view->SetActiveTab(1);
  // Choosing the current tab again is no change, so one pair is expected.
  f.view->SetActiveTab(1);
  ASSERT_EQ(f.view->seen.size(), 1u);
  EXPECT_EQ(f.view->seen[0].first, f.view->GetTab(0)->page);
  EXPECT_EQ(f.view->seen[0].second, f.view->GetTab(1)->page);
}

// An application that keeps a profile: the tab font comes from it.
class ProfileApp : public qv::gui::Application, public qv::testing::FileApp {};

TEST(TabView, TheTabFontOfTheProfileSetsTheStrip) {
  qv::testing::ScopedHome home;
  ProfileApp app;
  // The font is set before the view is made. Its height of 20 gives a strip of 20 + 12 = 32, as
  // the default 13 gives 25.
  ZQAppProfile(&app).SetTabFont({"DejaVu Sans", -20, 700});
  Tabs tabs;
  tabs.AddTab(kPage, nullptr, "&One", 0, 1, 100);
  tabs.OnInitialUpdate();
  EXPECT_EQ(tabs.GetStripThickness(), 32);
  EXPECT_EQ(tabs.PageRect().top(), 7 + 32 + 5);
}

TEST(TabView, Picture) {
  // Shows a plain, a current and a disabled tab in one picture.
  TabFixture<Tabs> f({"&Resource", "&Jobs", "&Media"});
  f.view->EnableTab(2, 0);
  f.view->SetActiveTab(1);
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(f.frame, "tab_view"), "");
}

TEST(TabView, PictureWithTheStripOnTheLeft) {
  TabFixture<ZQTabViewAsPane> f({"&Resource", "&Jobs"}, 1);
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(f.frame, "tab_view_left"), "");
}

}  // namespace
