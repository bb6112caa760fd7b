/*
 * Counts and prints the pages of a text file through one shared page reader, so the count and the
 * printout break at the same lines. Both passes rewind the file and measure the body font first,
 * since the page length comes from that font.
 */
#include "console/text_file_report.h"

#include <functional>

#include "console/viewer_lines.h"

namespace {
constexpr std::uint32_t kReportName = 14500;
constexpr std::uint32_t kColumns = 14501;
}  // namespace

ZQTextFileReport::ZQTextFileReport(const std::string& font_name, const std::string& caption,
                                   const std::string& path)
    : ZQReport(kReportName, font_name), path_(path), file_(std::fopen(path.c_str(), "re")) {
  report_name_ = report_name_.empty() ? caption : report_name_ + " - " + caption;
}

ZQTextFileReport::~ZQTextFileReport() {
  if (file_) std::fclose(file_);
}

void ZQTextFileReport::MeasureLines() {
  SelectFont(1, ZQ_FONT_NORMAL, false, false);
  text_lines_ = LinesPerPage() - 12;
  // Without this floor a page would read nothing, and GetPageCount would loop forever on a file
  // that isn't empty.
  if (text_lines_ < 1) text_lines_ = 1;
}

bool ZQTextFileReport::ReadPage(const std::function<void(const std::string&)>& line) {
  std::string piece;
  for (int n = 0; n < text_lines_;) {
    if (!qv::console::ReadTextPiece(file_, &piece)) return false;
    if (piece.back() == '\n') piece.pop_back();
    if (!piece.empty() && piece.back() == '\r') piece.pop_back();
    // A form feed ends the page; its line is not printed.
    if (piece.find('\f') != std::string::npos) return true;
    if (line) line(piece);
    ++n;
  }
  // Full: the page ends here unless nothing follows.
  int c = std::getc(file_);
  if (c == EOF) return false;
  std::ungetc(c, file_);
  return true;
}

int ZQTextFileReport::GetPageCount() {
  if (!file_ || !device_) return 1;
  MeasureLines();
  std::rewind(file_);
  int ends = 0;
  line_count_ = 0;
  while (ReadPage([this](const std::string&) { ++line_count_; })) ++ends;
  // With 48 text lines to a page and no form feeds, 100 lines end two pages early and give 3,
  // while exactly 96 lines give 2, as the second page meets the end of the file.
  return 1 + ends;
}

ERRREC* ZQTextFileReport::PrintBody() {
  if (!file_ || !device_) return nullptr;
  MeasureLines();
  SetColumns(kColumns);
  NewLine(1);
  std::rewind(file_);
  for (int p = 1; p < GetCurrentPage(); ++p)
    if (!ReadPage(nullptr)) return nullptr;
  ReadPage([this](const std::string& text) { PrintTabbedLine(text); });
  return nullptr;
}
