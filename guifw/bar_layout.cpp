/*
 * Computes tip rectangles and progress gauge segments as plain numbers. ZQLayoutProgress sizes the
 * segments and ZQProgressSpans turns that layout into spans to fill; ZQProgressState keeps the
 * pane and the done count, with done_ never above count_.
 */
#include "guifw/bar_layout.h"

ZQTipRect ZQPlaceTip(int text_width, int text_height, int margin, int screen_x, int screen_width,
                     int screen_height, int bar_top, int bar_bottom) {
  ZQTipRect r;
  r.width = text_width + 2 * margin;
  r.height = text_height + 2 * margin;
  r.x = screen_x;
  if (r.x + r.width > screen_width) r.x = screen_width - r.width;
  if (text_height + bar_bottom + 2 * margin + 3 < screen_height) {
    r.y = bar_bottom + 3;
  } else {
    const int above = bar_top - (text_height + 2 * margin + 3);
    r.y = above > 0 ? above : 0;
  }
  return r;
}

ZQProgressLayout ZQLayoutProgress(int pane_width, int label_width, int count) {
  ZQProgressLayout l;
  l.label_width = label_width;
  if (label_width >= pane_width || count <= 0) return l;
  // The gap comes out of each segment's share: a pane of 200 with a label of 40 and 10 segments
  // shares 16 each, so 13 plus a gap of 3; 20 segments get 8 each, so 7 plus 1.
  int width = (pane_width - label_width) / count;
  if (width < 1) width = 1;
  if (width > 3 && width < 11) {
    l.gap = 1;
  } else if (width >= 11) {
    l.gap = 3;
  }
  l.segment_width = width - l.gap;
  return l;
}

std::vector<ZQProgressSpan> ZQProgressSpans(int pane_left, const ZQProgressLayout& layout,
                                            int count, int done) {
  std::vector<ZQProgressSpan> spans;
  if (layout.segment_width <= 0) return spans;
  for (int i = 0; i < count; ++i) {
    const int left = pane_left + 5 + layout.label_width + i * (layout.segment_width + layout.gap);
    spans.push_back({left, layout.segment_width, i < done});
    if (layout.gap > 0) spans.push_back({left + layout.segment_width, layout.gap, false});
  }
  return spans;
}

bool ZQProgressState::SetProgress(int index, int pane_count, std::uint16_t count) {
  if (index < 0 || index >= pane_count) {
    // Only the pane is reset: -1 makes every stepping method refuse, while Count and Done keep
    // their old values.
    pane_ = -1;
    return false;
  }
  pane_ = index;
  count_ = count;
  done_ = 0;
  return true;
}

bool ZQProgressState::StepIt() {
  if (pane_ < 0 || done_ == count_) return false;
  ++done_;
  return true;
}

bool ZQProgressState::StepBack() {
  if (pane_ < 0 || done_ == 0) return false;
  --done_;
  return true;
}

bool ZQProgressState::Complete() {
  if (pane_ < 0) return false;
  done_ = count_;
  return true;
}

bool ZQProgressState::SetPos(int n) {
  // Checked as int before the cast, so n always fits 16 bits.
  if (pane_ < 0 || n < 0 || n > count_) return false;
  done_ = static_cast<std::uint16_t>(n);
  return true;
}
