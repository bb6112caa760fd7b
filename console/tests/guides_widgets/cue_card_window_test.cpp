// The cue card window as an operator uses it: opened at a topic, links
// followed, Back and Contents, a command button that posts its command to
// the main window without closing the card, the edition's entries, and the
// pages as pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScreen>

#include "console/cue_card_window.h"
#include "platform/gui/frame_window.h"
#include "platform/gui/tests/widgets/widget_support.h"

namespace {

using namespace qv::console;

// Opens the cue card window and works it by clicking its controls, with a main frame that records
// each command it receives. SetUp registers handlers that append to posted_ and makes the frame
// the application's main one, so a click travels from the card through the event loop to that
// list. Settle() runs the loop between an action and its check. The open window, the main frame
// and the edition are state shared by the whole process, so TearDown resets all three for the next
// test.
class CueCards : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = std::make_unique<qv::gui::MainFrame>();
    for (std::uint16_t id : {37200, 37201, 37202, 37203, 37204, 37205, 23218, 23208})
      frame_->OnCommand(id, [this, id] { posted_.push_back(id); });
    qv::gui::Application::Current()->SetMainFrame(frame_.get());
  }
  void TearDown() override {
    // The card goes first, while the frame still exists; deleting null is harmless if no card is
    // open. The application then lets go of the frame before the fixture destroys it.
    delete ZQCueCardWindow::Current();
    qv::gui::Application::Current()->SetMainFrame(nullptr);
    SetCueCardFirstEdition(true);
  }
  void Settle() {
    // Nothing runs the event loop in a test, so queued work such as a posted command waits until
    // this is called. Several rounds also take up events that an earlier round queued.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }
  std::unique_ptr<qv::gui::MainFrame> frame_;
  std::vector<int> posted_;
};

TEST_F(CueCards, BasicsAloneHasNoWayBack) {
  ZQCueCardWindow* w = ZQCueCardWindow::Open(kCueBasics, std::nullopt, nullptr);
  ASSERT_NE(w, nullptr);
  Settle();
  EXPECT_EQ(w->windowTitle().toStdString(), "Quorvandel Cue Card");
  EXPECT_EQ(w->history().top(), 0);
  // Button 7 is Contents and 6 is Back. On the Basics page with nothing beneath it, neither has
  // anywhere to go.
  EXPECT_FALSE(w->button(7)->isEnabled());
  EXPECT_FALSE(w->button(6)->isEnabled());
  EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
  // An empty result means that the picture matches.
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(*w, "cue_card_basics"), "");
}

TEST_F(CueCards, LinksBackAndContents) {
  ZQCueCardWindow* w = ZQCueCardWindow::Open(kCueBackup, std::nullopt, nullptr);
  Settle();
  EXPECT_EQ(w->page()->title, kCueBackup);
  EXPECT_TRUE(w->button(6)->isEnabled());
  // Follow "Machine / Resource" to its page.
  ASSERT_NE(w->control(23327), nullptr);
  w->control(23327)->click();
  Settle();
  EXPECT_EQ(w->page()->title, 23340u);
  // A topic other than Basics starts at index 1, so Back already works there, and following a link
  // adds one more.
  EXPECT_EQ(w->history().top(), 2);
  EXPECT_NE(w->control(23343), nullptr) << "the new page's items";
  EXPECT_EQ(w->control(23327), nullptr) << "the old page's items are gone";
  // A text changes nothing.
  w->control(23341)->click();
  Settle();
  EXPECT_EQ(w->page()->title, 23340u);
  // The command button posts its command and the card stays.
  w->control(23302)->click();
  Settle();
  // posted_ is not cleared in this test, so the single entry also shows that the link and the text
  // before it posted nothing.
  EXPECT_EQ(posted_, std::vector<int>{37200});
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(ZQCueCardWindow::Current(), w);
  // Back and Contents are checked without Settle(), so the page must change within the click
  // itself.
  w->button(6)->click();
  EXPECT_EQ(w->page()->title, kCueBackup);
  w->button(7)->click();
  EXPECT_EQ(w->page()->title, kCueBasics);
  EXPECT_FALSE(w->button(6)->isEnabled());
}

// Every command button of every page posts its own command to the main window.
TEST_F(CueCards, EveryCommandButtonReachesTheMainWindow) {
  int buttons = 0;
  for (const CueCardPage& page : CueCardPages()) {
    for (const CueCardItem* item : CueCardItems(page)) {
      if (item->kind != CueCardKind::kCommand) continue;
      ZQCueCardWindow* w = ZQCueCardWindow::Open(page.title, std::nullopt, nullptr);
      Settle();
      ASSERT_NE(w->control(item->text), nullptr) << page.title;
      // Emptied before each click, so the comparison sees this button's command alone and would
      // notice a second one.
      posted_.clear();
      w->control(item->text)->click();
      Settle();
      EXPECT_EQ(posted_, std::vector<int>{item->command}) << page.title << " " << item->text;
      ++buttons;
    }
  }
  // The fixed count keeps the test from passing when the tables yield no command buttons and the
  // loops check nothing.
  EXPECT_EQ(buttons, 15);
}

TEST_F(CueCards, OpeningAnotherTopicReplacesTheWindowAtItsPlace) {
  ZQCueCardWindow* first = ZQCueCardWindow::Open(kCueRestore, std::nullopt, nullptr);
  Settle();
  // The place is copied before the second Open() replaces the card; first is not used after that.
  QPoint at = first->pos();
  ZQCueCardWindow* second = ZQCueCardWindow::Open(kCueVigilo, std::nullopt, nullptr);
  Settle();
  EXPECT_EQ(ZQCueCardWindow::Current(), second);
  EXPECT_EQ(second->pos(), at);
  EXPECT_EQ(second->history().top(), 1);
}

TEST_F(CueCards, TheSecondEditionHasNoMigrationLink) {
  SetCueCardFirstEdition(false);
  ZQCueCardWindow* w = ZQCueCardWindow::Open(kCueBasics, std::nullopt, nullptr);
  Settle();
  EXPECT_EQ(w->control(23438), nullptr);
  // Another link is still there, so the missing one is not just the result of an empty page.
  EXPECT_NE(w->control(23320), nullptr);
}

TEST_F(CueCards, ASavedPlaceIsKeptOnTheScreen) {
  ZQCueCardWindow* w =
      ZQCueCardWindow::Open(kCueBasics, qv::gui::PixelRect{5000, 10, 1, 1}, nullptr);
  Settle();
  QRect screen = QGuiApplication::primaryScreen()->geometry();
  // The asked-for left edge of 5000 is moved so that the whole card fits, while the top of 10
  // stays as given.
  EXPECT_LE(w->geometry().right(), screen.right());
  EXPECT_EQ(w->geometry().top(), 10);
  // The rectangle holds left, top, width and height, but the text holds left, top, right and
  // bottom: 10 + 100 = 110 and 20 + 200 = 220.
  EXPECT_EQ(FormatCueCardPos({10, 20, 100, 200}), "10,20,110,220");
  EXPECT_EQ(ParseCueCardPos("10,20,110,220"), (qv::gui::PixelRect{10, 20, 100, 200}));
  EXPECT_FALSE(ParseCueCardPos("10,20,110"));
  EXPECT_FALSE(ParseCueCardPos("10,20,5,5")) << "right of left";
  EXPECT_FALSE(ParseCueCardPos("a,b,c,d"));
}

}  // namespace
