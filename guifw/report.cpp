/*
 * Lays out a report page by page on a report device; the text report fills its pages from error
 * records written as text to a spool file. BeginPrinting comes first and takes the page size and
 * the date line, then PrintPage draws the header of each sheet and leaves PrintBody the rectangle
 * inside the frame. The printing calls share a cursor, a current column and the metrics of the
 * selected font. Between pages the text report keeps its place in the spool file, which
 * OpenNextSection refills with one record at a time.
 */
#include "guifw/report.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "foundation/clock.h"
#include "foundation/error_record.h"
#include "foundation/files.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "foundation/text_util.h"
#include "foundation/time_record.h"
#include "guifw/error_report_dialog.h"
#include "guifw/report_print.h"
#include "platform/gui/resource_module.h"
#include "platform/os/home.h"
#include "services/date_format.h"
#include "services/error_report.h"
#include "services/message_catalog.h"

namespace {

constexpr std::uint32_t kShortName = 14002;  // "NM"
constexpr std::uint32_t kPage = 14003;       // "Page"
constexpr std::uint32_t kYes = 14004, kNo = 14005;
constexpr std::uint16_t kLogo = 14000;
constexpr std::uint32_t kSystemMessagesReport = 14270;
constexpr std::uint32_t kSystemMessagesFor = 14271;
constexpr std::uint32_t kSystemMessagesColumns = 14272;
constexpr std::int32_t kMonthNames = 0x690001, kWeekdayNames = 0x690010;
// A section that ends with this many lines or fewer left ends the page.
constexpr int kSectionRoom = 5;
constexpr std::size_t kSpoolLineMax = 99;

// An id without a string resource gives an empty text, so a missing resource leaves a gap on the
// page and does not stop the print.
std::string String(std::uint32_t id) {
  return qv::gui::LoadStringResource(static_cast<std::uint16_t>(id)).value_or("");
}

}  // namespace

// The page height divided by this number is the font height, so a larger divisor means a smaller
// font: 3500 units in portrait give 70 for class 0, 50 for class 1 and 38 for class 2. Classes
// outside 0 to 2 take the nearest one.
int ZQReportFontDivisor(int size_class, bool landscape) {
  static constexpr int kPortrait[] = {50, 70, 90};
  static constexpr int kLandscape[] = {40, 50, 60};
  const int c = std::clamp(size_class, 0, 2);
  return landscape ? kLandscape[c] : kPortrait[c];
}

// Entries are numbers with an optional letter C, R or L in front, in either case. " 5,R30,,C"
// gives position 5 left-aligned and 30 right-aligned; the empty entry and the letter without a
// number are passed over and use up no column.
ZQColumnSpec ZQParseColumnSpec(const std::string& text) {
  ZQColumnSpec spec;
  std::size_t start = 0;
  // SetColumnSpec copies the result without a bound of its own, so the number of columns has to be
  // limited here.
  while (start <= text.size() && spec.positions.size() < ZQ_REPORT_MAX_COLUMNS) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(start, end - start);
    start = end + 1;
    while (!entry.empty() && entry.front() == ' ') entry.erase(0, 1);
    while (!entry.empty() && entry.back() == ' ') entry.pop_back();
    if (entry.empty()) {
      if (end == text.size()) break;
      continue;
    }
    int align = ZQ_ALIGN_LEFT;
    switch (std::toupper(static_cast<unsigned char>(entry.front()))) {
      case 'C':
        align = ZQ_ALIGN_CENTRE;
        entry.erase(0, 1);
        break;
      case 'R':
        align = ZQ_ALIGN_RIGHT;
        entry.erase(0, 1);
        break;
      case 'L':
        entry.erase(0, 1);
        break;
      default:
        break;
    }
    // Six digits at most keep std::stoi from throwing, since 999999 fits an int.
    if (entry.empty() || entry.size() > 6 ||
        !std::all_of(entry.begin(), entry.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;  // not a position: left out
    spec.positions.push_back(std::stoi(entry));
    spec.alignments.push_back(align);
    if (end == text.size()) break;
  }
  return spec;
}

// Turns the gap between a label and its text into the tab at which Cells splits. "Code: 12"
// becomes "Code:", tab, "12"; a line that starts with blanks has the last of them replaced, so its
// text moves to the second column. A line without a colon, or with nothing after it, stays whole.
std::string ZQSpoolLineToTabbed(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.empty()) return line;
  if (line.front() == ' ') {
    std::size_t n = line.find_first_not_of(' ');
    if (n == std::string::npos) n = line.size();
    line[n - 1] = '\t';
    return line;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) return line;
  std::size_t text = line.find_first_not_of(' ', colon + 1);
  if (text == std::string::npos) return line;  // nothing after the ':'
  line[text - 1] = '\t';
  return line;
}

