/*
 * Turns a file into display lines of bounded length and does the arithmetic of a scrolled view,
 * without touching a window. ReadViewerLines checks the opened file and cuts it up through
 * ReadTextPiece; VisibleText then escapes what can't be drawn. ViewerScroll keeps the top line,
 * the pixel offset and the sizes from the last Layout, and its requests are worked out from those
 * sizes, so line count and layout have to be set first. A request returns true only when the
 * position changed, which is the caller's sign to repaint.
 */
#include "console/viewer_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace qv::console {
namespace {

// The length of the UTF-8 sequence at p (1 to 4), or 0 when it is none.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  std::size_t n = c < 0x80           ? 1
                  : (c >> 5) == 0x6  ? 2
                  : (c >> 4) == 0xE  ? 3
                  : (c >> 3) == 0x1E ? 4
                                     : 0;
  // Tested before the following bytes are read, so a sequence cut off at the end of the text, such
  // as a lone C3, gives 0 and nothing past the end is touched.
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((b(k) & 0xC0) != 0x80) return 0;
  // Overlong forms, surrogates and values past U+10FFFF are not text either.
  if (n == 2 && c < 0xC2) return 0;
  // E0 80 80 fails as an overlong form, and ED A0 80 fails as the surrogate U+D800.
  if (n == 3 && ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0))) return 0;
  // F4 90 80 80 would be U+110000, just past the last code point.
  if (n == 4 && ((c == 0xF0 && b(1) < 0x90) || c > 0xF4 || (c == 0xF4 && b(1) >= 0x90))) return 0;
  return n;
}

}  // namespace

std::string VisibleText(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    std::size_t n = (c < 0x20 || c == 0x7F) ? 0 : Utf8Length(raw, i);
    // Only one byte is escaped before decoding starts again, so a bad lead byte doesn't take its
    // neighbour with it: C3 41 becomes \xC3 followed by A.
    if (n == 0) {
      // Room for the backslash, the x, two digits and the closing null.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
      ++i;
    } else {
      out.append(raw.substr(i, n));
      i += n;
    }
  }
  return out;
}

// The size limit is tested before a byte is read, so no byte is lost between pieces. A true result
// means at least one character, which lets callers use back() without a check.
bool ReadTextPiece(std::FILE* f, std::string* piece) {
  piece->clear();
  int c = 0;
  while (piece->size() < kViewerLineChars && (c = std::getc(f)) != EOF) {
    piece->push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !piece->empty();
}

ViewerOpen ReadViewerLines(const std::string& path, std::vector<std::string>* lines) {
  lines->clear();
  if (::access(path.c_str(), R_OK) != 0) return ViewerOpen::kCannotRead;
  // Non-blocking, so that a pipe or device never holds the console up; the
  // type is checked on what was opened, not on the name.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ViewerOpen::kCannotRead;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return ViewerOpen::kCannotRead;
  }
  // A directory or device ends here, before its size is looked at.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return ViewerOpen::kNotAFile;
  }
  if (static_cast<std::uint64_t>(st.st_size) > kViewerMaxFileBytes) {
    ::close(fd);
    return ViewerOpen::kTooLarge;
  }
  // From here the stream owns the descriptor, and fclose closes both. Only when fdopen fails must
  // it be closed by hand.
  std::FILE* f = ::fdopen(fd, "r");
  if (f == nullptr) {
    ::close(fd);
    return ViewerOpen::kCannotRead;
  }
  std::string line;
  bool continued = false;  // the last read ended without its line end
  // Reading stops at the line limit and the result is still kOk, with the lines read so far.
  while (lines->size() < kViewerMaxLines && ReadTextPiece(f, &line)) {
    bool ended = line.back() == '\n';
    if (ended) line.pop_back();
    // The line end of a line that filled the last read exactly is no line
    // of its own.
    if (ended && line.empty() && continued) {
      continued = false;
      continue;
    }
    if (ended && !line.empty() && line.back() == '\r') line.pop_back();
    // Has to happen before VisibleText, which would show a tab as \x09.
    for (char& c : line)
      if (c == '\f' || c == '\t') c = ' ';
    lines->push_back(line);
    continued = !ended;
  }
  std::fclose(f);
  return ViewerOpen::kOk;
}

