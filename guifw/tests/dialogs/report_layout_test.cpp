// The report layout as arithmetic over a recording device: font sizes,
// column specifications, spool lines, the framed page, cells in columns,
// sections and page breaks of text reports, printing from a later page,
// and the spool file's life.
#include "guifw/report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "database/testing/db_testing.h"
#include "foundation/error_record.h"
#include "guifw/report_print.h"
#include "platform/os/home.h"
#include "platform/testing/scoped_home.h"

namespace {

namespace fs = std::filesystem;

// One record type serves all drawing calls, and what tells which fields count: a text fills the
// position, string, alignment and font fields, a fill or frame only the rectangle, a bitmap both
// position and rectangle.
struct Call {
  std::string what;  // "text", "fill", "frame", "bitmap"
  int x = 0, y = 0;
  std::string text;
  int align = 0;
  int weight = 0;
  int height = 0;
  bool underline = false;
  ZQReportRect rect;
};

// Characters are half as wide as the font is high; leading a tenth.
class RecordingDevice : public ZQReportDevice {
 public:
  RecordingDevice(int w, int h, bool landscape = false) : w_(w), h_(h), landscape_(landscape) {}
  int PageWidth() const override { return w_; }
  int PageHeight() const override { return h_; }
  bool Landscape() const override { return landscape_; }
  // Remembers the font for the text calls that follow. The divisions are whole: a height of 47
  // gives 23 for the width and 4 for the leading, hence lines of 51.
  ZQReportMetrics SelectFont(const ZQReportFont& f) override {
    font_ = f;
    fonts.push_back(f);
    return {f.height / 2, f.height, f.height / 10};
  }
  // Depends on the font selected last: "Page 1" in the 47 high font is 6 * 23 = 138 wide.
  int TextWidth(const std::string& t) override {
    return static_cast<int>(t.size()) * (font_.height / 2);
  }
  // The font's values are copied into the call, so a later SelectFont does not change what was
  // recorded.
  void TextOut(int x, int y, const std::string& t, int align) override {
    Call c{"text", x, y, t, align, font_.weight, font_.height, font_.underline, {}};
    calls.push_back(c);
  }
  void FillRect(const ZQReportRect& r) override {
    calls.push_back({"fill", 0, 0, "", 0, 0, 0, false, r});
  }
  void FrameRect(const ZQReportRect& r) override {
    calls.push_back({"frame", 0, 0, "", 0, 0, 0, false, r});
  }
  // Without a logo the sizes are left unset, and the caller has to go by the result.
  bool BitmapSize(std::uint16_t, int* w, int* h) override {
    if (!logo) return false;
    *w = 200;
    *h = 50;
    return true;
  }
  void DrawBitmap(std::uint16_t, int x, int y, int w, int h) override {
    calls.push_back({"bitmap", x, y, "", 0, 0, 0, false, {x, y, x + w, y + h}});
  }
  std::vector<Call> Texts() const {
    std::vector<Call> out;
    for (const Call& c : calls)
      if (c.what == "text") out.push_back(c);
    return out;
  }
  std::vector<Call> calls;
  std::vector<ZQReportFont> fonts;
  bool logo = true;

 private:
  int w_, h_;
  bool landscape_;
  ZQReportFont font_;
};

// A report of plain cells on one page.
class CellReport : public ZQReport {
 public:
  CellReport() : ZQReport(14270, "Arial") {}
  int GetPageCount() override { return 1; }
  ERRREC* PrintBody() override {
    SelectFont(1, ZQ_FONT_NORMAL, false, false);
    SetColumnSpec(spec);
    // The column positions count in character widths of the font selected above, so another font
    // size would move every cell.
    for (const std::string& line : lines) PrintTabbedLine(line);
    return nullptr;
  }
  std::string spec;
  std::vector<std::string> lines;
};

// A text report whose sections are given line counts: each section's first
// line is "Section N", then "  line N.i".
class LinesReport : public ZQTextReport {
 public:
  explicit LinesReport(std::vector<int> sizes) : ZQTextReport("Arial", 14008), sizes_(sizes) {}
  bool OpenNextSection() override {
    // The end of the sections is tested first, so the spool is not rewritten once all are out.
    // False also stands for a failed rewrite; the count has not moved then, which keeps the two
    // apart.
    if (sections_written_ >= static_cast<int>(sizes_.size()) || !RewriteSpool()) return false;
    const int k = sections_written_++;
    std::fprintf(spool_, "\nSection %d\n", k + 1);
    for (int i = 1; i < sizes_[static_cast<std::size_t>(k)]; ++i)
      std::fprintf(spool_, "   line %d.%d\n", k + 1, i);
    return true;
  }

