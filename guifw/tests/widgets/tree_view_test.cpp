// The base scroll view's arithmetic and the tree view driven with keys, the
// mouse and commands, with its picture.
#include "guifw/tree_view.h"

#include <gtest/gtest.h>

#include "guifw/tests/support/named_tree.h"
#include "guifw/tests/support/named_tree_view.h"

#include <QApplication>
#include <QTest>
#include <map>
#include <string>

#include "foundation/error_record.h"
#include "platform/gui/command_target.h"
#include "platform/gui/tests/widgets/widget_support.h"

namespace {

using qv::testing::Named;

using Model = qv::testing::NamedTree;

// Counts the current-item notifications so that a test can tell the view reported a cursor move.
class View : public qv::testing::NamedTreeView {
 public:
  explicit View(Model* model) : NamedTreeView(model) {}
  bool GetTitle(std::string* title) override {
    *title = "Resources";
    return true;
  }
  int changes = 0;
  void OnCurrentChanged() override { ++changes; }
};

// Builds a root with two servers and two volumes under the first. Three rows show at the start,
// since SERVER1 is closed; opening it makes five. The counts 3 and 5 in the tests come from this.
class TreeViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shared bitmaps are loaded before the view exists and released in TearDown after it is
    // gone.
    ASSERT_EQ(ZQTreeView::LoadBitmaps(20135), nullptr);
    model_.Add("Network");
    model_.Add("SERVER1", "Network");
    model_.Add("SERVER2", "Network");
    model_.Add("SYS", "SERVER1");
    model_.Add("VOL1", "SERVER1");
    view_ = std::make_unique<View>(&model_);
    view_->resize(260, 160);
    view_->show();
    QApplication::setActiveWindow(view_.get());
    view_->setFocus();
    // RowPoint and the box rectangles depend on the line and header heights, so the metrics are
    // settled before a test asks for them.
    view_->RecalcMetrics();
    Paint();
  }
  // Draws the view now (as a paint of the window would).
  void Paint() { view_->grab(); }
  void TearDown() override {
    // The view goes first: it draws with the shared bitmaps and holds a pointer to the model.
    view_.reset();
    ZQTreeView::FreeBitmaps();
  }
  // An error record is dropped here and a missing current item reads as "-", so a failure shows up
  // as a plain mismatch of names.
  std::string Current() {
    ZQListItem* item = nullptr;
    EH_Delete(model_.GetCurrentItem(&item));
    return item ? static_cast<Named*>(item)->name : "-";
  }
  // Gives the vertical middle of a row, counted from the top of an unscrolled view. With a header
  // of 18 and lines of 20, row 1 gives y = 18 + 20 + 10 = 48.
  QPoint RowPoint(std::uint32_t row, int x) {
    return QPoint(x, view_->GetHeaderHeight() + static_cast<int>(row) * view_->GetLineHeight() +
                         view_->GetLineHeight() / 2);
  }
  // Declared before the view, so it is destroyed after it.
  Model model_;
  std::unique_ptr<View> view_;
};