void ViewerScroll::Layout(int client_width, int client_height, int line_height,
                          const std::vector<int>& visible_widths) {
  // The extra 1 counts the partly visible last row: height 300 with rows of 16 gives 19. A line
  // height of 0 gives 1 and avoids the division.
  lines_per_page_ = (line_height > 0 ? client_height / line_height : 0) + 1;
  widest_ = 0;
  range_ = 0;
  for (int w : visible_widths) {
    if (w > widest_) {
      widest_ = w;
      // Leaves 5 pixels after the widest line: 500 in a view of 400 gives a range of 105. Only the
      // widths passed in count, so the range can change as the text scrolls vertically.
      if (widest_ + 5 > client_width) range_ = std::max(range_, widest_ - client_width + 5);
    }
  }
  if (range_ <= 0) offset_ = 0;
}

int ViewerScroll::LinesToMeasure() const {
  // One line past the page, but not past the end: with 100 lines, 19 to a page and top 81, it
  // gives 19. The 0 covers a top beyond the last line.
  return std::max(0, std::min(lines_per_page_ + 1, line_count_ - top_));
}

bool ViewerScroll::SetTop(int top) {
  if (top == top_) return false;
  top_ = top;
  return true;
}

bool ViewerScroll::SetOffset(int offset) {
  if (offset == offset_) return false;
  offset_ = offset;
  return true;
}

bool ViewerScroll::Vertical(ScrollRequest request, int thumb) {
  switch (request) {
    case ScrollRequest::kLineUp:
      return top_ > 0 && SetTop(top_ - 1);
    case ScrollRequest::kLineDown:
      // With 100 lines and 19 to a page, single steps stop at top 81, where the last line is in
      // view.
      return top_ + lines_per_page_ < line_count_ && SetTop(top_ + 1);
    case ScrollRequest::kPageUp:
      return SetTop(top_ - lines_per_page_ > 0 ? top_ - lines_per_page_ : 0);
    case ScrollRequest::kPageDown:
      // A full page is added whenever lines remain below, so top 70 goes to 89 and shows the last
      // 11 lines.
      return top_ + lines_per_page_ < line_count_ && SetTop(top_ + lines_per_page_);
    case ScrollRequest::kThumbPosition:
      // Taken as given; the bounds come from the range set on the scroll bar.
      return SetTop(thumb);
    case ScrollRequest::kTop:
      return SetTop(0);
    case ScrollRequest::kBottom:
      // A document that fits on one page doesn't move; 100 lines with 19 to a page go to top 81.
      return line_count_ > lines_per_page_ && SetTop(line_count_ - lines_per_page_);
    default:
      return false;
  }
}

bool ViewerScroll::Horizontal(ScrollRequest request, int thumb) {
  switch (request) {
    case ScrollRequest::kLineUp:
      // A step larger than what is left stops at 0: offset 5 with a character width of 8 gives 0,
      // not -3.
      return SetOffset(offset_ > char_width_ ? offset_ - char_width_ : 0);
    case ScrollRequest::kLineDown:
      // The step to the right is cut at the range: 100 plus 8 with a range of 105 gives 105.
      return offset_ < range_ && SetOffset(std::min(offset_ + char_width_, range_));
    case ScrollRequest::kPageUp:
      // A sideways page is ten character widths, whatever the width of the view.
      return SetOffset(offset_ > 10 * char_width_ ? offset_ - 10 * char_width_ : 0);
    case ScrollRequest::kPageDown:
      return offset_ < range_ && SetOffset(std::min(offset_ + 10 * char_width_, range_));
    case ScrollRequest::kThumbPosition:
      return SetOffset(thumb);
    case ScrollRequest::kTop:
      return SetOffset(0);
    case ScrollRequest::kBottom:
      return SetOffset(range_);
    default:
      return false;
  }
}

bool ViewerScroll::Key(ViewerKey key) {
  switch (key) {
    case ViewerKey::kPageUp:
      return Vertical(ScrollRequest::kPageUp);
    case ViewerKey::kPageDown:
      return Vertical(ScrollRequest::kPageDown);
    case ViewerKey::kHome:
      return top_ != 0 && SetTop(0);
    case ViewerKey::kEnd:
      return Vertical(ScrollRequest::kBottom);
    case ViewerKey::kUp:
      return Vertical(ScrollRequest::kLineUp);
    case ViewerKey::kDown:
      return Vertical(ScrollRequest::kLineDown);
    case ViewerKey::kLeft:
      // Sideways, the line requests mean left and right by one character width.
      return Horizontal(ScrollRequest::kLineUp);
    case ViewerKey::kRight:
      return Horizontal(ScrollRequest::kLineDown);
    default:
      return false;
  }
}

}  // namespace qv::console