 private:
  std::vector<int> sizes_;
};

// Prints pages from..to as the print job does; the body texts of each sheet.
std::vector<std::vector<Call>> PrintSheets(ZQReport& report, RecordingDevice& device, int from,
                                           int to = 0xFFFF, ERRREC** error = nullptr) {
  ZQPrintInfo info;
  info.from_page = from;
  info.to_page = to;
  report.SetPrintTime(1700000000);
  // Has to come before the first page: it gives the report its device and the range, so that a
  // later start page is known from the beginning.
  report.BeginPrinting(&device, &info);
  std::vector<std::vector<Call>> sheets;
  // The report ends the loop by clearing continue_printing. The limit of 100 stops the test if a
  // report never does.
  for (int page = from; page <= to && info.continue_printing && page < 100; ++page) {
    // Cleared before each page, not after it, so the last page's calls are still in the device
    // when the function returns; several tests read them there.
    device.calls.clear();
    info.current_page = page;
    info.draw = {0, 0, device.PageWidth(), device.PageHeight()};
    ERRREC* err = report.PrintPage(&device, &info);
    // The error goes to the caller, who must then delete it, or is deleted here if nobody asked
    // for it. The failed page is not added, but the sheets before it are kept.
    if (err) {
      if (error)
        *error = err;
      else
        EH_Delete(err);
      break;
    }
    sheets.push_back(device.Texts());
  }
  return sheets;
}

TEST(ReportLayout, FontHeightsFollowThePageAndItsOrientation) {
  struct Case {
    int size_class;
    bool landscape;
    int divisor;
  };
  const Case cases[] = {{0, false, 50}, {1, false, 70}, {2, false, 90},
                        {0, true, 40},  {1, true, 50},  {2, true, 60}};
  for (const Case& c : cases) {
    EXPECT_EQ(ZQReportFontDivisor(c.size_class, c.landscape), c.divisor);
    // The body font of a landscape page is larger relative to its height.
    RecordingDevice device(2400, 3300, c.landscape);
    CellReport report;
    ZQPrintInfo info;
    // Fonts can be selected only on a device, and this call hands it over without printing a page.
    report.BeginPrinting(&device, &info);
    report.SelectFont(c.size_class, ZQ_FONT_NORMAL, false, false);
    EXPECT_EQ(device.fonts.back().height, 3300 / c.divisor);
    EXPECT_EQ(device.fonts.back().face, "Arial");
    // Size class 1 upright: 3300 / 70 = 47, plus a leading of 4 makes lines of 51, and 3300 / 51
    // gives 64. The whole height of the page counts here, not only the part inside the frame.
    EXPECT_EQ(report.LinesPerPage(), 3300 / (3300 / c.divisor + 3300 / c.divisor / 10));
  }
}

TEST(ReportLayout, ColumnSpecifications) {
  struct Case {
    const char* spec;
    std::vector<int> positions;
    std::vector<int> alignments;
  };
  const int L = ZQ_ALIGN_LEFT, C = ZQ_ALIGN_CENTRE, R = ZQ_ALIGN_RIGHT;
  // 45 positions, of which only the first 40 are expected back: further columns are dropped
  // without an error.
  std::string many;
  for (int i = 0; i < 45; ++i) many += std::to_string(i) + ",";
  std::vector<int> forty;
  for (int i = 0; i < 40; ++i) forty.push_back(i);
  // Letters count in either case and blanks around an item are ignored. An item that is empty,
  // starts with an unknown letter or has no number is skipped, so "10,,x3,r,20" keeps just 10 and
  // 20.
  const Case cases[] = {
      {"4,c37,c43,c49,54,c94,c107,c120,c135,142",
       {4, 37, 43, 49, 54, 94, 107, 120, 135, 142},
       {L, C, C, C, L, C, C, C, C, L}},
      {"10,34,49,70", {10, 34, 49, 70}, {L, L, L, L}},
      {"r82", {82}, {R}},
      {"L10, R20 ,C30", {10, 20, 30}, {L, R, C}},
      {"", {}, {}},
      {"10,,x3,r,20", {10, 20}, {L, L}},
      {many.c_str(), forty, std::vector<int>(40, L)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    const ZQColumnSpec spec = ZQParseColumnSpec(c.spec);
    EXPECT_EQ(spec.positions, c.positions);
    EXPECT_EQ(spec.alignments, c.alignments);
  }
}

TEST(ReportLayout, SpoolLinesBecomeTabbedLines) {
  struct Case {
    const char* line;
    const char* tabbed;
  };
  // The tab takes the place of the one character before the text: the last blank if there are any,
  // as in "DESCRIPTION:", where four blanks become three and a tab, or else the colon, as in
  // "CODE:MUM-12". A label with nothing behind it gets no tab, and the line end is always removed.
  const Case cases[] = {
      {"DESCRIPTION:    The tape could not be read.\n",
       "DESCRIPTION:   \tThe tape could not be read."},
      {"CODE:MUM-12\n", "CODE\tMUM-12"},
      {"                The rest of the text.\n", "               \tThe rest of the text."},
      {" x", "\tx"},
      {"No colon here\r\n", "No colon here"},
      {"Label:   \n", "Label:   "},
      {"\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ZQSpoolLineToTabbed(c.line), c.tabbed) << c.line;
}

TEST(ReportLayout, TheFramedPage) {
  // 2400 x 3300: body font 47 high (23 wide, lines of 51), title 66 (33,
  // lines of 72); the logo 200 x 50 is drawn a quarter of the width wide.
  struct Case {
    bool logo;
    int title_y, date_y;
    ZQReportRect body;
  };
  // The logo is 2354 / 4 = 588 wide and, keeping its 200 to 50 shape, 147 high. Without it the
  // title, the date and the top of the body all move up by these 147, from 198 to 51 for the
  // title; the other three edges stay.
  const Case cases[] = {{true, 198, 270, {58, 358, 2335, 3161}},
                        {false, 51, 123, {58, 211, 2335, 3161}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logo);
    RecordingDevice device(2400, 3300);
    device.logo = c.logo;
    CellReport report;
    report.LoadSubtitle(14008);
    (void)PrintSheets(report, device, 1, 1);
    std::vector<Call> texts = device.Texts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0].text, "Hollowmere 4.0 - System Messages Report");
    // One body character for the margin and one title character for the indent.
    EXPECT_EQ(texts[0].x, 23 + 33);
    EXPECT_EQ(texts[0].y, c.title_y);
    EXPECT_EQ(texts[0].weight, ZQ_FONT_BOLD);
    EXPECT_EQ(texts[1].text, report.DateLine());
    EXPECT_EQ(texts[1].x, 46);
    EXPECT_EQ(texts[1].y, c.date_y);
    EXPECT_EQ(texts[2].text, "Page 1");
    // Centred: the middle of the frame is 23 + 1177 = 1200, less half of the 138 that "Page 1"
    // takes up.
    EXPECT_EQ(texts[2].x, 23 + 2354 / 2 - 69);
    EXPECT_EQ(texts[2].y, 3249 - 25);
    std::vector<ZQReportRect> fills, frames;
    for (const Call& k : device.calls) {
      if (k.what == "fill") fills.push_back(k.rect);
      if (k.what == "frame") frames.push_back(k.rect);
      if (k.what == "bitmap") {
        EXPECT_EQ(k.rect, (ZQReportRect{46, 51, 46 + 588, 51 + 147}));
      }
    }
    // The frame starts one body line below the date: 321 with the logo, 174 without.
    const int top = c.date_y + 51;
    ASSERT_EQ(fills.size(), 2u);
    // The two fills form a shadow along the lower and right edges of the frame. They begin where
    // it ends, at 3198 and 2370, and are set in by 7 from its left and 8 from its top.
    EXPECT_EQ(fills[0], (ZQReportRect{30, 3198, 2377, 3208}));
    EXPECT_EQ(fills[1], (ZQReportRect{2370, top + 8, 2377, 3208}));
    ASSERT_EQ(frames.size(), 8u);
    // The border is double, each part drawn as four rectangles: from the first to the fourth every
    // edge moves inwards by 3, and the second part begins 5 further in.
    EXPECT_EQ(frames[0], (ZQReportRect{23, top, 2370, 3198}));
    EXPECT_EQ(frames[3], (ZQReportRect{26, top + 3, 2367, 3195}));
    EXPECT_EQ(frames[4], (ZQReportRect{31, top + 8, 2362, 3190}));
    EXPECT_EQ(frames[7], (ZQReportRect{34, top + 11, 2359, 3187}));
    EXPECT_EQ(report.DrawingRect(), c.body);
  }
}

TEST(ReportLayout, CellsGoIntoTheirColumns) {
  RecordingDevice device(2400, 3300);
  CellReport report;
  report.spec = "10,c34,r49";
  // The second line has five cells for three columns: the last column takes all that is left,
  // joined by blanks, as "c d e". The third line leaves its other columns empty.
  report.lines = {"Name\tSize\tDate", "a\tb\tc\td\te", "only"};
  (void)PrintSheets(report, device, 1, 1);
  std::vector<Call> texts = device.Texts();
  texts.erase(texts.begin(), texts.begin() + 3);  // the header
  struct Cell {
    const char* text;
    int x, y, align;
  };
  // The body's corner on a page with the logo. The offsets below are positions times 23, so column
  // 34 lies at 782.
  const int left = 58, top = 358;
  const Cell cells[] = {
      {"Name", left + 230, top, ZQ_ALIGN_LEFT},
      {"Size", left + 782, top, ZQ_ALIGN_CENTRE},
      {"Date", left + 1127, top, ZQ_ALIGN_RIGHT},
      {"a", left + 230, top + 51, ZQ_ALIGN_LEFT},
      {"b", left + 782, top + 51, ZQ_ALIGN_CENTRE},
      {"c d e", left + 1127, top + 51, ZQ_ALIGN_RIGHT},
      {"only", left + 230, top + 102, ZQ_ALIGN_LEFT},
  };
  ASSERT_EQ(texts.size(), std::size(cells));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(cells[i].text);
    EXPECT_EQ(texts[i].text, cells[i].text);
    EXPECT_EQ(texts[i].x, cells[i].x);
    EXPECT_EQ(texts[i].y, cells[i].y);
    EXPECT_EQ(texts[i].align, cells[i].align);
  }
  // Three lines of 51 were printed, and each of them returned the cursor to the left edge.
  EXPECT_EQ(report.CursorY(), top + 153);
  EXPECT_EQ(report.CursorX(), left);
}

// A report whose body prints one cell of each kind.
class KindsReport : public ZQReport {
 public:
  KindsReport() : ZQReport(14270, "Arial") {}
  int GetPageCount() override { return 1; }
  ERRREC* PrintBody() override {
    SelectFont(1, ZQ_FONT_NORMAL, false, false);
    SetColumnSpec("1,10,20,30,40,50,60,70,80");
    // Each cell takes the next position of the specification, so the order of these calls decides
    // the columns.
    PrintLong(-42);
    PrintUShort(65535);
    PrintByte(7);
    PrintYesNo(true);
    PrintYesNo(false);
    PrintString(14003);
    PrintCatalogText(0x2D0999);  // not in the catalog: an empty cell
    // A time of 0 means that there is none and prints as a dash, not as a date in 1970.
    PrintTime(0, 'S');
    PrintText("last");
    NewLine(1);
    PrintColumnHeadings(14272, 14270, 2);
    return nullptr;
  }
};

TEST(ReportLayout, CellsOfEachKind) {
  RecordingDevice device(2400, 3300);
  KindsReport report;
  (void)PrintSheets(report, device, 1, 1);
  std::vector<Call> texts = device.Texts();
  texts.erase(texts.begin(), texts.begin() + 3);
  struct Cell {
    const char* text;
    int column;  // position in character widths
  };
  // Column 60 is missing on purpose: the text not found in the catalog draws nothing but still
  // uses up its column, so the time lands at 70.
  const Cell cells[] = {{"-42", 1}, {"65535", 10}, {"7", 20},       {"Yes", 30},
                        {"No", 40}, {"Page", 50},  {"   -   ", 70}, {"last", 80}};
  // Makes the indexing below valid; the exact number, with the two headings, is checked after the
  // loop.
  ASSERT_GE(texts.size(), std::size(cells));
  for (std::size_t i = 0; i < std::size(cells); ++i) {
    SCOPED_TRACE(cells[i].text);
    EXPECT_EQ(texts[i].text, cells[i].text);
    EXPECT_EQ(texts[i].x, 58 + cells[i].column * 23);
  }
  // Column headings: the body size in bold, the last one underlined, laid
  // out by the specification in the heading size (18 wide).
  ASSERT_EQ(texts.size(), std::size(cells) + 2);
  EXPECT_EQ(texts[8].text, "System Messages Report");
  EXPECT_EQ(texts[8].weight, ZQ_FONT_BOLD);
  EXPECT_FALSE(texts[8].underline);
  // The 18 comes from size class 2: 3300 / 90 = 36 high, half of that wide.
  EXPECT_EQ(texts[8].x, 58 + 10 * 18);
  EXPECT_EQ(texts[9].text, "System Messages for Installation");
  EXPECT_TRUE(texts[9].underline);
}

// Text reports write a spool file in the runtime directory, so each test gets a home of its own,
// where nothing else leaves files.
class TextReportTest : public ::testing::Test {
 protected:
  qv::testing::ScopedHome home_;
};

// Body lines of a sheet: the texts after the header's three.
std::vector<std::string> BodyLines(const std::vector<Call>& sheet) {
  std::vector<std::string> out;
  for (std::size_t i = 3; i < sheet.size(); ++i) out.push_back(sheet[i].text);
  return out;
}

TEST_F(TextReportTest, SectionsFillPagesAndStartAfreshNearTheBottom) {
  // The body of a sheet holds 54 lines of 51 in 2804 units; the label takes
  // the first ones of page 1.
  struct Case {
    const char* what;
    std::vector<int> sizes;
    std::vector<int> section_pages;  // the sheet each section starts on
    int sheets;
  };
  // 80 lines cannot fit on a sheet of 54, so the first section of that case goes on to sheet 2 and
  // the next follows it there. The last two cases lie on either side of the limit: after 44 lines
  // a new sheet is started, after 40 the next section still fits.
  const Case cases[] = {
      {"three short sections on one page", {5, 5, 5}, {1, 1, 1}, 1},
      {"a long section runs over", {80, 5}, {1, 2}, 2},
      {"five lines left: the next section on a new page", {44, 3}, {1, 2}, 2},
      {"room enough, and the last section ending near the bottom leaves no empty sheet",
       {40, 3},
       {1, 1},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingDevice device(2400, 3300);
    LinesReport report(c.sizes);
    report.SetHeading("Main site");
    auto sheets = PrintSheets(report, device, 1);
    // Must stop the test on a mismatch, as the first sheet is used right below.
    ASSERT_EQ(static_cast<int>(sheets.size()), c.sheets);
    EXPECT_EQ(report.Done(), 1);
    EXPECT_EQ(BodyLines(sheets[0])[0], "System Messages for Installation");
    EXPECT_EQ(BodyLines(sheets[0])[1], "Main site");
    // Collects, in printing order, the sheet on which each title stands. The titles are found by
    // their first characters, so the "line" rows, which do not start that way, are passed over.
    std::vector<int> pages;
    for (std::size_t s = 0; s < sheets.size(); ++s)
      for (const Call& k : sheets[s])
        if (k.text.rfind("Section ", 0) == 0) {
          pages.push_back(static_cast<int>(s) + 1);
          EXPECT_EQ(k.weight, ZQ_FONT_BOLD);
        }
    EXPECT_EQ(pages, c.section_pages);
  }
}

TEST_F(TextReportTest, PrintingFromALaterPageLaysTheEarlierOnesOutUnseen) {
  // 140 lines in all, more than two sheets of 54 can hold, so starting at page 3 still leaves
  // something to print.
  const std::vector<int> sizes = {30, 40, 50, 20};
  RecordingDevice all_device(2400, 3300);
  LinesReport all(sizes);
  // The complete print is the reference. Sheet s of a print from page 3 must equal sheet s + 2 of
  // it, the printed page number included.
  auto every = PrintSheets(all, all_device, 1);
  ASSERT_GE(every.size(), 3u);
  for (int from : {2, 3}) {
    SCOPED_TRACE(from);
    RecordingDevice device(2400, 3300);
    LinesReport report(sizes);
    auto later = PrintSheets(report, device, from);
    ASSERT_EQ(later.size(), every.size() - static_cast<std::size_t>(from - 1));
    for (std::size_t s = 0; s < later.size(); ++s) {
      const auto& want = every[s + static_cast<std::size_t>(from - 1)];
      ASSERT_EQ(later[s].size(), want.size()) << "sheet " << s;
      for (std::size_t i = 1; i < want.size(); ++i) {  // the date line may differ
        EXPECT_EQ(later[s][i].text, want[i].text);
        EXPECT_EQ(later[s][i].y, want[i].y);
      }
    }
  }
}

TEST_F(TextReportTest, TheSpoolFileLivesOnlyInTheRuntimeDirectoryAndOnlyUnseen) {
  const std::string run = qv::os::runtime_dir();
  {
    LinesReport report({3});
    // The name under /proc/self/fd is where the open file was made, and Linux adds "(deleted)"
    // once that name is unlinked. The open stream keeps the data usable until it is closed.
    ASSERT_NE(report.SpoolStream(), nullptr);
    // Made there, and already gone by name.
    const std::string link =
        fs::read_symlink("/proc/self/fd/" + std::to_string(::fileno(report.SpoolStream())));
    EXPECT_EQ(link.rfind(run + "/", 0), 0u) << link;
    EXPECT_NE(link.find("(deleted)"), std::string::npos) << link;
    EXPECT_TRUE(fs::is_empty(run));
    // Printing a whole report afterwards shows that the nameless file can still be rewritten and
    // read, and that this leaves no named file behind.
    RecordingDevice device(2400, 3300);
    (void)PrintSheets(report, device, 1);
  }
  EXPECT_TRUE(fs::is_empty(run));
}

TEST_F(TextReportTest, ASpoolFileThatCannotBeMadeIsAnError) {
  // The runtime directory's place is taken by a file.
  fs::create_directories(home_.sub(""));
  // The temporary stream is closed at the end of this statement and leaves a plain file where the
  // directory should be, so no spool file can be made in it.
  std::ofstream(home_.sub("run")) << "not a directory";
  LinesReport report({3});
  EXPECT_EQ(report.SpoolStream(), nullptr);
  RecordingDevice device(2400, 3300);
  ERRREC* err = nullptr;
  // Without a spool OpenNextSection returns false, just as at the end of the sections. The error
  // shows that the report is not taken for an empty one, and no sheet is handed back.
  auto sheets = PrintSheets(report, device, 1, 0xFFFF, &err);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, WAPP_ERR_SPOOL_FILE);
  EXPECT_TRUE(sheets.empty());
  EH_Delete(err);
}

}  // namespace
