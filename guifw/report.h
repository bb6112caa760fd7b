// The printed reports of the graphical programs, apart from the printer.
//
// ZQReport lays out a framed page (logo, title, date line, page footer,
// shadow and double frame) and prints text in columns; ZQTextReport prints
// sections that a derived report writes one at a time into a spool file;
// ZQSystemMessagesReport is the text report of an error chain, newest
// record first. They draw on a ZQReportDevice, whose logical units are the
// printer's pixels; the print job (guifw/print_job.h) gives them one over
// the printer and drives the page loop through ZQPrintInfo. Everything here
// is arithmetic over the device's metrics, so the layout is tested with a
// recording device.
//
// Fonts: height = page height / divisor, the divisors by size class 0
// (title), 1 (body), 2 (column headings) being 50, 70, 90 in portrait and
// 40, 50, 60 in landscape.
//
// Column specifications (string resources): comma-separated entries, each
// an optional alignment letter (L, C, R, either case) and a start position
// in average character widths of the font in use; at most 40 columns.
// Cells of a tabbed line beyond the last column go into the last column.
//
// A text report writes its next section as soon as one ends, so a section
// that ends with five lines or fewer left starts the next one on a new page
// only when there is a next one: the last sheet is never empty.
//
// The spool file of a text report is created exclusively (a new name, mode
// 0600) in the private runtime directory and unlinked at once, so nothing
// is left behind whatever happens to the print; it is rewritten for each
// section. A spool file that cannot be made is an error chain of the first
// page (WAPP_ERR_SPOOL_FILE), and nothing of the report is read.
//
// A section that cannot be written for any reason but the end of the
// report (the spool file cannot be emptied for it, the derived report's
// records cannot be read on) ends the print with an error: the page's
// PrintBody returns that chain, so that a report cut short never prints as
// done.
//
// Threads: one report is used by one thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

struct ERRREC;

struct ZQReportRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const ZQReportRect&, const ZQReportRect&) = default;
};

struct ZQReportFont {
  int height = 0;
  int weight = 400;
  bool italic = false;
  bool underline = false;
  std::string face;
  friend bool operator==(const ZQReportFont&, const ZQReportFont&) = default;
};

struct ZQReportMetrics {
  int average_width = 0;
  int height = 0;
  int external_leading = 0;
};

// Text alignment of a cell.
inline constexpr int ZQ_ALIGN_LEFT = 0, ZQ_ALIGN_RIGHT = 2, ZQ_ALIGN_CENTRE = 6;
inline constexpr int ZQ_FONT_NORMAL = 400, ZQ_FONT_BOLD = 700;
inline constexpr int ZQ_REPORT_MAX_COLUMNS = 40;

// What a report draws on.
class ZQReportDevice {
 public:
  virtual ~ZQReportDevice() = default;
  // The printable page in logical units.
  virtual int PageWidth() const = 0;
  virtual int PageHeight() const = 0;
  virtual bool Landscape() const = 0;
  virtual ZQReportMetrics SelectFont(const ZQReportFont& font) = 0;
  virtual int TextWidth(const std::string& text) = 0;
  // Text at (x, y), the top of the line, aligned on x.
  virtual void TextOut(int x, int y, const std::string& text, int align) = 0;
  virtual void FillRect(const ZQReportRect& r) = 0;   // black
  virtual void FrameRect(const ZQReportRect& r) = 0;  // a black border one unit wide
  // A bitmap of the resources: its size, and drawn stretched into (x, y, w, h).
  virtual bool BitmapSize(std::uint16_t id, int* width, int* height) = 0;
  virtual void DrawBitmap(std::uint16_t id, int x, int y, int width, int height) = 0;
};

// The print dialog's and the page loop's state.
struct ZQPrintInfo {
  int min_page = 1;
  int max_page = 0xFFFF;
  int from_page = 1;
  int to_page = 0xFFFF;
  int current_page = 1;
  bool continue_printing = true;
  ZQReportRect draw;  // the area of the page
};

// The font heights' divisor of a size class (0-2).
int ZQReportFontDivisor(int size_class, bool landscape);

// A parsed column specification.
struct ZQColumnSpec {
  std::vector<int> positions;  // in character widths
  std::vector<int> alignments;
};
ZQColumnSpec ZQParseColumnSpec(const std::string& text);

// A spool line as printed: line end dropped; a leading blank run ends in a
// tab; else "label:   value" becomes "label:\tvalue" (the last blank, or the
// ':' itself without a blank, becomes the tab).
std::string ZQSpoolLineToTabbed(std::string line);

class ZQReport {
 public:
  ZQReport(std::uint32_t report_name_id, const std::string& font_name);
  virtual ~ZQReport();
  ZQReport(const ZQReport&) = delete;
  ZQReport& operator=(const ZQReport&) = delete;

  virtual void BeginPrinting(ZQReportDevice* device, ZQPrintInfo* info);
  virtual int GetPageCount() = 0;
  [[nodiscard]] virtual ERRREC* PrintHeader();
  [[nodiscard]] virtual ERRREC* PrintBody() = 0;
  // Moves down n lines to the left edge; true when the page is then full.
  virtual bool NewLine(int n);

