/*
 * Run asks for the printer and page range and then takes one of two routes: a PDF is built in
 * memory and written to its file at the end, while other jobs go straight to the printer. Both
 * routes wrap their painter in a ZQPainterReportDevice and share PrintPages, which lets the report
 * draw page by page. The device turns the report's drawing calls into painter calls in device
 * units. Errors travel back as records owned by the caller, and a null result means success or
 * that nothing was to be done.
 */
#include "guifw/print_job.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QFontMetrics>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinterInfo>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/error_record.h"
#include "guifw/bitmap_image.h"
#include "guifw/report_print.h"
#include "platform/gui/dialog_font.h"
#include "platform/gui/frame_window.h"
#include "platform/gui/resource_module.h"
#include "platform/os/fd_io.h"

namespace {

// Dots per inch of the PDF, so a length of 600 units on its pages is two inches.
constexpr int kPdfResolution = 300;

ZQPrintJob::Dialog& DialogHook() {
  // One hook shared by all jobs, made on first use; while it is empty, Run shows the system
  // dialog.
  static ZQPrintJob::Dialog dialog;
  return dialog;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

bool SystemPrintDialog(QPrinter& printer, ZQPrintInfo& info, QWidget* parent) {
  QPrintDialog dialog(&printer, parent);
  dialog.setMinMax(info.min_page, info.max_page);
  dialog.setFromTo(info.from_page, info.to_page);
  if (dialog.exec() != QDialog::Accepted) return false;
  // The page fields are taken over only if the user chose a range; otherwise the range that Run
  // put into info stands.
  if (dialog.printRange() == QAbstractPrintDialog::PageRange) {
    info.from_page = dialog.fromPage();
    info.to_page = dialog.toPage();
  }
  return true;
}

ERRREC* Failed(const std::string& report, const std::string& reason) {
  // The texts are passed as arguments, so a percent sign in a file or printer name is not taken
  // for a format.
  return EH_New(WAPP_ERR_PRINT_FAILED, nullptr, "%s%s", report.c_str(), reason.c_str());
}

// Writes the whole PDF to its file.
ERRREC* WriteFile(const std::string& report, const std::string& path, const QByteArray& data) {
  // The error number comes in as a parameter because a later call such as close can change errno.
  auto fail = [&](int err) {
    return Failed(report,
                  "the file <" + path + "> could not be written (" + std::strerror(err) + ")");
  };
  if (path.empty()) return Failed(report, "no file was chosen for the PDF");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno);
  if (const int err =
          qv::os::write_all(fd, data.constData(), static_cast<std::size_t>(data.size()))) {
    ::close(fd);
    return fail(err);
  }
  // A device (a pipe, a terminal) cannot be synchronised; a file can.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (::close(fd) != 0) return fail(errno);
  return nullptr;
}

std::string DefaultPdfPath(const std::string& report) {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
  // An empty report name gives "report.pdf" in the documents folder, or in the home folder if
  // there is none.
  return (dir + "/" + Q(report.empty() ? std::string("report") : report) + ".pdf").toStdString();
}

}  // namespace

// ---- ZQPainterReportDevice ----

ZQPainterReportDevice::ZQPainterReportDevice(QPainter& painter, int width, int height,
                                             bool landscape)
    : p_(painter), width_(width), height_(height), landscape_(landscape) {}

// Sets the font on the painter, where TextWidth and TextOut pick it up, so it must be called
// before them. The metrics are taken for the painter's device, as they depend on its resolution.
ZQReportMetrics ZQPainterReportDevice::SelectFont(const ZQReportFont& f) {
  QFont font(Q(f.face));
  font.setPixelSize(std::max(1, f.height));
  font.setWeight(static_cast<QFont::Weight>(std::clamp(f.weight, 100, 900)));
  font.setItalic(f.italic);
  font.setUnderline(f.underline);
  p_.setFont(font);
  const QFontMetrics m(font, p_.device());
  return {m.averageCharWidth(), m.height(), m.leading()};
}

