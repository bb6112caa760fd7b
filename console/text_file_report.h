// The printout of a text file (the text file viewer's Print): the file's
// lines in columns every 10 characters (tabs move to the next column), a
// page ending after its last line or at a line holding a form feed, which is
// not printed. The title is the report's caption; no edition prefix.
//
// Pages: with the body font, the text lines of a page are the report's lines
// per page less 12; the file is read in pieces of at most 119 characters,
// one line each; the count is one more than the page ends. A file that
// cannot be opened prints one page with its header only.
//
// Threads: one report is used by one thread.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "guifw/report.h"

class ZQTextFileReport : public ZQReport {
 public:
  ZQTextFileReport(const std::string& font_name, const std::string& caption,
                   const std::string& path);
  ~ZQTextFileReport() override;

  int GetPageCount() override;
  [[nodiscard]] ERRREC* PrintBody() override;
  int TextLinesPerPage() const { return text_lines_; }
  bool opened() const { return file_ != nullptr; }

 private:
  // Reads the lines of one page from where the file stands; each line goes
  // to `line` (may be null) without its line end. Returns false at the end
  // of the file.
  bool ReadPage(const std::function<void(const std::string&)>& line);
  void MeasureLines();
  std::string path_;
  std::FILE* file_ = nullptr;
  int line_count_ = 0;
  int text_lines_ = 0;
};