// ---- ZQReport ----

ZQReport::ZQReport(std::uint32_t report_name_id, const std::string& font_name)
    : font_name_(font_name),
      report_name_(String(report_name_id)),
      short_name_(String(kShortName)) {}

ZQReport::~ZQReport() = default;

void ZQReport::LoadSubtitle(std::uint32_t string_id) { title_prefix_ = String(string_id); }

std::string ZQReport::TitleLine() const {
  // A prefix that is a bare name (the application's title) is set apart.
  if (!title_prefix_.empty() && title_prefix_.back() != ' ')
    return title_prefix_ + " - " + report_name_;
  return title_prefix_ + report_name_;
}

// Every change of font also changes char_width_ and line_height_, and with them the step of
// NewLine and the test in IsPageFull. The height comes from page_height_, so BeginPrinting must
// have run; without a device nothing changes.
void ZQReport::SelectFont(int size_class, int weight, bool underline, bool italic) {
  if (!device_) return;
  const int divisor = ZQReportFontDivisor(size_class, device_->Landscape());
  ReleaseFont();
  ZQReportFont font;
  font.height = page_height_ / divisor;
  font.weight = weight;
  font.underline = underline;
  font.italic = italic;
  font.face = font_name_;
  const ZQReportMetrics m = device_->SelectFont(font);
  font_selected_ = true;
  char_width_ = m.average_width;
  line_height_ = m.height + m.external_leading;
  lines_per_page_ = line_height_ > 0 ? page_height_ / line_height_ : 0;
}

void ZQReport::ReleaseFont() { font_selected_ = false; }

// Positions are scaled by the width of the font selected at this moment, so select the font first:
// position 30 at a character width of 20 stands 600 units from the left edge. A later SelectFont
// does not scale them again.
void ZQReport::SetColumnSpec(const std::string& text) {
  const ZQColumnSpec spec = ZQParseColumnSpec(text);
  column_count_ = static_cast<int>(spec.positions.size());
  for (int i = 0; i < column_count_; ++i) {
    positions_[i] = spec.positions[static_cast<std::size_t>(i)] * char_width_;
    alignments_[i] = spec.alignments[static_cast<std::size_t>(i)];
  }
  current_column_ = 0;
}

void ZQReport::SetColumns(std::uint32_t string_id) { SetColumnSpec(String(string_id)); }

// Here x is the left edge, the centre or the right edge of the cell, depending on align, and the
// result is the same kind of point. With a rectangle from 100 to 1000, a left-aligned cell 100
// wide at 950 moves to 900. The left edge is checked last, so a cell wider than the rectangle
// starts at its left edge and runs over on the right.
int ZQReport::FitCell(int x, int width, int align) const {
  int left = align == ZQ_ALIGN_RIGHT ? x - width : align == ZQ_ALIGN_CENTRE ? x - width / 2 : x;
  if (left + width > rect_.right) left = rect_.right - width;
  if (left < rect_.left) left = rect_.left;
  return align == ZQ_ALIGN_RIGHT    ? left + width
         : align == ZQ_ALIGN_CENTRE ? left + width / 2
                                    : left;
}

void ZQReport::PrintText(const std::string& text) {
  // Texts beyond the last column all get the position of that column and would be drawn over each
  // other; Cells joins such parts beforehand. Without columns the text starts at the left edge.
  const int column = column_count_ == 0 ? -1 : std::min(current_column_, column_count_ - 1);
  const int x = rect_.left + (column < 0 ? 0 : positions_[column]);
  const int align = column < 0 ? ZQ_ALIGN_LEFT : alignments_[column];
  // A cell that would stand past the drawing rectangle's edge is moved
  // inside it.
  if (device_ && !laying_out_)
    device_->TextOut(FitCell(x, device_->TextWidth(text), align), cursor_y_, text, align);
  // The column advances during a layout without output too, so that both kinds of pass go through
  // the same states.
  ++current_column_;
}

