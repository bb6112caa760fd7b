#include "console/queue_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QListView>
#include <QMdiSubWindow>
#include <QPainter>

#include <ctime>

#include "console/console_app.h"
#include "console/list_window_support.h"
#include "console/list_windows.h"
#include "database/job_records.h"
#include "foundation/error_record.h"
#include "guifw/bitmap_list_box.h"
#include "guifw/scheduling_dialog.h"
#include "guifw/tabbed_static.h"
#include "guifw/trace_log.h"
#include "jobnet/installation_manager.h"
#include "jobnet/installation_session.h"
#include "jobnet/job_queue.h"
#include "platform/gui/resource_module.h"

namespace {

constexpr std::uint16_t kTitle = 23501, kHeading = 23576;
constexpr std::uint16_t kHeader = 23978, kList = 23964, kHalt = 23967, kClose = 23965,
                        kView = 23735, kSubmit = 23733, kHold = 23732, kDelete = 23731;
constexpr std::int16_t kStopValues[] = {120, 236, 308, 370};
const std::vector<int> kStops(std::begin(kStopValues), std::end(kStopValues));

ZQConsoleApp* app() { return ZQConsoleApp::Current(); }

// Draws each line as the system's bitmap list box draws its own.
class LineDraw : public QStyledItemDelegate {
 public:
  LineDraw(ZQBitmapListBox* painter, QObject* parent)
      : QStyledItemDelegate(parent), painter_(painter) {}
  void paint(QPainter* p, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    painter_->DrawItem(*p, option.rect, index.data().toString().toStdString(),
                       (option.state & QStyle::State_Selected) != 0,
                       (option.state & QStyle::State_HasFocus) != 0);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return {option.rect.width(), painter_->MeasureItem()};
  }

 private:
  ZQBitmapListBox* painter_;
};

}  // namespace

// --- ZQQueueListModel ------------------------------------------------------------

int ZQQueueListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

QVariant ZQQueueListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_ || role != Qt::DisplayRole) return {};
  return QString::fromStdString(listing_->FormatEntry(static_cast<std::size_t>(index.row())));
}

void ZQQueueListModel::Refilled() {
  const int now = static_cast<int>(listing_->Count());
  if (now < rows_) {
    beginRemoveRows(QModelIndex(), now, rows_ - 1);
    rows_ = now;
    endRemoveRows();
  } else if (now > rows_) {
    beginInsertRows(QModelIndex(), rows_, now - 1);
    rows_ = now;
    endInsertRows();
  }
  if (rows_ > 0) emit dataChanged(index(0), index(rows_ - 1));
}

// --- ZQConsQueueDocument ------------------------------------------------------------

ZQConsQueueDocument::ZQConsQueueDocument() { qv::console::RegisterWindow(this); }

ZQConsQueueDocument::~ZQConsQueueDocument() { qv::console::UnregisterWindow(this); }

ERRREC* ZQConsQueueDocument::OpenQueue(std::uint16_t installation) {
  ZQConsoleApp* a = app();
  if (a) a->BeginWaitCursor();
  qv::console::SetInstallationTitle(this, kTitle, installation);
  ERRREC* chain = OpenInstallation(a ? a->GetDatabasePool() : nullptr, installation);
  if (!chain) chain = listing_.Open(GetSession());
  if (!chain) {
    for (qv::gui::View* v : views())
      if (auto* view = dynamic_cast<ZQConsQueueView*>(v)) {
        view->OnInitialUpdate();
        view->UpdateHaltCheck();
      }
    RefillViews();
    listing_.ConnectJobServer();
  }
  EH_Delete(GetSession()->ReleaseCurrent());
  if (a) a->EndWaitCursor();
  XJtrace_Write("job queue: installation " + std::to_string(installation) +
                (chain                  ? " failed"
                 : listing_.Connected() ? " open, connected"
                                        : " open"));
  if (chain) {
    if (qv::gui::ChildFrame* frame = Frame()) frame->close();
  }
  return chain;
}

void ZQConsQueueDocument::RefillViews() {
  shown_ = listing_.Generation();
  for (qv::gui::View* v : views())
    if (auto* view = dynamic_cast<ZQConsQueueView*>(v)) view->FillList();
  // The trace log keeps what the list shows each time it changes.
  std::string lines;
  for (const std::string& line : listing_.Lines()) lines += " [" + line.substr(1) + "]";
  for (char& c : lines)
    if (c == '\t') c = '|';
  if (lines != traced_) XJtrace_Write("job queue: lines" + lines);
  traced_ = lines;
}

void ZQConsQueueDocument::Refresh() {
  listing_.Refresh();
  RefillViews();
}

bool ZQConsQueueDocument::IdleStep() {
  ERRREC* report = nullptr;
  listing_.IdleStep(static_cast<std::uint32_t>(std::time(nullptr)), &report);
  if (listing_.Generation() != shown_) RefillViews();
  if (report) {
    qv::console::ReportError(report);
  }
  return false;
}

bool ZQConsQueueDocument::CanCloseFrame() { return listing_.CloseChannel(); }

int ZQConsQueueDocument::Ask(std::uint16_t text_id, unsigned flags) {
  const std::string text = qv::console::LoadText(text_id);
  const int answer = qv::console::AskOperator(text, flags);
  XJtrace_Write("job queue: " + text + " " + std::to_string(answer));
  return answer;
}

void ZQConsQueueDocument::Tell(std::uint16_t text_id) {
  const std::string text = qv::console::LoadText(text_id);
  XJtrace_Write("job queue: " + text);
  qv::console::AskOperator(text, 0x40);
}

void ZQConsQueueDocument::Report(ERRREC* chain) {
  XJtrace_Write("job queue: command failed:" + qv::console::ChainCodes(chain));
  qv::console::ReportError(chain);
}

