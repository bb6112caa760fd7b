// Tip placement and the progress gauge's layout and steps.
#include "guifw/bar_layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(TipPlacement, Table) {
  // Screen 1024 x 768, margin 5, text 60 x 13 unless given.
  struct Case {
    const char* what;
    int text_w, text_h, x, bar_top, bar_bottom;
    ZQTipRect want;
  } cases[] = {
      {"below a toolbar at the top", 60, 13, 100, 40, 68, {100, 71, 70, 23}},
      {"near the right edge ends at the edge", 60, 13, 990, 40, 68, {954, 71, 70, 23}},
      {"exactly at the edge stays", 60, 13, 954, 40, 68, {954, 71, 70, 23}},
      {"toolbar at the bottom: above it", 60, 13, 100, 740, 768, {100, 714, 70, 23}},
      {"just fits below", 60, 13, 100, 700, 741, {100, 744, 70, 23}},
      {"one pixel short: above", 60, 13, 100, 700, 742, {100, 674, 70, 23}},
      {"no room above either: top of the screen", 60, 13, 100, 20, 760, {100, 0, 70, 23}},
      {"wider than the screen", 1100, 13, 5, 40, 68, {-86, 71, 1110, 23}},
  };
  for (const Case& c : cases) {
    // The tip is the text plus the margin on both sides: 60 + 10 = 70 wide, 13 + 10 = 23 high. It
    // goes 3 below the bar, 68 + 3 = 71, and must end before the screen does: 744 + 23 = 767 fits,
    // 745 + 23 = 768 does not and moves it above, to 700 - 3 - 23 = 674. At the right it is pushed
    // back to 1024 - 70 = 954; a tip wider than the screen therefore starts at a negative x.
    const ZQTipRect r = ZQPlaceTip(c.text_w, c.text_h, 5, c.x, 1024, 768, c.bar_top, c.bar_bottom);
    EXPECT_EQ((std::vector<int>{r.x, r.y, r.width, r.height}),
              (std::vector<int>{c.want.x, c.want.y, c.want.width, c.want.height}))
        << c.what;
  }
}

TEST(ProgressLayout, Table) {
  struct Case {
    int pane, label, count;
    int segment, gap;
  } cases[] = {
      {100, 20, 10, 7, 1},  {100, 20, 4, 17, 3}, {100, 20, 80, 1, 0}, {100, 20, 200, 1, 0},
      {100, 20, 20, 3, 1},  {100, 20, 27, 2, 0}, {100, 20, 7, 8, 3},  {100, 20, 8, 9, 1},
      {100, 100, 10, 0, 0}, {100, 120, 4, 0, 0}, {100, 20, 0, 0, 0},  {45, 0, 11, 3, 1},
  };
  for (const Case& c : cases) {
    // The room beside the label is divided by the count, rounding down, and each share is split
    // into segment and gap: (100 - 20) / 7 = 11 gives 8 + 3, 80 / 8 = 10 gives 9 + 1, and 80 / 27
    // = 2 leaves no gap. A share below 1 becomes 1, as with 200 steps. No room or no steps gives 0
    // for both.
    const ZQProgressLayout l = ZQLayoutProgress(c.pane, c.label, c.count);
    EXPECT_EQ(l.label_width, c.label);
    EXPECT_EQ(l.segment_width, c.segment) << c.pane << "/" << c.label << "/" << c.count;
    EXPECT_EQ(l.gap, c.gap) << c.pane << "/" << c.label << "/" << c.count;
  }
}

TEST(ProgressLayout, SpansLeftToRight) {
  const ZQProgressLayout l = ZQLayoutProgress(100, 20, 4);
  // The first segment starts at 200 + 20 + 5 = 225, and each step takes 17 + 3 = 20. Gaps are
  // spans too and are not marked done, even the one after a finished segment.
  const std::vector<ZQProgressSpan> spans = ZQProgressSpans(200, l, 4, 1);
  struct Want {
    int left, width;
    bool done;
  } want[] = {{225, 17, true},  {242, 3, false}, {245, 17, false}, {262, 3, false},
              {265, 17, false}, {282, 3, false}, {285, 17, false}, {302, 3, false}};
  ASSERT_EQ(spans.size(), std::size(want));
  for (std::size_t i = 0; i < spans.size(); ++i) {
    EXPECT_EQ(spans[i].left, want[i].left) << i;
    EXPECT_EQ(spans[i].width, want[i].width) << i;
    EXPECT_EQ(spans[i].done, want[i].done) << i;
  }
  EXPECT_TRUE(ZQProgressSpans(0, ZQLayoutProgress(100, 100, 4), 4, 2).empty());
  // With a gap of 0 no gap spans are made, so 80 steps give 80 spans and not 160.
  EXPECT_EQ(ZQProgressSpans(0, ZQLayoutProgress(100, 20, 80), 80, 0).size(), 80u);
}

TEST(ProgressState, Steps) {
  ZQProgressState s;
  EXPECT_FALSE(s.StepIt()) << "no gauge yet";
  EXPECT_FALSE(s.Complete());
  // Panes count from 0, so with 3 panes the last valid one is 2.
  EXPECT_FALSE(s.SetProgress(3, 3, 5)) << "pane outside the bar";
  EXPECT_EQ(s.Pane(), -1);
  ASSERT_TRUE(s.SetProgress(1, 3, 3));
  // A new gauge stands at 0 and cannot go lower; the refusal leaves it usable.
  EXPECT_FALSE(s.StepBack());
  EXPECT_TRUE(s.StepIt());
  EXPECT_TRUE(s.StepIt());
  EXPECT_TRUE(s.StepIt());
  EXPECT_FALSE(s.StepIt()) << "already complete";
  EXPECT_EQ(s.Done(), 3);
  EXPECT_TRUE(s.StepBack());
  EXPECT_EQ(s.Done(), 2);
  EXPECT_FALSE(s.SetPos(4)) << "above the count changes nothing";
  EXPECT_EQ(s.Done(), 2);
  EXPECT_TRUE(s.SetPos(0));
  // Complete jumps from 0 straight to the count.
  EXPECT_TRUE(s.Complete());
  EXPECT_EQ(s.Done(), 3);
  ASSERT_TRUE(s.SetProgress(0, 3, 10));
  EXPECT_EQ(s.Done(), 0) << "a new gauge starts empty";
  // A pane of -1 takes the gauge away. The call returns false, and later steps are refused as they
  // were before the first gauge.
  EXPECT_FALSE(s.SetProgress(-1, 3, 10));
  EXPECT_FALSE(s.StepIt()) << "ended";
}

}  // namespace