void ZQReport::PrintString(std::uint32_t string_id) { PrintText(String(string_id)); }

void ZQReport::PrintCatalogText(std::uint32_t catalog_id) {
  char* text = nullptr;
  RSC* catalog = RSC_GetCurrent();
  ERRREC* err = catalog ? RSC_GetText(catalog, &text, RSC_TYPE_TEXT, catalog_id) : nullptr;
  if (err || !text) {
    // The cell stays empty.
    EH_Delete(err);
    // Step on as PrintText would, or the cells that follow would stand one column too far left.
    ++current_column_;
    return;
  }
  PrintText(text);
  // The catalog text belongs to this method, which frees it once it is printed.
  MEM_Free(text);
}

void ZQReport::PrintLong(long value) { PrintText(std::to_string(value)); }
void ZQReport::PrintUShort(std::uint16_t value) { PrintText(std::to_string(value)); }
void ZQReport::PrintByte(std::uint8_t value) { PrintText(std::to_string(value)); }

void ZQReport::PrintAmount(double value) {
  char buffer[64] = {};
  NUM_FormatByteCount(&value, buffer, 15);
  PrintText(buffer);
}

void ZQReport::PrintYesNo(bool yes) { PrintString(yes ? kYes : kNo); }

// A time of 0 stands for no time and prints a dash. Format 'S' changes only the argument of
// DATEFMT_Init and 'T' only that of DATEFMT_FormatDateTime; any other letter leaves both at 0.
void ZQReport::PrintTime(std::uint32_t time, char format) {
  if (time == 0) {
    PrintText("   -   ");
    return;
  }
  PTM tm{};
  PTM_Init(&tm);
  PTM_SetTime(&tm, static_cast<std::time_t>(time));
  DATEFMT f{};
  DATEFMT_Init(&f, &tm, 0, format == 'S' ? 1 : 0);
  DATEFMT_SetNameIds(&f, kMonthNames, kWeekdayNames);
  char buffer[DATEFMT_BUFFER_SIZE] = {};
  DATEFMT_FormatDateTime(&f, buffer, format == 'T' ? 1 : 0);
  // The formatter was given the address of tm, so it is ended before tm is.
  DATEFMT_Destroy(&f);
  PTM_Destroy(&tm);
  PrintText(buffer);
}

