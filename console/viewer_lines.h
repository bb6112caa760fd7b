// The text file viewer's document and scrolling, free of the widget toolkit.
//
// A file is read as display lines: each read takes at most 119 characters
// (a longer line of the file becomes several display lines); the line end
// is removed, each form feed and tab becomes one blank (no tab expansion),
// and at most 10000 display lines are kept. Only a regular file of at most
// kViewerMaxFileBytes is opened, so nothing from outside makes the viewer
// read without bound or block on a device or pipe. Bytes that are not valid
// text (control characters, bytes that do not form UTF-8) are shown as
// "\xNN", so a binary file shows what it holds instead of failing.
//
// The scrolling is the viewer's own: vertical by line, horizontal by pixel,
// with the ranges worked out from the lines in view at each drawing.
//
// Thread rules: plain data, used on the user-interface thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace qv::console {

inline constexpr std::size_t kViewerLineChars = 119;
inline constexpr std::size_t kViewerMaxLines = 10000;
inline constexpr std::uint64_t kViewerMaxFileBytes = 16u << 20;

enum class ViewerOpen {
  kOk,
  kCannotRead,  // missing or no read permission (the viewer shows nothing)
  kNotAFile,    // a directory, device, pipe or socket
  kTooLarge,    // larger than kViewerMaxFileBytes
};

// The display lines of a file (see above); `lines` is emptied first.
ViewerOpen ReadViewerLines(const std::string& path, std::vector<std::string>* lines);

// One piece of a text file as the viewer and the text printout read it: at
// most 119 characters, the line end included when it fits; false at the end.
// Zero bytes are kept (no C-string reads).
bool ReadTextPiece(std::FILE* f, std::string* piece);

// A line as it is shown: valid UTF-8 as it is, anything else as "\xNN".
std::string VisibleText(std::string_view raw);

// The scroll requests of the scroll bars.
enum class ScrollRequest {
  kLineUp,
  kLineDown,
  kPageUp,
  kPageDown,
  kThumbPosition,
  kThumbTrack,
  kTop,
  kBottom,
  kEndScroll,
};

// The keys the view answers.
enum class ViewerKey { kPageUp, kPageDown, kHome, kEnd, kUp, kDown, kLeft, kRight, kOther };

class ViewerScroll {
 public:
  // The layout at the start of a drawing: lines per page from the client
  // height, the horizontal range from the widths of the lines in view
  // (`visible_widths`: lines per page + 1 lines from the top line, fewer at
  // the end of the file). Hides the horizontal bar (offset 0) when nothing
  // is wider than the window.
  void Layout(int client_width, int client_height, int line_height,
              const std::vector<int>& visible_widths);
  // How many lines a layout measures.
  int LinesToMeasure() const;

  // Each returns true when the top line or the offset changed.
  bool Vertical(ScrollRequest request, int thumb = 0);
  bool Horizontal(ScrollRequest request, int thumb = 0);
  bool Key(ViewerKey key);

  void SetLineCount(int n) { line_count_ = n; }
  void SetCharWidth(int w) { char_width_ = w; }
  void ResetHorizontal() {
    offset_ = 0;
    widest_ = 0;
  }

  int top_line() const { return top_; }
  int line_count() const { return line_count_; }
  int lines_per_page() const { return lines_per_page_; }
  int offset() const { return offset_; }
  int range() const { return range_; }
  int widest() const { return widest_; }
  bool horizontal_bar() const { return range_ > 0; }
  bool vertical_bar() const { return lines_per_page_ < line_count_; }
  int vertical_range() const { return vertical_bar() ? line_count_ - lines_per_page_ : 0; }

 private:
  bool SetTop(int top);
  bool SetOffset(int offset);
  int top_ = 0;
  int line_count_ = 0;
  int lines_per_page_ = 1;
  int offset_ = 0;
  int range_ = 0;
  int widest_ = 0;
  int char_width_ = 8;
};

}  // namespace qv::console
