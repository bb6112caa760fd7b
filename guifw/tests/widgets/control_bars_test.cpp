// The status bar's coloured pane, the progress gauge as it is painted, and
// the toolbar's tips and status-line prompts driven with the mouse.
#include "guifw/control_bars.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QTest>

#include "guifw/testapp/test_frame.h"
#include "guifw/tests/widgets/frame_support.h"
#include "platform/gui/resource_module.h"

namespace {

// Exercises three bars through what they paint and report. The status bar tests set up panes from
// these identifiers and follow the one coloured pane. The gauge tests step a progress bar and
// sample the colour of each segment from a grab of the widget. The tip tests build a whole frame,
// move the cursor over its toolbar and check the tip window, the status line and the commands
// sent. Panes must be set before text or progress can go into them.
constexpr std::uint16_t kPanes[] = {0, 59137, 59138};

TEST(StatusBar, IndicatorsNeedTheirStrings) {
  ZQStatusBar bar;
  EXPECT_TRUE(bar.SetIndicators(kPanes, 3));
  EXPECT_EQ(bar.PaneCount(), 3);
  EXPECT_EQ(bar.CommandToIndex(59138), 2);
  EXPECT_EQ(bar.PaneText(1), "CAP");
  EXPECT_TRUE(bar.PaneStyle(0) & SBPS_STRETCH);
  // Identifier 0 needs no string, as the stretching first pane shows, but 4321 has none and makes
  // the whole call fail. A count of zero is refused too.
  const std::uint16_t missing[] = {0, 4321};
  EXPECT_FALSE(bar.SetIndicators(missing, 2));
  EXPECT_FALSE(bar.SetIndicators(kPanes, 0));
}

TEST(StatusBar, ColouringEndsWithPlainTextOrAnIndexOutside) {
  ZQStatusBar bar;
  ASSERT_TRUE(bar.SetIndicators(kPanes, 3));
  bar.resize(400, 24);
  EXPECT_EQ(bar.SetPaneTextColored(1, "Busy", Qt::red, true), 1);
  EXPECT_EQ(bar.ColoredPane(), 1);
  EXPECT_EQ(bar.PaneText(1), "Busy");
  // Plain text on another pane leaves it.
  bar.SetPaneText(2, "NUM");
  EXPECT_EQ(bar.ColoredPane(), 1);
  bar.SetPaneText(1, "Idle");
  EXPECT_EQ(bar.ColoredPane(), -1);
  EXPECT_EQ(bar.PaneText(1), "Idle");
  bar.SetPaneTextColored(2, "Busy", Qt::red, false);
  // With three panes the valid indexes are 0 to 2. Index 3 still returns 1, but it takes the
  // colour off pane 2 and colours nothing.
  EXPECT_EQ(bar.SetPaneTextColored(3, "x", Qt::red, true), 1);
  EXPECT_EQ(bar.ColoredPane(), -1);
  EXPECT_EQ(bar.SetPaneTextColored(-1, "x", Qt::red, true), 1);
}

TEST(StatusBar, TheColouredPaneIsPaintedInItsColour) {
  ZQStatusBar bar;
  ASSERT_TRUE(bar.SetIndicators(kPanes, 3));
  bar.resize(400, 24);
  // The text is empty so that the pixel at the pane's centre is background and not part of a
  // letter.
  bar.SetPaneTextColored(1, "", QColor(0, 200, 0), true);
  QImage image = bar.grab().toImage();
  const QRect r = bar.PaneRect(1);
  EXPECT_EQ(QColor(image.pixel(r.center())), QColor(0, 200, 0));
  bar.SetPaneText(1, "");
  image = bar.grab().toImage();
  EXPECT_NE(QColor(image.pixel(r.center())), QColor(0, 200, 0));
}

class Gauge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bar_.SetIndicators(kPanes, 3));
    bar_.resize(400, 24);
    bar_.show();
  }
  // The colour painted in the middle of each segment.
  std::vector<QColor> Segments() {
    QImage image = bar_.grab().toImage();
    const QRect r = bar_.PaneRect(0).adjusted(2, 1, -2, -1);
    std::vector<QColor> out;
    ZQProgressLayout layout = bar_.Layout();
    // Rebuilds the spans from the bar's current layout and state, offset by the same inner margin
    // as the rectangle above. Spans of another width than a segment are skipped, so the result has
    // one colour per segment and can be compared with Expect.
    for (const ZQProgressSpan& s :
         ZQProgressSpans(r.left(), layout, bar_.State().Count(), bar_.State().Done()))
      if (s.width == layout.segment_width)
        out.emplace_back(image.pixel(s.left + s.width / 2, r.center().y()));
    return out;
  }
  std::vector<QColor> Expect(int done, int count) {
    // Starts with all segments in the remaining colour and then recolours the first ones:
    // Expect(3, 10) is three done and seven remaining.
    std::vector<QColor> v(static_cast<std::size_t>(count), remaining_);
    for (int i = 0; i < done; ++i) v[static_cast<std::size_t>(i)] = done_;
    return v;
  }
  ZQProgressBar bar_;
  QColor remaining_{192, 192, 192}, done_{0, 0, 128};
};

