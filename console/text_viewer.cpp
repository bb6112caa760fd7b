/*
 * Shows a text file in a scrollable window and prints it. The document reads the whole file into
 * memory when opened, and the view asks it for lines by index. Keys, bar clicks and thumb drags
 * change one shared scroll state and at most ask for a repaint. OnDraw then works in a fixed
 * order: line count, layout, text, bars. Scrolling therefore uses the page size that the last
 * drawing worked out.
 */
#include "console/text_viewer.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <optional>

#include "guifw/print_job.h"
#include "platform/gui/device_context.h"
#include "platform/gui/dialog_font.h"
#include "services/error_manager.h"

namespace {

using qv::console::ScrollRequest;
using qv::console::ViewerKey;

// A scroll bar's action as the viewer's request.
std::optional<ScrollRequest> RequestOf(int action) {
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
      return ScrollRequest::kLineDown;
    case QAbstractSlider::SliderSingleStepSub:
      return ScrollRequest::kLineUp;
    case QAbstractSlider::SliderPageStepAdd:
      return ScrollRequest::kPageDown;
    case QAbstractSlider::SliderPageStepSub:
      return ScrollRequest::kPageUp;
    case QAbstractSlider::SliderToMinimum:
      return ScrollRequest::kTop;
    case QAbstractSlider::SliderToMaximum:
      return ScrollRequest::kBottom;
    // Qt also reports a thumb drag as an action. It gets no request here, because the sliderMoved
    // connections handle it together with its position.
    default:
      return std::nullopt;
  }
}

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

}  // namespace

// ---- the document ----

bool ZQViewerDoc::OnOpenDocument(const std::string& path) {
  path_ = path;
  SetTitle(path);
  using qv::console::ViewerOpen;
  std::vector<std::string> lines;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Let windows shown just before (the wait box) paint first.
  QCoreApplication::processEvents();
  ViewerOpen r = qv::console::ReadViewerLines(path, &lines);
  // The cursor goes back before the result is looked at, so a message box below doesn't appear
  // under the wait cursor.
  QApplication::restoreOverrideCursor();
  switch (r) {
    case ViewerOpen::kOk:
      break;
    case ViewerOpen::kCannotRead:
      return false;
    case ViewerOpen::kNotAFile:
      qv::gui::MessageBox(nullptr, path + "\nis not a file: only files can be viewed.", "", 0x30);
      return false;
    // The shift by 20 turns bytes into megabytes: a limit of 8388608 bytes would read as 8 MB.
    case ViewerOpen::kTooLarge:
      qv::gui::MessageBox(nullptr,
                          path + "\nis too large to view (more than " +
                              std::to_string(qv::console::kViewerMaxFileBytes >> 20) + " MB).",
                          "", 0x30);
      return false;
  }
  // The old lines are replaced only after a successful read. Escaping happens once here, so
  // drawing and measuring see the same text.
  lines_.clear();
  lines_.reserve(lines.size());
  for (const std::string& l : lines) lines_.push_back(qv::console::VisibleText(l));
  return true;
}

// An index out of range leaves the caller's text untouched. OnDraw relies on the false result to
// stop at the end of the document.
bool ZQViewerDoc::GetLine(int index, std::string* text) const {
  if (index < 0 || index >= GetLineCount()) return false;
  *text = lines_[static_cast<std::size_t>(index)];
  return true;
}

// ---- the view ----

ZQViewerView::ZQViewerView(QWidget* parent)
    : View(parent),
      vbar_(new QScrollBar(Qt::Vertical, this)),
      hbar_(new QScrollBar(Qt::Horizontal, this)) {
  // Lets the view take the focus by click as well as by Tab; without the focus the scrolling keys
  // would not reach it.
  setFocusPolicy(Qt::StrongFocus);
  // OnDraw paints the text rows and the area below them white itself, so no background has to be
  // filled first.
  setAutoFillBackground(false);
  vbar_->hide();
  hbar_->hide();
  // A thumb moved or a bar clicked: the same requests as the keys.
  connect(vbar_, &QScrollBar::actionTriggered, this, [this](int action) {
    if (auto r = RequestOf(action)) Vertical(*r);
  });
  connect(vbar_, &QScrollBar::sliderMoved, this,
          [this](int v) { Vertical(ScrollRequest::kThumbPosition, v); });
  connect(hbar_, &QScrollBar::actionTriggered, this, [this](int action) {
    if (auto r = RequestOf(action)) Horizontal(*r);
  });
  connect(hbar_, &QScrollBar::sliderMoved, this,
          [this](int v) { Horizontal(ScrollRequest::kThumbPosition, v); });
  OnCommand(kCmdViewerFont, [this] { ChooseFont(); });
  OnCommand(kCmdFilePrint, [this] { Print(); });
}

// Null when the document is missing or of another type, so callers test it before use.
ZQViewerDoc* ZQViewerView::doc() const { return dynamic_cast<ZQViewerDoc*>(document()); }

void ZQViewerView::OnInitialUpdate() {
  View::OnInitialUpdate();
  SetFont(qv::gui::DialogFont(10));
}

void ZQViewerView::SetFont(const QFont& font) {
  font_ = font;
  QFontMetrics m(font_);
  scroll_.SetCharWidth(m.averageCharWidth());
  // A font of height 15 with leading 1 gives rows of 16 pixels. The floor of 1 below matters
  // because OnDraw divides by this value.
  line_height_ = m.height() + m.leading();
  if (line_height_ <= 0) line_height_ = 1;
  // The horizontal position counts pixels of text in the old font and means nothing in the new
  // one. The top line is a line number and can stay.
  scroll_.ResetHorizontal();
  update();
}