int ZQPainterReportDevice::TextWidth(const std::string& text) {
  return QFontMetrics(p_.font(), p_.device()).horizontalAdvance(Q(text));
}

void ZQPainterReportDevice::TextOut(int x, int y, const std::string& text, int align) {
  const QFontMetrics m(p_.font(), p_.device());
  const int w = m.horizontalAdvance(Q(text));
  // x is the right edge, the centre or the left edge of the text: with x = 500 and a width of 100
  // the text starts at 400, 450 or 500.
  const int left = align == ZQ_ALIGN_RIGHT ? x - w : align == ZQ_ALIGN_CENTRE ? x - w / 2 : x;
  p_.setPen(Qt::black);
  // The report gives the top of the line but drawText wants the baseline, hence the added ascent.
  p_.drawText(left, y + m.ascent(), Q(text));
}

void ZQPainterReportDevice::FillRect(const ZQReportRect& r) {
  // The right and bottom edges are exclusive, whereas QRect's corner points are inclusive: left 10
  // and right 20 fill columns 10 to 19.
  p_.fillRect(QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1)), Qt::black);
}

void ZQPainterReportDevice::FrameRect(const ZQReportRect& r) {
  const QRect q(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
  // Four fills one unit thick draw the frame wholly inside the area that FillRect would cover,
  // whatever pen is set.
  p_.fillRect(QRect(q.left(), q.top(), q.width(), 1), Qt::black);
  p_.fillRect(QRect(q.left(), q.bottom(), q.width(), 1), Qt::black);
  p_.fillRect(QRect(q.left(), q.top(), 1, q.height()), Qt::black);
  p_.fillRect(QRect(q.right(), q.top(), 1, q.height()), Qt::black);
}

bool ZQPainterReportDevice::BitmapSize(std::uint16_t id, int* width, int* height) {
  const QImage image = qv::gui::LoadImageResource(qv::gui::ResourceKind::Bitmap, id);
  // On failure the two sizes are left unset, so the caller must check the result first.
  if (image.isNull()) return false;
  *width = image.width();
  *height = image.height();
  return true;
}

void ZQPainterReportDevice::DrawBitmap(std::uint16_t id, int x, int y, int width, int height) {
  ZQBitmapImage image;
  if (!image.Load(id)) return;
  // The height goes first here. Without the clamp a size of 70000 would wrap to 4464 in 16 bits.
  image.SetDrawSize(static_cast<std::uint16_t>(std::clamp(height, 1, 0xFFFF)),
                    static_cast<std::uint16_t>(std::clamp(width, 1, 0xFFFF)));
  QPoint at(x, y);
  image.DrawAt(at, p_);
}

// ---- ZQPrintJob ----

void ZQPrintJob::SetDialog(Dialog dialog) { DialogHook() = std::move(dialog); }

ERRREC* ZQPrintJob::Run() {
  if (!report_) return nullptr;
  // Starts afresh on each run, so a range chosen for an earlier job does not carry over; the
  // preset is the full range.
  info_ = ZQPrintInfo{};
  info_.from_page = info_.min_page;
  info_.to_page = info_.max_page;
  const std::string name = report_->TitleLine();
  QPrinter printer(QPrinter::HighResolution);
  if (QPrinterInfo::availablePrinterNames().isEmpty()) {
    // No printer is set up: a PDF file is what can be printed.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(Q(DefaultPdfPath(report_->ReportName())));
  }
  const bool chosen =
      DialogHook() ? DialogHook()(printer, info_) : SystemPrintDialog(printer, info_, parent_);
  // Cancelling is not an error, so the caller gets null as after a finished job.
  if (!chosen) return nullptr;
  // A printer that the print service does not know would be turned into a
  // PDF file somewhere without a word: it is an error.
  if (const QString printer_name = printer.printerName();
      !printer_name.isEmpty() && QPrinterInfo::printerInfo(printer_name).isNull())
    return Failed(name, "the printer <" + printer_name.toStdString() + "> is not set up");
  if (parent_) parent_->update();
  // Read only after the dialog, where the user can still change the orientation.
  const bool landscape = printer.pageLayout().orientation() == QPageLayout::Landscape;
  if (printer.outputFormat() == QPrinter::PdfFormat) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(kPdfResolution);
    writer.setPageLayout(printer.pageLayout());
    writer.setTitle(Q(name));
    QPainter painter;
    if (!painter.begin(&writer))
      return Failed(name, qv::gui::LoadStringResource(ZQ_PRINT_START_FAILED)
                              .value_or("the print job could not be started"));
    ZQPainterReportDevice device(painter, writer.width(), writer.height(), landscape);
    ERRREC* err = PrintPages(painter, device, [&writer] { return writer.newPage(); });
    // Ending the painter completes the PDF, so it must happen before the buffer is read.
    painter.end();
    buffer.close();
    // The file is touched only after all pages have succeeded; a report that fails leaves an
    // existing file as it was.
    if (!err) err = WriteFile(name, printer.outputFileName().toStdString(), buffer.data());
    return err;
  }
  printer.setDocName(QString());
  QPainter painter;
  if (!painter.begin(&printer))
    return Failed(name, qv::gui::LoadStringResource(ZQ_PRINT_START_FAILED)
                            .value_or("the print job could not be started"));
  ZQPainterReportDevice device(painter, printer.width(), printer.height(), landscape);
  ERRREC* err = PrintPages(painter, device, [&printer] { return printer.newPage(); });
  // end() stands first in the condition so that it also runs after an error; the earlier error is
  // then kept.
  if (!painter.end() && !err) err = Failed(name, "the printer did not take the job");
  if (!err && printer.printerState() == QPrinter::Error)
    err = Failed(name, "the printer <" + printer.printerName().toStdString() + "> failed the job");
  return err;
}