void ZQConsQueueDocument::Trace(const std::string& line) { XJtrace_Write("job queue: " + line); }

void ZQConsQueueDocument::OpenJobStatus(const QJOB* job) {
  ZQConsoleApp* a = app();
  if (a) a->OpenJobStatus(job, GetSession(), a->GetDatabasePool());
}

void ZQConsQueueDocument::OpenMessages(std::uint32_t job) {
  ZQConsoleApp* a = app();
  if (a && a->GetInstallationManager())
    qv::console::OpenSystemMessages(a->GetInstallationManager()->CurrentInstallation(), job);
}

bool ZQConsQueueDocument::EditSchedule(DBJOB* record) {
  ZQConsoleApp* a = app();
  ZQSchedulingOptionsDialog dialog(record, a ? a->main_frame() : nullptr);
  return dialog.DoModal() == qv::gui::kIdOk;
}

bool ZQConsQueueDocument::ShiftDown() {
  return (QApplication::keyboardModifiers() & Qt::ShiftModifier) != 0;
}

// --- ZQConsQueueView ----------------------------------------------------------------

ZQConsQueueView::ZQConsQueueView() : qv::gui::FormView(qv::gui::ResourceName(23802)) {
  OnCommand(kView, [this] { Command("view", &ZQQueueListing::View); });
  OnCommand(kHold, [this] { Command("hold", &ZQQueueListing::Hold); });
  OnCommand(kSubmit, [this] { Command("submit", &ZQQueueListing::Submit); });
  OnCommand(kDelete, [this] { Command("delete", &ZQQueueListing::Delete); });
  OnCommand(kHalt, [this] {
    if (!Doc()) return;
    XJtrace_Write("job queue: halt queue line " + std::to_string(Selected()));
    if (ERRREC* err = Doc()->Listing().ToggleHalt()) {
      qv::console::ReportError(err);
    }
    UpdateHaltCheck();
  });
  qv::console::RouteFormButtons(this, kClose);
  // The trace log tells when the keyboard's focus comes into the window
  // and leaves it (its buttons' keys work only while it is inside).
  QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
    QWidget* frame = parentWidget() ? parentWidget() : this;
    const bool was = old && (old == frame || frame->isAncestorOf(old));
    const bool is = now && (now == frame || frame->isAncestorOf(now));
    if (was != is) XJtrace_Write(is ? "job queue: focus in" : "job queue: focus out");
  });
}

ZQConsQueueView::~ZQConsQueueView() {
  if (list_) list_->setModel(nullptr);
}

ZQConsQueueDocument* ZQConsQueueView::Doc() const {
  return dynamic_cast<ZQConsQueueDocument*>(document());
}

void ZQConsQueueView::OnInitialUpdate() {
  if (list_ || !Doc() || !Doc()->Listing().Queue()) {
    qv::gui::FormView::OnInitialUpdate();
    return;
  }
  selected_ = 0;
  painter_ = std::make_unique<ZQBitmapListBox>(23106, 32, 32, 24, 24);
  painter_->SetTabStops(4, kStopValues);
  heading_ = qv::console::MakeHeading(this, kHeader, 24, kStops, kHeading);
  list_ = new QListView(this);
  SubclassItem(kList, list_);
  painter_->setFont(list_->font());
  list_->setUniformItemSizes(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setItemDelegate(new LineDraw(painter_.get(), list_));
  model_ = std::make_unique<ZQQueueListModel>(&Doc()->Listing());
  list_->setModel(model_.get());
  QObject::connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, list_,
                   [this](const QModelIndex& current) {
                     if (current.isValid()) selected_ = current.row();
                   });
  qv::gui::FormView::OnInitialUpdate();
  qv::console::FitFrameToForm(this);
}

int ZQConsQueueView::Selected() const { return qv::console::SelectedLine(list_); }

void ZQConsQueueView::FillList() {
  if (!model_) return;
  model_->Refilled();
  const int rows = model_->rowCount();
  if (rows == 0) {
    selected_ = 0;
    return;
  }
  const int line = selected_ < rows ? selected_ : 0;
  list_->setCurrentIndex(model_->index(line));
}

void ZQConsQueueView::UpdateHaltCheck() {
  if (auto* box = ItemAs<QAbstractButton>(kHalt); box && Doc())
    box->setChecked(Doc()->Listing().HaltChecked());
}

void ZQConsQueueView::Command(const char* name, void (ZQQueueListing::*command)(int, ZQQueueUi*)) {
  ZQConsQueueDocument* doc = Doc();
  if (!doc) return;
  XJtrace_Write(std::string("job queue: ") + name + " line " + std::to_string(Selected()));
  (doc->Listing().*command)(Selected(), doc);
  doc->RefillViews();
}

void ZQConsQueueChildWnd::closeEvent(QCloseEvent* event) {
  if (auto* doc = dynamic_cast<ZQConsQueueDocument*>(document()); doc && !doc->CanCloseFrame()) {
    event->ignore();
    return;
  }
  qv::gui::ChildFrame::closeEvent(event);
}

std::unique_ptr<qv::gui::DocTemplate> ZQMakeJobQueueTemplate() {
  auto t = std::make_unique<qv::gui::DocTemplate>(
      23802, [] { return std::make_unique<ZQConsQueueDocument>(); },
      [] { return new ZQConsQueueView(); });
  t->SetFrameFactory([](qv::gui::DocTemplate* tmpl, std::unique_ptr<qv::gui::Document> doc,
                        qv::gui::View* view) -> qv::gui::ChildFrame* {
    return new ZQConsQueueChildWnd(tmpl, std::move(doc), view);
  });
  return t;
}