TEST_F(TreeViewTest, KeysMoveTheCursorAndOpenAndCloseItems) {
  EXPECT_EQ(Current(), "Network");
  QTest::keyClick(view_.get(), Qt::Key_Down);
  EXPECT_EQ(Current(), "SERVER1");
  QTest::keyClick(view_.get(), Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(Current(), "SERVER1") << "Shift with an arrow does not move";
  QTest::keyClick(view_.get(), '+');
  // The root, both servers, SYS and VOL1.
  EXPECT_EQ(model_.GetVisibleCount(), 5);
  Paint();
  EXPECT_EQ(view_->CurrentState(), 0) << "expanded with children";
  QTest::keyClick(view_.get(), '-');
  EXPECT_EQ(model_.GetVisibleCount(), 3);
  QTest::keyClick(view_.get(), ' ');
  EXPECT_TRUE(model_.IsItemTagged(model_.at["SERVER1"]));
  QTest::keyClick(view_.get(), Qt::Key_Tab);
  EXPECT_EQ(Current(), "SERVER1") << "no other tagged item: the cursor stays";
  QTest::keyClick(view_.get(), Qt::Key_End);
  EXPECT_EQ(Current(), "SERVER2");
  // SERVER1 lies above SERVER2, so the search for the next tagged item goes on from the top after
  // the last row.
  QTest::keyClick(view_.get(), Qt::Key_Tab);
  EXPECT_EQ(Current(), "SERVER1");
  EXPECT_GT(view_->changes, 0);
}

TEST_F(TreeViewTest, ClicksSelectTagAndExpand) {
  QTest::mouseClick(view_.get(), Qt::LeftButton, {}, RowPoint(1, 100));
  EXPECT_EQ(Current(), "SERVER1");
  // The expand box is worked out from the item as well as the row, so the item itself is fetched
  // first.
  ZQTreeListItem* server = nullptr;
  EH_Delete(model_.GetItemRaw(model_.at["SERVER1"], &server));
  const QPoint box = view_->GetExpandBoxRect(1, server).center();
  QTest::mouseClick(view_.get(), Qt::LeftButton, {}, box);
  EXPECT_EQ(model_.GetVisibleCount(), 5) << "the expand box opens the item";
  const QPoint tag = view_->GetTagBoxRect(1).center();
  QTest::mousePress(view_.get(), Qt::LeftButton, {}, tag);
  EXPECT_EQ(view_->PressedKind(), 0);
  // The point is in the view but far from the tag box; the tag changes when press and release both
  // fall in the box, as the full click below shows.
  QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, QPoint(200, 150));
  EXPECT_EQ(view_->PressedKind(), 3);
  EXPECT_FALSE(server->IsTagged()) << "released outside the box: nothing";
  QTest::mouseClick(view_.get(), Qt::LeftButton, {}, tag);
  EXPECT_TRUE(server->IsTagged());
}

TEST_F(TreeViewTest, CommandsOnTheRootAreDisabledWhereTheyCannotApply) {
  Paint();
  // Asks the view about one command with a fresh state, so that one answer cannot carry over into
  // the next.
  auto enabled = [this](std::uint16_t id) {
    qv::gui::CommandState state(id);
    view_->Update(state);
    return state.enabled();
  };
  EXPECT_EQ(view_->CurrentState(), 2) << "the root has no box";
  // HasChildren answers false for item 0 even though the servers hang below it.
  EXPECT_FALSE(enabled(zqcmd::kCollapseOne)) << "the root never has children to close";
  EXPECT_FALSE(enabled(zqcmd::kExpandOne));
  ASSERT_TRUE(view_->Execute(zqcmd::kExpandAll));
  EXPECT_EQ(model_.GetVisibleCount(), 5);
  ASSERT_TRUE(view_->Execute(zqcmd::kCollapseAll));
  // Closing everything leaves the root open, so its two servers stay visible beside it: 5 - 2 = 3.
  EXPECT_EQ(model_.GetVisibleCount(), 3);
}

TEST_F(TreeViewTest, Picture) {
  model_.at.clear();
  EH_Delete(model_.Expand(0, true));
  ZQTreeListItem* sys = nullptr;
  // Items are numbered in the order they were added, from 0 for the root, so 3 is SYS.
  EH_Delete(model_.GetItemRaw(3, &sys));
  sys->SetTagged(true);
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(*view_, "tree_view"), "");
}