TEST_F(Gauge, SegmentsAreFilledAsTheyAreDone) {
  ASSERT_EQ(bar_.SetProgress(0, "", remaining_, done_, 10, true), 1);
  ASSERT_EQ(bar_.State().Pane(), 0);
  EXPECT_EQ(Segments(), Expect(0, 10));
  bar_.StepIt(true);
  bar_.StepIt(true);
  bar_.StepIt(true);
  EXPECT_EQ(Segments(), Expect(3, 10));
  bar_.StepBack(true);
  EXPECT_EQ(Segments(), Expect(2, 10));
  // Position 11 is over the count of 10 and is ignored, not cut to 10: the gauge stays at the 2
  // left by three steps forward and one back. A step after Complete likewise stays at 10.
  bar_.SetPos(11, true);  // above the count: nothing changes
  EXPECT_EQ(Segments(), Expect(2, 10));
  bar_.Complete(true);
  EXPECT_EQ(Segments(), Expect(10, 10));
  bar_.StepIt(true);
  EXPECT_EQ(bar_.State().Done(), 10);
}

TEST_F(Gauge, TheLabelComesFirstAndResizingLaysOutAgain) {
  ASSERT_EQ(bar_.SetProgress(0, "Copying", remaining_, done_, 4, true), 1);
  ZQProgressLayout before = bar_.Layout();
  EXPECT_GT(before.label_width, 0);
  EXPECT_EQ(before.gap, 3);  // wide segments give up 3 pixels
  // Nothing but the resize happens between the two layouts, so the bar has to work out narrower
  // segments by itself. Segments then reads the new layout and must still find four.
  bar_.resize(200, 24);
  ZQProgressLayout after = bar_.Layout();
  EXPECT_LT(after.segment_width, before.segment_width);
  EXPECT_EQ(Segments(), Expect(0, 4));
}

TEST_F(Gauge, AnIndexOutsideThePanesEndsTheGauge) {
  ASSERT_EQ(bar_.SetProgress(1, "", remaining_, done_, 4, true), 1);
  EXPECT_EQ(bar_.State().Pane(), 1);
  // Index 3 is one past the last pane. The call returns 1 as for a valid pane, so only the pane of
  // -1 tells that the gauge has ended.
  EXPECT_EQ(bar_.SetProgress(3, "", remaining_, done_, 4, true), 1);
  EXPECT_EQ(bar_.State().Pane(), -1);
  bar_.StepIt(true);  // no gauge: nothing to do
  EXPECT_EQ(bar_.State().Done(), 0);
}

class Tips : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(frame_.Create(17000));
    frame_.setGeometry(100, 100, 640, 400);
    frame_.show();
    frame_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame_));
    bar_ = frame_.GetToolBar();
    ASSERT_NE(bar_, nullptr);
  }
  // Moves the cursor onto button i of the bar.
  void MoveTo(int i) {
    QPoint at = bar_->ButtonRect(i).center();
    // Both steps are needed: the mouse event tells the bar which button is under the cursor, while
    // the tip also depends on where the real cursor rests when the timer fires.
    QCursor::setPos(bar_->mapToGlobal(at));
    QTest::mouseMove(bar_, at);
    QApplication::processEvents();
  }
  qv::testing::ScopedHome home_;
  // Declared before the frame, which is given its address, so that it is built first and destroyed
  // last.
  qv::testing::FrameApp app_;
  qv::testapp::Frame frame_{&app_};
  ZQTipToolBar* bar_ = nullptr;
};