ERRREC* ZQPrintJob::PrintPages(QPainter&, ZQReportDevice& device,
                               const std::function<bool()>& new_page) {
  info_.continue_printing = true;
  // Runs before the range is read below, so page limits that the report sets in info_ here take
  // effect.
  report_->BeginPrinting(&device, &info_);
  QWidget* main = nullptr;
  if (qv::gui::Application* app = qv::gui::Application::Current()) main = app->main_frame();
  // The main window takes no input while pages are drawn. The loop leaves by break, not return, so
  // that the window and the cursor are restored after an error too.
  if (main) main->setEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const int from = std::clamp(info_.from_page, info_.min_page, info_.max_page);
  const int to = std::clamp(info_.to_page, info_.min_page, info_.max_page);
  // Pages can run backwards: from 5 to 2 gives step -1 and end 1, so 5, 4, 3 and 2 are printed.
  const int step = to < from ? -1 : 1;
  // With a last page of 0xFFFF the loop stops before that page instead of after it; the report can
  // stop sooner by clearing continue_printing.
  const int end = to == 0xFFFF ? 0xFFFF : to + step;
  ERRREC* err = nullptr;
  bool first = true;
  for (int page = from; page != end && info_.continue_printing; page += step) {
    // Starting the painter has already opened the first page, so a new one is asked for only from
    // the second on.
    if (!first && !new_page()) {
      err = Failed(report_->TitleLine(), "page " + std::to_string(page) + " could not be started");
      break;
    }
    first = false;
    info_.current_page = page;
    // Set again for each page, so changes the report made to the rectangle on the page before are
    // not carried on.
    info_.draw = {0, 0, device.PageWidth(), device.PageHeight()};
    if ((err = report_->PrintPage(&device, &info_))) break;
  }
  QApplication::restoreOverrideCursor();
  if (main) main->setEnabled(true);
  return err;
}
