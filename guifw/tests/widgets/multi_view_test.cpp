// The multi view: views made on first showing, with their initial update,
// destroyed after being hidden unless kept, the order of next and previous,
// registration and the frame's active view.
#include "guifw/multi_view.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <memory>
#include <vector>

#include "guifw/tests/widgets/view_frame_double.h"

namespace {

using qv::testing::CountingView;
using qv::testing::RecordingFrame;

// Each call of the factory makes a new view. All entries in these tests share this class, so views
// are told apart by their entry or address.
const ZQViewClass kView{"CountingView", [] { return new CountingView; }};

// Counts the switch events that reach the multi view.
class SwitchCounter : public QObject {
 public:
  // Returning false lets the event go on to the multi view, which still has to handle the switch
  // being counted.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == ZQ_MULTIVIEW_SWITCH) ++count;
    return false;
  }
  int count = 0;
};

// The frame owns view_ as its Qt parent and deletes it, so the tests never do. Showing the frame
// last lets isVisible() be true for the view on display.
class MultiViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_.resize(300, 200);
    view_ = new ZQMultiView;
    view_->setParent(&frame_);
    view_->setGeometry(0, 0, 300, 200);
    view_->installEventFilter(&counter_);
    frame_.show();
  }
  // The cast holds because the entries passed in are made with kView. An entry without a view
  // gives null, which the tests check for.
  static CountingView* Of(ZQViewEntry* entry) {
    return static_cast<CountingView*>(entry->GetView());
  }
  // Delivers only the posted switch events, and only when a test asks. Until then a hidden view
  // still exists, which lets the tests look at the state in between.
  void HandleSwitches() { QCoreApplication::sendPostedEvents(view_, ZQ_MULTIVIEW_SWITCH); }
  RecordingFrame frame_;
  ZQMultiView* view_;
  SwitchCounter counter_;
};

// The second argument of AddView decides what happens to a hidden view: with 0 it is destroyed
// once the switch is handled and made anew when next shown, with 1 it is kept.
TEST_F(MultiViewTest, OnlyTheShownViewExistsAndLaterOnesGetTheirInitialUpdate) {
  ZQViewEntry* first = view_->AddView(kView, 0);
  ZQViewEntry* second = view_->AddView(kView, 0);
  ASSERT_NE(Of(first), nullptr) << "the first view is made at once";
  EXPECT_EQ(Of(first)->initial_updates, 0) << "its frame sends the first one";
  EXPECT_TRUE(Of(first)->isVisible());
  // The object name is the decimal text of 0xE900 plus the entry's number, counted from 1.
  EXPECT_EQ(Of(first)->objectName(), QString::number(0xE901));
  EXPECT_EQ(Of(first)->size(), QSize(300, 200));
  EXPECT_EQ(second->GetView(), nullptr);

  EXPECT_EQ(view_->ShowView(second), 1);
  ASSERT_NE(Of(second), nullptr);
  EXPECT_EQ(Of(second)->initial_updates, 1);
  EXPECT_EQ(Of(second)->objectName(), QString::number(0xE902));
  // A QPointer turns null when its object is destroyed, so the view's end can be checked without
  // touching freed memory.
  QPointer<qv::gui::View> old = first->GetView();
  EXPECT_FALSE(old->isVisible());
  EXPECT_TRUE(frame_.activations.empty()) << "showing does not change the active view";
  HandleSwitches();
  EXPECT_TRUE(old.isNull()) << "a view that is not kept goes after the switch";
  EXPECT_EQ(first->GetView(), nullptr);

  // Unlike ShowView, this also tells the frame which view is active, hence the one recorded
  // activation.
  EXPECT_EQ(view_->ActivateView(first), 1);
  ASSERT_NE(Of(first), nullptr);
  EXPECT_EQ(Of(first)->initial_updates, 1) << "made again: now it gets its initial update";
  EXPECT_EQ(first->creations, 2);
  EXPECT_EQ(frame_.activations, (std::vector<qv::gui::View*>{first->GetView()}));
  view_->resize(250, 120);
  EXPECT_EQ(first->GetView()->size(), QSize(250, 120));
}

TEST_F(MultiViewTest, AViewShownAgainBeforeTheSwitchIsHandledSurvives) {
  ZQViewEntry* first = view_->AddView(kView, 0);
  ZQViewEntry* kept = view_->AddView(kView, 1);
  qv::gui::View* original = first->GetView();
  view_->ShowView(kept);
  // Two switches are now waiting, but by the time they are handled the first view is current
  // again, so it must not be destroyed although it was added with 0.
  view_->ShowView(first);
  HandleSwitches();
  EXPECT_EQ(first->GetView(), original);
  EXPECT_EQ(first->creations, 1);
  QPointer<qv::gui::View> kept_view = kept->GetView();
  EXPECT_FALSE(kept_view.isNull()) << "a kept view stays after being hidden";
  EXPECT_FALSE(kept_view->isVisible());
  EXPECT_EQ(counter_.count, 2);
}

