// The arithmetic of the main frame's control bars, free of the widget
// toolkit: where a toolbar's tip window goes on the screen, and how the
// segmented progress gauge of a status-bar pane is laid out and stepped.
//
// Tip placement: the tip is the text's size plus the margin on every side;
// it starts at the given screen x, moved left so it ends at the screen's
// right edge when it would pass it; it goes 3 pixels below the toolbar when
// it fits there, else 3 pixels above it, else at the top of the screen.
//
// Progress gauge: the label comes first, then `count` segments of equal
// width sharing what the label leaves of the pane; segments wider than 3 and
// narrower than 11 pixels give up 1 pixel as the gap after them, those of
// 11 or more give up 3. Segment i starts at pane left + 5 + label width +
// i * (segment width + gap).
//
// Threads: plain values; any thread.
#pragma once

#include <cstdint>
#include <vector>

struct ZQTipRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// text_width/text_height: the tip text measured with the tip's font;
// bar_top/bar_bottom: the toolbar window's screen rectangle edges.
ZQTipRect ZQPlaceTip(int text_width, int text_height, int margin, int screen_x, int screen_width,
                     int screen_height, int bar_top, int bar_bottom);

struct ZQProgressLayout {
  int label_width = 0;
  int segment_width = 0;  // 0: no segments are drawn (the label fills the pane)
  int gap = 0;
};

// A gauge without segments (count 0) draws none instead of dividing by zero.
ZQProgressLayout ZQLayoutProgress(int pane_width, int label_width, int count);

struct ZQProgressSpan {
  int left = 0, width = 0;
  bool done = false;  // drawn in the done colour, else in the remaining one
};

// The segments and gaps to fill, left to right.
std::vector<ZQProgressSpan> ZQProgressSpans(int pane_left, const ZQProgressLayout& layout,
                                            int count, int done);

// The gauge's state: which pane shows it, how many segments it has and how
// many are done. Each step returns true when the gauge changed (its pane is
// then repainted).
class ZQProgressState {
 public:
  // An index outside 0..pane_count-1 ends the gauge. Returns true when a pane
  // shows it afterwards.
  bool SetProgress(int index, int pane_count, std::uint16_t count);
  int Pane() const { return pane_; }
  std::uint16_t Count() const { return count_; }
  std::uint16_t Done() const { return done_; }

  bool StepIt();
  bool StepBack();
  bool Complete();
  bool SetPos(int n);

 private:
  int pane_ = -1;
  std::uint16_t count_ = 0;
  std::uint16_t done_ = 0;
};