TEST_F(Tips, RestingOnAButtonShowsItsTextAfterTheDelay) {
  ASSERT_TRUE(bar_->AreTipsEnabled());
  EXPECT_EQ(bar_->GetHoverDelay(), 250);
  MoveTo(0);
  EXPECT_TRUE(bar_->HoverArmed());
  EXPECT_FALSE(bar_->TipWindow()->isVisible());
  // Calls the timer's handler directly instead of waiting out the 250 ms. The second button below
  // waits for the real timer, so both ways are covered.
  bar_->OnHoverTimer();
  ASSERT_TRUE(bar_->TipWindow()->isVisible());
  EXPECT_EQ(bar_->TipWindow()->CurrentTool(), 37201);
  EXPECT_EQ(bar_->TipWindow()->Text(), qv::gui::LoadStringResource(37201).value_or("?"));
  // Below the bar, starting at the cursor.
  const QRect tip = bar_->TipWindow()->geometry();
  EXPECT_EQ(tip.top(), bar_->mapToGlobal(QPoint(0, bar_->height())).y() + 3);
  EXPECT_EQ(tip.left(), bar_->mapToGlobal(bar_->ButtonRect(0).center()).x());
  // The next button: the tip goes, and comes back only after the delay.
  MoveTo(1);
  EXPECT_FALSE(bar_->TipWindow()->isVisible());
  EXPECT_TRUE(bar_->HoverArmed());
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar_->TipWindow()->isVisible(); }, 2000));
  EXPECT_EQ(bar_->TipWindow()->CurrentTool(), 37200);
  // Off the buttons: hidden.
  QTest::mouseMove(bar_, QPoint(bar_->width() - 2, 2));
  EXPECT_FALSE(bar_->TipWindow()->isVisible());
}

TEST_F(Tips, HoldingTheButtonShowsNoTip) {
  MoveTo(0);
  QTest::mousePress(bar_, Qt::LeftButton, {}, bar_->ButtonRect(0).center());
  bar_->OnHoverTimer();
  EXPECT_FALSE(bar_->TipWindow()->isVisible());
}

TEST_F(Tips, TheCursorMovedAwayMeansNoTip) {
  MoveTo(0);
  // Moves the real cursor by one pixel without sending the bar a mouse event. The hover is still
  // armed for the old point, and the handler has to notice the difference itself.
  QCursor::setPos(bar_->mapToGlobal(bar_->ButtonRect(0).center() + QPoint(1, 1)));
  bar_->OnHoverTimer();
  EXPECT_FALSE(bar_->TipWindow()->isVisible());
}

TEST_F(Tips, WithTipsOffThePromptGoesToTheStatusLine) {
  bar_->EnableTips(false);
  bar_->EnablePrompts(true);
  MoveTo(1);
  // With tips off, no hover timer is armed; the prompt for button 1, command 37200, is in pane 0
  // as soon as the move is handled.
  EXPECT_FALSE(bar_->HoverArmed());
  EXPECT_EQ(frame_.GetStatusBar()->PaneText(0), qv::gui::CommandPrompt(37200).value_or("?"));
}

TEST_F(Tips, AClickSendsTheButtonsCommand) {
  int ran = 0;
  frame_.OnCommand(37204, [&] { ++ran; });
  // ButtonRect counts separators as well: index 3 is a separator and index 4 is the button that
  // sends 37204. The counter must therefore stay at 1 after the second click.
  QTest::mouseClick(bar_, Qt::LeftButton, {}, bar_->ButtonRect(4).center());
  EXPECT_EQ(ran, 1);
  // A separator sends nothing.
  QTest::mouseClick(bar_, Qt::LeftButton, {}, bar_->ButtonRect(3).center());
  EXPECT_EQ(ran, 1);
}

}  // namespace