// The page is the whole lines that fit below the header: (100 - 18) / 20 gives 4 and (59 - 18) /
// 20 gives 2. Height 38 leaves exactly one line and still counts as 0, as does 30, which leaves 12
// pixels.
TEST(ScrollViewPageSize, FromClientHeightHeaderAndLineHeight) {
  class Fixed : public ZQBaseScrollView {
   public:
    Fixed() : ZQBaseScrollView(20, 0) {}
    // A fixed header keeps the expected pages independent of the font.
    std::uint16_t GetHeaderHeight() override { return 18; }
  };
  struct Case {
    int height;
    std::uint16_t page;
  } cases[] = {{100, 4}, {38, 0}, {30, 0}, {59, 2}};
  for (const Case& c : cases) {
    Fixed view;
    view.SetHorzScrollBars(false);
    view.RecalcMetrics();
    view.resize(200, c.height);
    view.RecalcPageSize();
    EXPECT_EQ(view.GetPageSize(), c.page) << c.height;
  }
  Fixed view;
  view.SetMinLineHeight(26);
  view.RecalcMetrics();
  EXPECT_EQ(view.GetLineHeight(), 26);
  // The line height follows the new minimum without another RecalcMetrics; with no minimum it is
  // the text height.
  view.SetMinLineHeight(0);
  EXPECT_EQ(view.GetLineHeight(), view.GetTextHeight());
}

}  // namespace

namespace {

// A scroll view with a fixed number of lines.
class Lines : public ZQBaseScrollView {
 public:
  explicit Lines(std::uint32_t lines) : ZQBaseScrollView(20, 0), lines_(lines) {}
  std::uint32_t GetLineCount() override { return lines_; }

 private:
  std::uint32_t lines_;
};

TEST(ScrollViewBars, VerticalBarOnlyWhenTheLinesDoNotFit) {
  // Ten lines fill the page exactly and need no bar; the eleventh is the first that does.
  for (std::uint32_t lines : {10u, 11u}) {
    Lines view(lines);
    view.SetHorzScrollBars(false);
    view.RecalcMetrics();
    view.resize(200, 200);  // ten lines of 20 pixels
    view.RecalcPageSize();
    ASSERT_EQ(view.GetPageSize(), 10);
    view.UpdateScrollBars();
    EXPECT_EQ(view.VerticalBarShown(), lines == 11) << lines;
    if (lines == 11) {
      EXPECT_EQ(view.VerticalBar()->minimum(), 0);
      // The maximum is the last top line: 11 lines - 10 on the page = 1.
      EXPECT_EQ(view.VerticalBar()->maximum(), 1);
    }
  }
}

TEST(ScrollViewBars, HorizontalScrollActionsAndARangeThatKeepsThePosition) {
  Lines view(3);
  view.RecalcMetrics();
  view.resize(200, 100);
  view.SetContentWidth(395);  // 400 pixels of content
  view.UpdateScrollBars();
  const int range = view.GetHorzRange();
  ASSERT_GT(range, 0);
  const int w = view.GetCharWidth();
  // The steps build on one another, since the position carries over. One character, then a page of
  // ten more, gives 11 * w unless the range is smaller; a step at the maximum stays there; a page
  // back from 7 stops at 0.
  struct Step {
    int action;
    int thumb;
    int want;
  } steps[] = {{QAbstractSlider::SliderSingleStepAdd, 0, w},
               {QAbstractSlider::SliderPageStepAdd, 0, std::min(11 * w, range)},
               {QAbstractSlider::SliderToMaximum, 0, range},
               {QAbstractSlider::SliderSingleStepAdd, 0, range},
               {QAbstractSlider::SliderSingleStepSub, 0, range - w},
               {QAbstractSlider::SliderMove, 7, 7},
               {QAbstractSlider::SliderPageStepSub, 0, 0},
               {QAbstractSlider::SliderToMinimum, 0, 0}};
  for (const Step& s : steps) {
    view.HorizontalScroll(s.action, s.thumb);
    EXPECT_EQ(view.GetScrollX(), s.want) << s.action;
  }
  view.HorizontalScroll(QAbstractSlider::SliderToMaximum, 0);
  // The content would now fit, but the view is still scrolled to the old maximum, and a smaller
  // range would put that position outside it.
  view.resize(600, 100);  // wider than the content now
  view.UpdateScrollBars();
  EXPECT_EQ(view.GetHorzRange(), range) << "the range keeps the scrolled position";
  Lines narrow(3);
  narrow.UpdateScrollBars();
  narrow.HorizontalScroll(QAbstractSlider::SliderSingleStepAdd, 0);
  EXPECT_EQ(narrow.GetScrollX(), 0) << "no range: the actions do nothing";
}

}  // namespace