  void LoadSubtitle(std::uint32_t string_id);
  void SelectFont(int size_class, int weight, bool underline, bool italic);
  void SetColumns(std::uint32_t string_id);
  void SetColumnSpec(const std::string& text);
  void PrintColumnHeadings(std::uint32_t spec_id, std::uint32_t first_heading_id, int count);
  void PrintLabel(std::uint32_t string_id);
  void PrintLabelValue(std::uint32_t string_id, const std::string& text);
  void PrintCentered(const std::string& text);
  void PrintTabbedLine(const std::string& text);
  // A tabbed line's texts, one a column (those beyond the last column join
  // it, a blank apart).
  std::vector<std::string> Cells(const std::string& text) const;
  void PrintText(const std::string& text);
  void PrintString(std::uint32_t string_id);
  void PrintCatalogText(std::uint32_t catalog_id);
  void PrintLong(long value);
  void PrintUShort(std::uint16_t value);
  void PrintByte(std::uint8_t value);
  void PrintAmount(double value);
  void PrintYesNo(bool yes);
  void PrintTime(std::uint32_t time, char format);
  bool IsPageFull() const;
  void EndDocument();
  int GetCurrentPage() const { return info_ ? info_->current_page : 0; }
  [[nodiscard]] ERRREC* PrintPage(ZQReportDevice* device, ZQPrintInfo* info);

  // The moment of printing for the date line; 0: now.
  void SetPrintTime(std::time_t t) { print_time_ = t; }
  const std::string& TitlePrefix() const { return title_prefix_; }
  // The title line: prefix and report name ("Quorvandel - ..." when the
  // prefix is a bare name, as the application's title is).
  std::string TitleLine() const;
  const std::string& ReportName() const { return report_name_; }
  const std::string& DateLine() const { return date_line_; }
  int Done() const { return done_; }
  int LinesPerPage() const { return lines_per_page_; }
  int LineHeight() const { return line_height_; }
  int CharWidth() const { return char_width_; }
  ZQReportRect DrawingRect() const { return rect_; }
  int CursorX() const { return cursor_x_; }
  int CursorY() const { return cursor_y_; }
  int ColumnCount() const { return column_count_; }
  int ColumnPosition(int i) const { return positions_[i]; }
  int ColumnAlignment(int i) const { return alignments_[i]; }

 protected:
  void ReleaseFont();
  // Where a cell of that width aligned on x is drawn so that it stands
  // inside the drawing rectangle.
  int FitCell(int x, int width, int align) const;
  std::string font_name_;
  std::string title_prefix_;
  std::string report_name_;
  std::string date_line_;
  std::string short_name_;
  ZQReportDevice* device_ = nullptr;
  ZQPrintInfo* info_ = nullptr;
  int page_width_ = 0, page_height_ = 0;
  ZQReportRect rect_;
  int char_width_ = 0;
  int line_height_ = 0;
  int lines_per_page_ = 0;
  int cursor_x_ = 0, cursor_y_ = 0;
  int done_ = 0;
  int column_count_ = 0;
  int current_column_ = 0;
  int positions_[ZQ_REPORT_MAX_COLUMNS] = {};
  int alignments_[ZQ_REPORT_MAX_COLUMNS] = {};
  bool font_selected_ = false;
  // The page is only being laid out: nothing is drawn (printing from a later
  // page lays out the earlier ones).
  bool laying_out_ = false;
  std::time_t print_time_ = 0;
};

class ZQTextReport : public ZQReport {
 public:
  ZQTextReport(const std::string& font_name, std::uint32_t title_prefix_id);
  ~ZQTextReport() override;
  int GetPageCount() override { return 0; }
  [[nodiscard]] ERRREC* PrintBody() override;
  // Writes the next section into the spool file; true when one was written.
  // False at the end of the report, or when the section could not be
  // written: the report then keeps the reason (SectionFailed).
  virtual bool OpenNextSection() = 0;
  void SetHeading(const std::string& heading) { heading_ = heading; }
  // Reads one spool line (at most 99 characters) as it prints; false at the
  // end of the file.
  bool ReadSpoolLine(std::string* line);
  int PagesPrinted() const { return pages_printed_; }
  int SectionsWritten() const { return sections_written_; }
  // The spool file's stream (null when it could not be made).
  std::FILE* SpoolStream() const { return spool_; }
  // Empties the spool file for a new section; false when it cannot be (the
  // reason is kept as the section's failure).
  bool RewriteSpool();
  // The section written is in the spool file whole; false when it is not
  // (the reason is kept as the section's failure).
  bool EndSection();

 protected:
  // The next section cannot be written: the print ends with this chain
  // (owned by the report until PrintBody returns it).
  void SectionFailed(ERRREC* chain);
  [[nodiscard]] ERRREC* TakeSectionFailure();
  ERRREC* section_error_ = nullptr;
  std::FILE* spool_ = nullptr;
  bool spool_open_ = false;       // a section is being printed from the spool file
  bool section_pending_ = false;  // the next section is written, not yet begun
  std::string spool_dir_;         // where the spool file is made
  std::string spool_reason_;      // why it could not be made
  int pages_printed_ = 0;
  int sections_written_ = 0;
  std::string heading_;
};

class ZQSystemMessagesReport : public ZQTextReport {
 public:
  // The report of the chain that `record` belongs to, from its first record.
  ZQSystemMessagesReport(const std::string& font_name, std::uint32_t title_prefix_id,
                         ERRREC* record);
  bool OpenNextSection() override;
  std::uint16_t RecordCount() const { return count_; }

 private:
  ERRREC* first_ = nullptr;
  ERRREC* current_ = nullptr;
  std::uint16_t count_ = 0;
};
