// The text printout's pages over a device of known metrics: 70 lines a page
// at the body font, so 58 text lines.
#include "console/text_file_report.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/scoped_home.h"

namespace {

// A page 7000 units high: the body font (divisor 70) is 100 units high, 70
// lines a page.
class FixedDevice : public ZQReportDevice {
 public:
  int PageWidth() const override { return 5000; }
  int PageHeight() const override { return 7000; }
  bool Landscape() const override { return false; }
  // At the body height of 100 the first value is 50, the same width that TextWidth gives each
  // character.
  ZQReportMetrics SelectFont(const ZQReportFont& f) override { return {f.height / 2, f.height, 0}; }
  int TextWidth(const std::string& t) override { return static_cast<int>(t.size()) * 50; }
  void TextOut(int, int, const std::string& t, int) override { texts.push_back(t); }
  void FillRect(const ZQReportRect&) override {}
  void FrameRect(const ZQReportRect&) override {}
  bool BitmapSize(std::uint16_t, int*, int*) override { return false; }
  void DrawBitmap(std::uint16_t, int, int, int, int) override {}
  std::vector<std::string> texts;
};

TEST(TextFileReport, PagesEndAtTheirLastLineOrAFormFeed) {
  qv::testing::ScopedHome home;
  auto lines = [](int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
  };
  // A page holds 58 lines, so 59 need a second one. The 300 characters are cut into 119 + 119 +
  // 62, and 3 + 56 = 59 lines also make two pages. Each form feed ends a page before it is full,
  // and an empty file still has one page.
  struct Case {
    const char* what;
    std::string data;
    int pages;
  } cases[] = {
      {"empty", "", 1},
      {"one line", "one\n", 1},
      {"a full page", lines(58), 1},
      {"one line more", lines(59), 2},
      {"a form feed on the third line", "a\nb\n\fc\nd\n", 2},
      {"two form feeds", "a\n\f\nb\n\f\nc\n", 3},
      {"a line of 300 characters is three", std::string(300, 'x') + "\n" + lines(56), 2},
  };
  for (const auto& c : cases) {
    std::string path = home.sub("file.txt");
    // Each case rewrites the same file, closed again before the report is made.
    std::ofstream(path, std::ios::binary) << c.data;
    ZQTextFileReport report("DejaVu Sans", "file.txt", path);
    FixedDevice device;
    ZQPrintInfo info;
    // The page count is read after BeginPrinting, which has the device it needs to measure a page.
    report.BeginPrinting(&device, &info);
    EXPECT_EQ(report.GetPageCount(), c.pages) << c.what;
    EXPECT_EQ(report.TextLinesPerPage(), 58) << c.what;
  }
  ZQTextFileReport missing("DejaVu Sans", "gone", home.sub("missing.txt"));
  FixedDevice device;
  ZQPrintInfo info;
  missing.BeginPrinting(&device, &info);
  // A missing file still counts one page, so opened() is what tells it from an empty one.
  EXPECT_FALSE(missing.opened());
  EXPECT_EQ(missing.GetPageCount(), 1);
}

}  // namespace