TEST_F(MultiViewTest, ShowViewRefusesForeignAndNullEntriesAndIgnoresTheCurrentOne) {
  ZQMultiView other;
  ZQViewEntry* foreign = other.AddView(kView, 0);
  ZQViewEntry* mine = view_->AddView(kView, 0);
  EXPECT_EQ(view_->ShowView(foreign), 0);
  EXPECT_EQ(view_->ShowView(nullptr), 0);
  EXPECT_EQ(view_->ActivateView(nullptr), 0);
  // Asking for the entry already shown counts as success, yet posts no switch and activates
  // nothing.
  EXPECT_EQ(view_->ShowView(mine), 1);
  EXPECT_EQ(view_->ActivateView(mine), 1);
  HandleSwitches();
  EXPECT_EQ(counter_.count, 0) << "no switch, no message";
  EXPECT_TRUE(frame_.activations.empty());
  EXPECT_EQ(view_->GetCurrentEntry(), mine);
}

TEST_F(MultiViewTest, NextAndPreviousWrapRound) {
  ZQViewEntry* only = view_->AddView(kView, 1);
  view_->NextView();
  view_->PrevView();
  EXPECT_EQ(view_->GetCurrentEntry(), only);
  EXPECT_TRUE(frame_.activations.empty()) << "one entry: nothing happens";
  ZQViewEntry* two = view_->AddView(kView, 1);
  ZQViewEntry* three = view_->AddView(kView, 1);
  struct Step {
    bool next;
    ZQViewEntry* from;
    ZQViewEntry* to;
  };
  const Step steps[] = {
      {true, three, only}, {false, only, three}, {false, two, only}, {true, only, two}};
  for (const Step& s : steps) {
    // ShowView sets the starting point without activating, so the active view checked below comes
    // from NextView or PrevView alone.
    view_->ShowView(s.from);
    s.next ? view_->NextView() : view_->PrevView();
    EXPECT_EQ(view_->GetCurrentEntry(), s.to)
        << (s.next ? "next from " : "prev from ") << s.from->id;
    EXPECT_EQ(frame_.active, s.to->GetView());
  }
}

// Ids run from 1 to 32, so index 31 has id 32 and can still be shown. Whatever AddView returns for
// the next one, ShowView refuses it.
TEST_F(MultiViewTest, TheThirtyThirdEntryIsNotRegistered) {
  std::vector<ZQViewEntry*> entries;
  for (int i = 0; i < 33; ++i) entries.push_back(view_->AddView(kView, 1));
  EXPECT_EQ(view_->GetEntryCount(), 32u);
  EXPECT_EQ(entries[31]->id, 32);
  EXPECT_EQ(view_->ShowView(entries[32]), 0);
  EXPECT_EQ(view_->ShowView(entries[31]), 1);
}

TEST_F(MultiViewTest, RemovingTheCurrentEntryActivatesTheOneInItsPlace) {
  ZQViewEntry* a = view_->AddView(kView, 1);
  ZQViewEntry* b = view_->AddView(kView, 1);
  ZQViewEntry* c = view_->AddView(kView, 1);
  QPointer<qv::gui::View> a_view = a->GetView();
  // With a gone, b moves to index 0 and becomes current. Later c is removed from index 1, where
  // nothing follows, so the choice falls back to index 0, again b.
  view_->RemoveView(a);
  EXPECT_FALSE(a_view.isNull()) << "the removed entry's view is left as it is";
  EXPECT_EQ(view_->GetCurrentEntry(), b);
  view_->ShowView(c);
  view_->RemoveView(c);
  EXPECT_EQ(view_->GetCurrentEntry(), b) << "the last one removed: index 0";
  EXPECT_EQ(view_->GetEntryCount(), 1u);
}

TEST(MultiViewAsPane, FocusGoesToTheViewButNotIntoTheFrame) {
  RecordingFrame frame;
  auto* pane = new ZQMultiViewAsPane(0);
  pane->setParent(&frame);
  ZQViewEntry* entry = pane->AddView(kView, 1);
  frame.show();
  pane->setFocus();
  // Lets the focus change and any posted events arrive before the list of activations is checked;
  // otherwise it might be empty only because nothing had run yet.
  QCoreApplication::processEvents();
  EXPECT_TRUE(frame.activations.empty());
  EXPECT_TRUE(pane->testAttribute(Qt::WA_OpaquePaintEvent)) << "erase 0 paints no background";
  EXPECT_NE(entry->GetView(), nullptr);
}

}  // namespace
