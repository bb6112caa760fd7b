// The text file viewer's lines and scrolling: what a file shows as, what is
// refused, and the scroll bars' and keys' moves.
#include "console/viewer_lines.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/testing/scoped_home.h"

namespace {

using namespace qv::console;

// Checks the viewer's text side and its scrolling apart, without opening a window. The file tests
// use the fixture: File() writes bytes under home_, ReadViewerLines turns them into lines or a
// refusal, and VisibleText turns a line into what can be shown. The ViewerScroll tests have no
// file at all; they hand a line count, a character width, window sizes and line widths to the
// object, then send requests or keys and read the position back. SetLineCount and Layout come
// before any request, since the ranges rest on them.
class ViewerLines : public ::testing::Test {
 protected:
  // The unnamed stream is destroyed at the end of its statement, so the data is written and the
  // file closed before the path is returned. Writing to a name again replaces the old contents.
  std::string File(const std::string& name, const std::string& data) {
    std::string path = home_.sub(name);
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }
  // EXPECT_EQ does not end the function, so the lines come back even after a refusal and the
  // caller's own comparison still runs. Each call overwrites the same f.txt.
  std::vector<std::string> Lines(const std::string& data) {
    std::vector<std::string> lines;
    EXPECT_EQ(ReadViewerLines(File("f.txt", data), &lines), ViewerOpen::kOk);
    return lines;
  }
  qv::testing::ScopedHome home_;
};

TEST_F(ViewerLines, WhatAFileShowsAs) {
  using L = std::vector<std::string>;
  // A line is cut every 119 characters: 300 gives 119 + 119 + 62. With exactly 119 the line end
  // after them belongs to the same line, so no empty line comes between the y's and "z". An empty
  // file has no lines, not one empty line.
  struct Case {
    const char* what;
    std::string data;
    L want;
  } cases[] = {
      {"empty", "", {}},
      {"two lines", "first\nsecond\n", {"first", "second"}},
      {"no final line end", "first\nlast", {"first", "last"}},
      {"an empty line", "a\n\nb\n", {"a", "", "b"}},
      {"tabs and form feeds become blanks", "a\tb\fc\n", {"a b c"}},
      {"a DOS line end", "dos\r\n", {"dos"}},
      {"300 characters",
       std::string(300, 'x') + "\n",
       {std::string(119, 'x'), std::string(119, 'x'), std::string(62, 'x')}},
      {"exactly one read", std::string(119, 'y') + "\nz\n", {std::string(119, 'y'), "z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Lines(c.data), c.want) << c.what;
}

TEST_F(ViewerLines, AtMostTenThousandLines) {
  std::string data;
  // The numbers start at 0, so the last of 10000 lines reads "9999"; the five after it are dropped
  // and the file still opens as kOk.
  for (int i = 0; i < 10005; ++i) data += std::to_string(i) + "\n";
  auto lines = Lines(data);
  ASSERT_EQ(lines.size(), kViewerMaxLines);
  EXPECT_EQ(lines.back(), "9999");
}

TEST_F(ViewerLines, BytesThatAreNotTextShowVisibly) {
  EXPECT_EQ(VisibleText("plain"), "plain");
  EXPECT_EQ(VisibleText("caf\xC3\xA9"), "caf\xC3\xA9") << "valid UTF-8 stays";
  // The length 3 is needed: built from the bare literal, the string would end at the zero byte and
  // hold just "a".
  EXPECT_EQ(VisibleText(std::string("a\0b", 3)), "a\\x00b");
  EXPECT_EQ(VisibleText("\xFF\xFE"), "\\xFF\\xFE");
  EXPECT_EQ(VisibleText("\xC3"), "\\xC3") << "a sequence cut short";
  EXPECT_EQ(VisibleText("\xC0\xAF"), "\\xC0\\xAF") << "an overlong form";
  EXPECT_EQ(VisibleText("\xED\xA0\x80"), "\\xED\\xA0\\x80") << "a surrogate";
  EXPECT_EQ(VisibleText("\x1B[2J"), "\\x1B[2J") << "a terminal escape";
  // A binary file opens and every byte shows.
  std::string binary;
  // One byte of each value, so the data has a line end, a carriage return, a tab, a form feed and
  // a zero byte among bytes that are not valid UTF-8.
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  auto lines = Lines(binary);
  ASSERT_FALSE(lines.empty());
  // A line that is itself empty may show as nothing; a line with bytes in it may not.
  for (const auto& l : lines) EXPECT_FALSE(VisibleText(l).empty() && !l.empty());
}

TEST_F(ViewerLines, OnlyRegularFilesWithinTheLimitOpen) {
  // The old entry shows that a refused read empties the caller's list too.
  std::vector<std::string> lines{"stale"};
  EXPECT_EQ(ReadViewerLines(home_.sub("missing"), &lines), ViewerOpen::kCannotRead);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(ReadViewerLines(home_.path(), &lines), ViewerOpen::kNotAFile);
  std::string fifo = home_.sub("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a fifo for reading normally waits for a writer, and there is none here, so a blocking
  // open would hang the test.
  EXPECT_EQ(ReadViewerLines(fifo, &lines), ViewerOpen::kNotAFile) << "and it did not block";
  std::string big = File("big", "");
  // Resizing sets the length without writing the data out. The two sizes test both sides of the
  // limit: one byte over is refused, the limit itself opens.
  std::filesystem::resize_file(big, kViewerMaxFileBytes + 1);
  EXPECT_EQ(ReadViewerLines(big, &lines), ViewerOpen::kTooLarge);
  std::filesystem::resize_file(big, kViewerMaxFileBytes);
  EXPECT_EQ(ReadViewerLines(big, &lines), ViewerOpen::kOk);
  // Root reads a file whatever its mode, so the check would fail when run as root.
  if (::geteuid() != 0) {
    std::string locked = File("locked", "secret\n");
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(ReadViewerLines(locked, &lines), ViewerOpen::kCannotRead);
  }
}

// A 30-line file in a window of 10 rows (lines per page 11).
ViewerScroll Window(int top = 0) {
  // 160 pixels at 16 a line are 10 rows, and a page counts one more, 11. All lines are 100 wide in
  // a 200-pixel window. The top is set by a thumb request, as the class is driven from outside.
  ViewerScroll s;
  s.SetLineCount(30);
  s.SetCharWidth(8);
  s.Layout(200, 160, 16, std::vector<int>(12, 100));
  if (top) s.Vertical(ScrollRequest::kThumbPosition, top);
  return s;
}

TEST(ViewerScroll, VerticalRequestsAndKeys) {
  // The range is 30 - 11 = 19, where line down and bottom stop. Page up takes 15 to 4 and stops at
  // 0. Page down adds 11 without stopping at 19, so 18 becomes 29, the index of the last line.
  struct Case {
    const char* what;
    int from;
    ScrollRequest request;
    int to;
  } cases[] = {
      {"line up at the top", 0, ScrollRequest::kLineUp, 0},
      {"line up", 5, ScrollRequest::kLineUp, 4},
      {"line down", 0, ScrollRequest::kLineDown, 1},
      {"line down stops with the last line in the last row", 19, ScrollRequest::kLineDown, 19},
      {"page up", 15, ScrollRequest::kPageUp, 4},
      {"page up stops at 0", 5, ScrollRequest::kPageUp, 0},
      {"page down", 0, ScrollRequest::kPageDown, 11},
      {"page down near the end moves a whole page", 18, ScrollRequest::kPageDown, 29},
      {"bottom", 0, ScrollRequest::kBottom, 19},
      {"top", 12, ScrollRequest::kTop, 0},
      {"thumb track changes nothing", 3, ScrollRequest::kThumbTrack, 3},
  };
  for (const auto& c : cases) {
    // A new window for each case, so no move carries over into the next.
    ViewerScroll s = Window(c.from);
    s.Vertical(c.request);
    EXPECT_EQ(s.top_line(), c.to) << c.what;
  }
  ViewerScroll s = Window();
  EXPECT_EQ(s.lines_per_page(), 11);
  EXPECT_TRUE(s.vertical_bar());
  EXPECT_EQ(s.vertical_range(), 19);
  // Key() tells whether the view moved: End goes from 0 to 19 and Home back, while a second Home
  // has nothing to do.
  EXPECT_TRUE(s.Key(ViewerKey::kEnd));
  EXPECT_EQ(s.top_line(), 19);
  EXPECT_TRUE(s.Key(ViewerKey::kHome));
  EXPECT_FALSE(s.Key(ViewerKey::kHome)) << "nothing when already at the top";
  EXPECT_FALSE(s.Key(ViewerKey::kOther));

  // A file shorter than the window: no bar, and nothing moves down.
  ViewerScroll shorter;
  shorter.SetLineCount(5);
  shorter.Layout(200, 160, 16, std::vector<int>(5, 10));
  EXPECT_FALSE(shorter.vertical_bar());
  // Page down may pass the range in a long file, so it needs its own check here, where all five
  // lines fit and it must not move.
  for (ViewerKey k : {ViewerKey::kPageDown, ViewerKey::kDown, ViewerKey::kEnd})
    EXPECT_FALSE(shorter.Key(k));
}

TEST(ViewerScroll, HorizontalRangeComesFromTheLinesInView) {
  ViewerScroll s;
  s.SetLineCount(30);
  s.SetCharWidth(8);
  // The widest line in view is 300 pixels in a 200-pixel window.
  s.Layout(200, 160, 16, {100, 300, 50});
  EXPECT_EQ(s.widest(), 300);
  // The range is the widest line plus 5 less the window: 300 + 5 - 200 = 105.
  EXPECT_EQ(s.range(), 105);
  EXPECT_TRUE(s.horizontal_bar());
  EXPECT_TRUE(s.Horizontal(ScrollRequest::kLineDown));
  // A line step is one character width, 8. A page step is ten of them, 80, which gives 8 + 80 =
  // 88; the next would be 168 and is cut to 105.
  EXPECT_EQ(s.offset(), 8);
  EXPECT_TRUE(s.Horizontal(ScrollRequest::kPageDown));
  EXPECT_EQ(s.offset(), 88);
  EXPECT_TRUE(s.Horizontal(ScrollRequest::kPageDown));
  EXPECT_EQ(s.offset(), 105) << "at most the range";
  EXPECT_FALSE(s.Key(ViewerKey::kRight));
  EXPECT_TRUE(s.Horizontal(ScrollRequest::kPageUp));
  // 105 - 80 = 25, and the left key then takes off 8, leaving 17.
  EXPECT_EQ(s.offset(), 25);
  EXPECT_TRUE(s.Key(ViewerKey::kLeft));
  EXPECT_EQ(s.offset(), 17);
  // A line 196 pixels wide still scrolls (196 + 5 > 200); the range shrinks
  // once the wide line is out of view, and the offset goes back to 0 when
  // nothing is wider than the window.
  s.Layout(200, 160, 16, {196});
  // 196 + 5 - 200 = 1, though the line alone is narrower than the window.
  EXPECT_EQ(s.range(), 1);
  s.Layout(200, 160, 16, {100});
  EXPECT_FALSE(s.horizontal_bar());
  EXPECT_EQ(s.offset(), 0);
}

}  // namespace