// Empty parts between tabs are kept, so that the later ones stay in their columns. With two
// columns, "a", "b" and "c" become "a" and "b c"; with no columns set, everything becomes one
// cell.
std::vector<std::string> ZQReport::Cells(const std::string& text) const {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = text.find('\t', start);
    parts.push_back(text.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  // Parts beyond the last column share the last column, a blank apart.
  const std::size_t columns = static_cast<std::size_t>(std::max(column_count_, 1));
  // Joining from the back keeps the order of the words: "c" and "d" are joined first, then "b"
  // with "c d".
  while (parts.size() > columns) {
    parts[parts.size() - 2] += " " + parts.back();
    parts.pop_back();
  }
  return parts;
}

void ZQReport::PrintTabbedLine(const std::string& text) {
  for (const std::string& p : Cells(text)) PrintText(p);
  NewLine(1);
}

// The step is in lines of the font selected now. The result tells whether the page has no room for
// another line; a caller that ignores it can ask IsPageFull later.
bool ZQReport::NewLine(int n) {
  cursor_y_ += n * line_height_;
  cursor_x_ = rect_.left;
  current_column_ = 0;
  return IsPageFull();
}

// The page is full when a line of the current font no longer fits whole: with the bottom at 1000
// and lines of 40, a cursor at 960 still has room and one at 961 has not. PrintBody sets the
// cursor to the bottom plus 1 to force a new page.
bool ZQReport::IsPageFull() const { return rect_.bottom < cursor_y_ + line_height_; }

// Ignores the columns: the left edge is worked out from the text's width. The line is used up even
// when nothing is drawn, so that skipped pages break where printed ones do.
void ZQReport::PrintCentered(const std::string& text) {
  const int width = device_ ? device_->TextWidth(text) : 0;
  const int x = rect_.left + (rect_.right - rect_.left) / 2 - width / 2;
  if (device_ && !laying_out_) device_->TextOut(x, cursor_y_, text, ZQ_ALIGN_LEFT);
  NewLine(1);
}

void ZQReport::PrintLabel(std::uint32_t string_id) {
  SelectFont(0, ZQ_FONT_BOLD, false, false);
  NewLine(1);
  PrintCentered(String(string_id));
}

// The blank line before the label has the height of the large bold font, the one after the value
// that of the class 1 font, which stays selected.
void ZQReport::PrintLabelValue(std::uint32_t string_id, const std::string& text) {
  SelectFont(0, ZQ_FONT_BOLD, false, false);
  NewLine(1);
  PrintCentered(String(string_id));
  SelectFont(1, ZQ_FONT_NORMAL, false, false);
  PrintCentered(text);
  NewLine(1);
}

// The count heading lines have consecutive string ids from first_heading_id; the last one is
// underlined and holds the column names.
void ZQReport::PrintColumnHeadings(std::uint32_t spec_id, std::uint32_t first_heading_id,
                                   int count) {
  SelectFont(2, ZQ_FONT_NORMAL, false, false);
  SetColumns(spec_id);
  // The column positions are in character widths of the fonts of the
  // printer they were laid out for. Where the column names (the last
  // heading line) would then stand past the right edge, the columns move
  // left from the last one, as far as needed and no further, each name
  // kept a character apart from the next; the cells below follow their
  // names, and any cell still past an edge is moved inside it.
  if (device_ && count > 0 && column_count_ > 0) {
    // Taken before the next SelectFont, which replaces char_width_ with that of the heading font.
    const int gap = char_width_;
    // The names are measured in the very font in which the last heading line is printed below.
    SelectFont(1, ZQ_FONT_BOLD, true, false);
    const std::vector<std::string> names =
        Cells(String(first_heading_id + static_cast<std::uint32_t>(count - 1)));
    int limit = rect_.right - rect_.left;  // where the column's name must end
    // For example, in a rectangle 1000 wide with a gap of 10, left-aligned names 100 and 120 wide
    // stand at 600 and 950. The second would end at 1070 and moves to 880, which sets the limit
    // for the first to 870; that one ends at 700 and stays.
    for (int c = column_count_ - 1; c >= 0; --c) {
      const int w =
          c < static_cast<int>(names.size()) && !names[static_cast<std::size_t>(c)].empty()
              ? device_->TextWidth(names[static_cast<std::size_t>(c)])
              : 0;
      const int align = alignments_[c];
      const int before = align == ZQ_ALIGN_RIGHT ? w : align == ZQ_ALIGN_CENTRE ? w / 2 : 0;
      const int after = w - before;
      if (w == 0) continue;  // a column without a name leaves its room to the others
      // The lower bound keeps the name from starting left of the rectangle, even when too little
      // room is left for all the names.
      if (positions_[c] + after > limit) positions_[c] = std::max(before, limit - after);
      limit = positions_[c] - before - gap;
    }
  }
  for (int i = 0; i < count; ++i) {
    SelectFont(1, ZQ_FONT_BOLD, i == count - 1, false);
    PrintTabbedLine(String(first_heading_id + static_cast<std::uint32_t>(i)));
  }
  // The rows after the headings are printed in this font, the one the column positions were scaled
  // for.
  SelectFont(2, ZQ_FONT_NORMAL, false, false);
}

// Makes the current page the last one in the print information, so that the length of a report may
// stay unknown until its end is reached.
void ZQReport::EndDocument() {
  if (info_) {
    info_->max_page = info_->current_page;
    info_->continue_printing = false;
  }
  done_ = 1;
}

// Must run before the first PrintPage, as SelectFont works from the page height taken here. The
// date line is formed once, so that all sheets show the same time.
void ZQReport::BeginPrinting(ZQReportDevice* device, ZQPrintInfo* info) {
  device_ = device;
  info_ = info;
  done_ = 0;
  page_width_ = device->PageWidth();
  page_height_ = device->PageHeight();
  SelectFont(2, ZQ_FONT_NORMAL, false, false);
  // A font is selected before this call, so lines_per_page_ is already set when GetPageCount is
  // asked. A count of 0 leaves max_page as it was.
  if (const int pages = GetPageCount(); pages != 0 && info_) info_->max_page = pages;
  ReleaseFont();
  PTM tm{};
  PTM_Init(&tm);
  PTM_SetTime(&tm, print_time_ ? print_time_ : qv::wall_seconds());
  DATEFMT f{};
  DATEFMT_Init(&f, &tm, 1, 0);
  DATEFMT_SetNameIds(&f, kMonthNames, kWeekdayNames);
  char buffer[DATEFMT_BUFFER_SIZE] = {};
  date_line_ = DATEFMT_FormatDateTime(&f, buffer, 1);
  DATEFMT_Destroy(&f);
  PTM_Destroy(&tm);
}

ERRREC* ZQReport::PrintPage(ZQReportDevice* device, ZQPrintInfo* info) {
  device_ = device;
  info_ = info;
  // PrintHeader takes its margins from this font's character width and line height.
  SelectFont(1, ZQ_FONT_NORMAL, false, false);
  ERRREC* err = PrintHeader();
  // The body is printed even after a header error; both chains are joined and pass to the caller.
  EH_Append(&err, PrintBody());
  ReleaseFont();
  device_ = nullptr;
  return err;
}

// Works from the outside in: each part drawn takes its room off rect_, and what remains at the end
// is the area for the body, with the cursor at its top left.
ERRREC* ZQReport::PrintHeader() {
  if (!device_ || !info_) return nullptr;
  rect_ = info_->draw;
  rect_.left += char_width_;
  rect_.right -= char_width_;
  rect_.top += line_height_;
  rect_.bottom -= line_height_;
  cursor_x_ = rect_.left;
  cursor_y_ = rect_.top;
  int bw = 0, bh = 0;
  if (device_->BitmapSize(kLogo, &bw, &bh) && bw > 0 && bh > 0) {
    const int w = (rect_.right - rect_.left) / 4;
    // The logo is a quarter of the width and keeps its proportions: 400 by 100 pixels at a width
    // of 600 becomes 150 high. The product is formed in long long because height times width may
    // exceed an int.
    const int h = static_cast<int>(static_cast<long long>(bh) * w / bw);
    device_->DrawBitmap(kLogo, rect_.left + char_width_, rect_.top, w, h);
    rect_.top += h;
  }
  SelectFont(0, ZQ_FONT_BOLD, false, false);
  device_->TextOut(rect_.left + char_width_, rect_.top, TitleLine(), ZQ_ALIGN_LEFT);
  rect_.top += line_height_;
  SelectFont(1, ZQ_FONT_NORMAL, false, false);
  device_->TextOut(rect_.left + char_width_, rect_.top, date_line_, ZQ_ALIGN_LEFT);
  rect_.top += line_height_;
  // The page number starts half a line above the bottom edge; the frame then ends a whole line
  // above that edge, which leaves half a line between them.
  cursor_y_ = rect_.bottom - line_height_ / 2;
  {
    const bool laying_out = laying_out_;
    laying_out_ = false;  // every sheet shows its own header
    PrintCentered(String(kPage) + " " + std::to_string(info_->current_page));
    laying_out_ = laying_out;
  }
  rect_.bottom -= line_height_;
  // This bar below the frame and the next one to its right, both set in from the corner, look like
  // a shadow. Taking 7 off the right edge afterwards puts the frame beside the right-hand bar.
  device_->FillRect({rect_.left + 7, rect_.bottom, rect_.right, rect_.bottom + 10});
  device_->FillRect({rect_.right - 7, rect_.top + 8, rect_.right, rect_.bottom + 10});
  rect_.right -= 7;
  // Each call leaves rect_ 4 units smaller on every side; two calls and the gap of 4 between them
  // take 12.
  auto frame4 = [this] {
    for (int i = 0; i < 4; ++i) {
      device_->FrameRect(rect_);
      rect_.left += 1;
      rect_.top += 1;
      rect_.right -= 1;
      rect_.bottom -= 1;
    }
  };
  frame4();
  rect_.left += 4;
  rect_.top += 4;
  rect_.right -= 4;
  rect_.bottom -= 4;
  frame4();
  rect_.left += char_width_;
  rect_.right -= char_width_;
  rect_.top += line_height_ / 2;
  rect_.bottom -= line_height_ / 2;
  cursor_x_ = rect_.left;
  cursor_y_ = rect_.top;
  return nullptr;
}

// ---- ZQTextReport ----

ZQTextReport::ZQTextReport(const std::string& font_name, std::uint32_t title_prefix_id)
    : ZQReport(kSystemMessagesReport, font_name) {
  title_prefix_ = String(title_prefix_id);
  const std::string dir = qv::os::runtime_dir();
  if (dir.empty()) {
    // The reason is kept before any other call can change errno; PrintBody reports it later, since
    // a constructor has no error chain to return.
    spool_reason_ = std::strerror(errno);
    spool_dir_ = qv::os::home_dir() + "/run";
    return;
  }
  spool_dir_ = dir;
  PATH* path = PATH_New(1024);
  PATH_SetText(path, (dir + "/").c_str());
  int fd = -1;
  if (qv::create_temp_file(path, nullptr, &fd) != 0 || fd < 0) {
    spool_reason_ = std::strerror(errno ? errno : EIO);
  } else {
    // Unlinked at once: the open file is all the report needs, and nothing
    // stays behind after the print, whatever becomes of it.
    std::string name;
    // Unlinking removes only the name; the file lives on until spool_ is closed.
    if (qv::path_to_linux(path, &name) == 0) ::unlink(name.c_str());
    // From here on the stream owns the descriptor, which is closed by hand only when fdopen fails.
    spool_ = ::fdopen(fd, "w+");
    if (!spool_) {
      spool_reason_ = std::strerror(errno);
      ::close(fd);
    }
  }
  PATH_Delete(path);
}

ZQTextReport::~ZQTextReport() {
  if (spool_) std::fclose(spool_);
  EH_Delete(section_error_);
}

// Takes over the chain and adds it to any earlier failure, until TakeSectionFailure hands it on or
// the destructor deletes it.
void ZQTextReport::SectionFailed(ERRREC* chain) { EH_Append(&section_error_, chain); }

ERRREC* ZQTextReport::TakeSectionFailure() {
  ERRREC* chain = section_error_;
  section_error_ = nullptr;
  return chain;
}

// Empties the file for the next section. The flush comes first, so that no buffered text lands in
// the file after it is cut. The rewind makes writing start at 0 instead of leaving a hole, and
// clears the stream's error mark, so that EndSection judges the new section alone.
bool ZQTextReport::RewriteSpool() {
  if (!spool_) return false;
  if (std::fflush(spool_) != 0 || ::ftruncate(::fileno(spool_), 0) != 0) {
    SectionFailed(
        EH_New(WAPP_ERR_SPOOL_FILE, nullptr, "%s%s", spool_dir_.c_str(), std::strerror(errno)));
    return false;
  }
  std::rewind(spool_);
  return true;
}

// Text may still sit in the buffer, so a full disk can show up only at the flush; ferror catches
// writes that failed earlier, whose errno may be gone by now.
bool ZQTextReport::EndSection() {
  if (!spool_) return false;
  if (std::fflush(spool_) != 0 || std::ferror(spool_)) {
    SectionFailed(EH_New(WAPP_ERR_SPOOL_FILE, nullptr, "%s%s", spool_dir_.c_str(),
                         std::strerror(errno ? errno : EIO)));
    return false;
  }
  return true;
}

// A blank line also gives true, with an empty text; false means there is nothing more to read.
bool ZQTextReport::ReadSpoolLine(std::string* line) {
  char buffer[kSpoolLineMax + 1];
  if (!spool_ || !std::fgets(buffer, sizeof buffer, spool_)) return false;
  std::string text = buffer;
  // The rest of a line longer than a spool line is passed over.
  if (!text.empty() && text.back() != '\n') {
    int c;
    while ((c = std::fgetc(spool_)) != EOF && c != '\n') {
    }
  }
  *line = ZQSpoolLineToTabbed(text);
  return true;
}

// The place in the report outlives the call: a section may break off at the end of one sheet and
// go on at the next. Each pass of the loop copies a line, starts a section or ends the report.
ERRREC* ZQTextReport::PrintBody() {
  if (!info_) return nullptr;
  if (!spool_) {
    EndDocument();
    return EH_New(WAPP_ERR_SPOOL_FILE, nullptr, "%s%s", spool_dir_.c_str(), spool_reason_.c_str());
  }
  const int page = info_->current_page;
  const ZQReportRect top_left = rect_;
  // Asking for page 3 first starts over and sets laying_out_; pages 1 and 2 are run through, and
  // output begins once pages_printed_ is 2. A page asked for again also starts over, since the
  // spool file is already past it.
  if (page != pages_printed_ + 1) {
    // Printing starts at a later page: the pages before it are laid out
    // again, without output, on this sheet.
    spool_open_ = false;
    section_pending_ = false;
    pages_printed_ = 0;
    sections_written_ = 0;
    EH_Delete(TakeSectionFailure());
  }
  laying_out_ = page != pages_printed_ + 1;
  if (pages_printed_ == 0) {
    PrintLabelValue(kSystemMessagesFor, heading_);
  }
  SelectFont(1, ZQ_FONT_NORMAL, false, false);
  SetColumns(kSystemMessagesColumns);
  while (!IsPageFull()) {
    if (spool_open_) {
      std::string line;
      if (ReadSpoolLine(&line)) {
        if (laying_out_)
          NewLine(1);
        else
          PrintTabbedLine(line);
      } else {
        spool_open_ = false;
        NewLine(1);
        // The next section is written now, so that the end of the report is
        // known here: a report never ends with a sheet that holds nothing.
        if (OpenNextSection()) {
          // The spool file now holds a section not yet begun; the mark keeps the next pass,
          // perhaps on the next sheet, from writing another over it.
          section_pending_ = true;
          // With the bottom at 1000 and lines of 40, a cursor at 800 leaves 5 lines and moves the
          // section to a new page, while one at 760 leaves 6 and does not.
          if ((rect_.bottom - cursor_y_) / std::max(line_height_, 1) <= kSectionRoom)
            cursor_y_ = rect_.bottom + 1;  // the next section starts on a new page
        } else if (section_error_) {
          break;
        } else {
          EndDocument();
          cursor_y_ = rect_.bottom + 1;
        }
      }
    } else if (section_pending_ || OpenNextSection()) {
      section_pending_ = false;
      spool_open_ = true;
      std::fflush(spool_);
      std::rewind(spool_);
      std::string line;
      bool found = false;
      // Lines before the first one that starts with a letter or digit are dropped, and that one
      // becomes the bold heading. If there is none, the file has been read to its end and the next
      // pass closes the section.
      while (ReadSpoolLine(&line)) {
        if (!line.empty() && std::isalnum(static_cast<unsigned char>(line.front()))) {
          found = true;
          break;
        }
      }
      if (found) {
        SelectFont(1, ZQ_FONT_BOLD, false, false);
        if (laying_out_)
          NewLine(1);
        else
          PrintTabbedLine(line);
        SelectFont(1, ZQ_FONT_NORMAL, false, false);
      }
    } else if (section_error_) {
      break;
    } else {
      EndDocument();
      cursor_y_ = rect_.bottom + 1;
    }
    if (laying_out_ && IsPageFull()) {
      // The page laid out is done; the next one starts on the same sheet.
      rect_ = top_left;
      cursor_x_ = rect_.left;
      cursor_y_ = rect_.top;
      ++pages_printed_;
      laying_out_ = page != pages_printed_ + 1;
      // The report ended within the skipped pages, so nothing is left to print on this sheet.
      if (!laying_out_ && done_) break;
    }
  }
  laying_out_ = false;
  // A call for the next page number will now go on from here without laying out anything again.
  pages_printed_ = page;
  // A section that could not be written ends the print here, as a failure:
  // what was printed is not the whole report.
  return TakeSectionFailure();
}

// ---- ZQSystemMessagesReport ----

ZQSystemMessagesReport::ZQSystemMessagesReport(const std::string& font_name,
                                               std::uint32_t title_prefix_id, ERRREC* record)
    : ZQTextReport(font_name, title_prefix_id),
      first_(qv::chain_first_from(record)),
      current_(record),
      count_(qv::chain_count_from(first_)) {}

// Sections run from the end of the chain to its start: with 3 records, section 1 is the third
// record and section 3 the first. False means either the end or a failed write, and PrintBody
// tells them apart by section_error_.
bool ZQSystemMessagesReport::OpenNextSection() {
  const int k = sections_written_ + 1;
  const int index = count_ - k;
  if (index < 0 || !spool_) return false;
  ERRREC* r = first_;
  for (int i = 0; i < index && r; ++i) r = r->next;
  if (!r || !RewriteSpool()) return false;
  current_ = r;
  EH_WriteReport(r, spool_, 3, count_, k);
  if (!EndSection()) return false;
  // Counted only after a whole section has been written, so a failed one does not pass as done.
  sections_written_ = k;
  return true;
}
