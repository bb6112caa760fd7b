// Printing a report: the print dialog, then the page loop over the chosen
// pages, on a printer of the system's print service (CUPS) or into a PDF
// file. Where no printer is set up, the dialog offers a PDF file in the
// user's documents directory.
//
// Logical units of a report are the printer's pixels (a PDF is laid out at
// 300 dots per inch). A PDF is made in memory and written to its file at
// the end, so that a file that cannot be written whole (no room, no such
// directory) is an error, never a short file reported as printed. A printer
// that fails the job is an error too, and so is a printer the print service
// does not know (the printing system would make a PDF file of it instead). The first page that
// fails ends the job; its error chain is the job's result.
//
// Threads: the user-interface thread only.
#pragma once

#include <QPrinter>
#include <functional>
#include <string>

#include "guifw/report.h"

class QWidget;
class QPainter;

// The class library's message when a print job cannot be started.
inline constexpr std::uint16_t ZQ_PRINT_START_FAILED = 0xF106;

// A report device over a painter on a printer or PDF writer.
class ZQPainterReportDevice : public ZQReportDevice {
 public:
  ZQPainterReportDevice(QPainter& painter, int width, int height, bool landscape);
  int PageWidth() const override { return width_; }
  int PageHeight() const override { return height_; }
  bool Landscape() const override { return landscape_; }
  ZQReportMetrics SelectFont(const ZQReportFont& font) override;
  int TextWidth(const std::string& text) override;
  void TextOut(int x, int y, const std::string& text, int align) override;
  void FillRect(const ZQReportRect& r) override;
  void FrameRect(const ZQReportRect& r) override;
  bool BitmapSize(std::uint16_t id, int* width, int* height) override;
  void DrawBitmap(std::uint16_t id, int x, int y, int width, int height) override;

 private:
  QPainter& p_;
  int width_, height_;
  bool landscape_;
};

class ZQPrintJob {
 public:
  ZQPrintJob(ZQReport* report, QWidget* parent) : report_(report), parent_(parent) {}
  // Runs the print dialog and prints. A cancelled dialog is no error.
  [[nodiscard]] ERRREC* Run();

  // The print dialog: sets up the printer (a printer, or PDF output with a
  // file name) and the pages, and answers whether to print. Tests set one
  // that answers at once; null: the system's print dialog.
  using Dialog = std::function<bool(QPrinter& printer, ZQPrintInfo& info)>;
  static void SetDialog(Dialog dialog);

 private:
  [[nodiscard]] ERRREC* PrintPages(QPainter& painter, ZQReportDevice& device,
                                   const std::function<bool()>& new_page);
  ZQReport* report_;
  QWidget* parent_;
  ZQPrintInfo info_;
};