void ZQViewerView::ChooseFont() {
  bool ok = false;
  QFont chosen = QFontDialog::getFont(&ok, font_, this);
  if (ok) SetFont(chosen);
}

// Works from the path, not from the lines held for display, so the printout reads the file again
// as it stands at printing time.
void ZQViewerView::Print() {
  ZQViewerDoc* d = doc();
  if (d == nullptr) return;
  // The report lives from the start of a print job until the next one.
  report_ = std::make_unique<ZQTextFileReport>("Arial", d->title(), d->path());
  ZQPrintJob job(report_.get(), this);
  // A print that fails is said, never dropped.
  if (ERRREC* err = job.Run()) EHMGR_ReportAndFree(EHMGR_Get(), err);
}

// Repaints only when the position really moved; a request at the end of the text changes nothing
// on screen.
void ZQViewerView::Vertical(ScrollRequest request, int thumb) {
  if (scroll_.Vertical(request, thumb)) update();
}

void ZQViewerView::Horizontal(ScrollRequest request, int thumb) {
  if (scroll_.Horizontal(request, thumb)) update();
}

void ZQViewerView::keyPressEvent(QKeyEvent* event) {
  ViewerKey key;
  switch (event->key()) {
    case Qt::Key_PageUp:
      key = ViewerKey::kPageUp;
      break;
    case Qt::Key_PageDown:
      key = ViewerKey::kPageDown;
      break;
    case Qt::Key_Home:
      key = ViewerKey::kHome;
      break;
    case Qt::Key_End:
      key = ViewerKey::kEnd;
      break;
    case Qt::Key_Up:
      key = ViewerKey::kUp;
      break;
    case Qt::Key_Down:
      key = ViewerKey::kDown;
      break;
    case Qt::Key_Left:
      key = ViewerKey::kLeft;
      break;
    case Qt::Key_Right:
      key = ViewerKey::kRight;
      break;
    default:
      // Keys the viewer has no use for go on to the base class and are not swallowed here.
      View::keyPressEvent(event);
      return;
  }
  if (scroll_.Key(key)) update();
}

// A repaint is enough, because OnDraw takes the layout and the bars from the current size.
void ZQViewerView::resizeEvent(QResizeEvent*) { update(); }

void ZQViewerView::PlaceBars() {
  syncing_ = true;
  int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  bool v = scroll_.vertical_bar(), h = scroll_.horizontal_bar();
  vbar_->setVisible(v);
  hbar_->setVisible(h);
  if (v) {
    // Where both bars show, each stops short of the shared corner. In a 400 by 300 view with bars
    // 16 wide, the vertical one is 284 high and the horizontal one 384 wide.
    vbar_->setGeometry(width() - bar, 0, bar, height() - (h ? bar : 0));
    vbar_->setRange(0, scroll_.vertical_range());
    vbar_->setPageStep(scroll_.lines_per_page());
    vbar_->setValue(scroll_.top_line());
  }
  if (h) {
    hbar_->setGeometry(0, height() - bar, width() - (v ? bar : 0), bar);
    hbar_->setRange(0, scroll_.range());
    hbar_->setValue(scroll_.offset());
  }
  syncing_ = false;
}

void ZQViewerView::OnDraw(qv::gui::DeviceContext& dc) {
  QPainter& p = dc.painter();
  p.setFont(font_);
  QFontMetrics m(font_);
  ZQViewerDoc* d = doc();
  int count = d ? d->GetLineCount() : 0;
  scroll_.SetLineCount(count);
  int client_w = width(), client_h = height();
  // The layout from the lines in view (the measure goes one line past the page).
  int lines_per_page = client_h / line_height_ + 1;
  std::vector<int> widths;
  std::string text;
  // Uses the same page formula as the layout: a height of 300 with rows of 16 gives 19 lines,
  // counting the partly visible one, and 20 are measured.
  for (int i = 0; i < lines_per_page + 1 && d && d->GetLine(scroll_.top_line() + i, &text); ++i)
    widths.push_back(m.horizontalAdvance(Q(text)));
  // Must run before the offset is read below, since the layout sets the offset back to 0 when the
  // measured lines fit.
  scroll_.Layout(client_w, client_h, line_height_, widths);

  int row = 0;
  int x = -scroll_.offset();
  for (; row < scroll_.lines_per_page() && d && d->GetLine(scroll_.top_line() + row, &text);
       ++row) {
    // The row starts left of the view and is widened by the same amount: offset 30 in a width of
    // 400 gives 430 pixels from -30, ending at the right edge.
    QRect r(x, row * line_height_, client_w + scroll_.offset(), line_height_);
    p.fillRect(r, Qt::white);
    p.setPen(Qt::black);
    p.drawText(x + 2, row * line_height_ + m.ascent(), Q(text));
  }
  // Covers what lies below the last line drawn, which is the whole view for an empty document.
  if (row < scroll_.lines_per_page() + 1)
    p.fillRect(QRect(0, row * line_height_, client_w, client_h - row * line_height_), Qt::white);
  PlaceBars();
}

namespace qv::console {

std::unique_ptr<gui::DocTemplate> MakeViewerTemplate() {
  return std::make_unique<gui::DocTemplate>(
      kViewerTemplate, [] { return std::make_unique<ZQViewerDoc>(); },
      [] { return new ZQViewerView; });
}

gui::ChildFrame* OpenTextViewer(gui::MainFrame& frame, gui::DocTemplate& tmpl,
                                const std::string& path) {
  return tmpl.OpenDocumentFile(frame, path);
}

}  // namespace qv::console
