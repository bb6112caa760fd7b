/*
 * Lists one installation's status records batch by batch and shows the description and
 * recommendation of the selected one. The document opens the database through its own reader,
 * builds the listing on it and only then has the view create its list and load it. The model
 * stands between listing and list widget, announcing rows as batches arrive. A change of filter or
 * order goes to the listing first, followed by a full reload, because lines already read are not
 * sorted or filtered again.
 */
#include "console/message_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QListView>
#include <QMdiSubWindow>
#include <QScrollBar>

#include "console/console_app.h"
#include "console/console_reports.h"
#include "console/list_window_support.h"
#include "console/list_windows.h"
#include "console/message_dialogs.h"
#include "console/status_messages_report.h"
#include "consoledata/status_database.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "foundation/path_class.h"
#include "guifw/error_report_dialog.h"
#include "guifw/job_prompts.h"
#include "guifw/print_job.h"
#include "guifw/tabbed_static.h"
#include "guifw/trace_log.h"
#include "jobnet/installation_manager.h"
#include "jobnet/installation_session.h"
#include "platform/gui/resource_module.h"
#include "services/error_manager.h"
#include "services/error_report.h"

namespace {

constexpr std::uint16_t kTitle = 23524, kHeading = 23575;
constexpr std::uint16_t kMore = 23966, kOrder = 23716, kHeader = 23977, kList = 23705,
                        kDescription = 23739, kRecommendation = 23740, kClose = 23745,
                        kDetails = 23751, kDefine = 23744, kEnable = 23713, kDisable = 23743;
// The framework's Print and Print Preview commands.
constexpr std::uint16_t kPrint = 57607, kPrintPreview = 57608;
// Four stops for the four tabs in a message line, which has five columns. Heading and list
// delegate both take them, so that the titles stay above their columns.
const std::vector<int> kStops = {52, 116, 180, 276};

// May be null, so each caller tests the result before using it.
ZQConsoleApp* app() { return ZQConsoleApp::Current(); }

void set_enabled(qv::gui::FormView* view, std::uint16_t id, bool on) {
  if (QWidget* w = view->Item(id)) w->setEnabled(on);
}

}  // namespace

// --- ZQMessageListModel ---------------------------------------------------------

ZQMessageListModel::ZQMessageListModel(ZQMessageListing* listing, QObject* parent)
    : QAbstractListModel(parent), listing_(listing) {}

// Counts the rows announced to the view, not the listing's entries: a batch grows the entries
// before the rows are inserted. The list is flat, so a valid parent has no children.
int ZQMessageListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : shown_;
}

QVariant ZQMessageListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= shown_) return {};
  const auto& entries = listing_->Entries();
  // Both counts are tested because they change at different moments: Reload resets the listing
  // while shown_ still has its old value.
  if (static_cast<std::size_t>(index.row()) >= entries.size()) return {};
  if (role == Qt::DisplayRole)
    return QString::fromStdString(entries[static_cast<std::size_t>(index.row())].line);
  // The row number is also the entry index that ReadEntry and ReadEntryChain take.
  if (role == Qt::UserRole) return index.row();
  return {};
}

bool ZQMessageListModel::canFetchMore(const QModelIndex& parent) const {
  return !parent.isValid() && listing_->More();
}

void ZQMessageListModel::fetchMore(const QModelIndex& parent) {
  if (!parent.isValid()) ReadMore();
}

// Reads one batch for both scrolling and the More button. The step's error chain is released
// unseen; a failed step also ends the listing, so More() then turns false and no further read is
// tried. The result tells whether lines were added.
bool ZQMessageListModel::ReadMore() {
  if (!listing_->More()) return false;
  const std::size_t before = listing_->Entries().size();
  int more = 0;
  EH_Delete(listing_->ReadBatch(&more));
  const int now = static_cast<int>(listing_->Entries().size());
  // With 50 rows shown and 50 lines added, now is 100 and rows 50 to 99 are announced. Qt wants
  // the count to change between the begin and end calls, or the view's row bookkeeping goes wrong.
  if (now > shown_) {
    beginInsertRows(QModelIndex(), shown_, now - 1);
    shown_ = now;
    endInsertRows();
  }
  // Oldest first, a chain split over two batches puts lines before the
  // ones shown: they all show the entries as they are now. Newest first
  // only appends.
  if (before > 0 && !listing_->MostRecentFirst())
    emit dataChanged(index(0), index(static_cast<int>(before) - 1));
  return static_cast<std::size_t>(now) > before;
}

// The reset makes views drop their rows and selection. The first batch is read after it has ended,
// since rows must not be inserted inside a model reset.
void ZQMessageListModel::Reload() {
  beginResetModel();
  listing_->ResetRead();
  shown_ = 0;
  endResetModel();
  ReadMore();
}

// --- ZQConsErrorDocument ----------------------------------------------------------

ZQConsErrorDocument::ZQConsErrorDocument() { qv::console::RegisterWindow(this); }

ZQConsErrorDocument::~ZQConsErrorDocument() {
  qv::console::UnregisterWindow(this);
  // The listing works on the reader's database without owning it, so it goes before the reader
  // closes.
  listing_.reset();
  reader_.Close();
}

// A null chain means success at each step. The session supplies the location for the reader and is
// released straight afterwards, whether or not the reader opened; an error of that release is
// dropped.
ERRREC* ZQConsErrorDocument::OpenMessages(std::uint16_t installation, std::uint32_t job) {
  ZQConsoleApp* a = app();
  qv::console::SetInstallationTitle(this, kTitle, installation);
  ERRREC* chain = OpenInstallation(a ? a->GetDatabasePool() : nullptr, installation);
  if (!chain) {
    ZQPath location;
    GetSession()->GetLocation(location);
    chain = reader_.Open(location.GetText());
    EH_Delete(GetSession()->ReleaseCurrent());
  }
  // The error is handed to the caller to report. It is held in a local, so nothing of the document
  // is touched after the frame closes.
  if (chain) {
    if (qv::gui::ChildFrame* frame = Frame()) frame->close();
    return chain;
  }
  listing_ = std::make_unique<ZQMessageListing>(reader_.Database());
  listing_->SetJobFilter(job);
  for (qv::gui::View* v : views())
    if (auto* view = dynamic_cast<ZQConsErrorView*>(v)) {
      // The view builds its list only once a listing exists, so an earlier initial update did no
      // more than the base class work. This call does the rest, and Reload needs the model it
      // creates.
      view->OnInitialUpdate();
      view->Reload();
    }
  return nullptr;
}

// Sets the condition only; the lines shown stay as they are until the view reloads.
void ZQConsErrorDocument::SetJobFilter(std::uint32_t job) {
  if (listing_) listing_->SetJobFilter(job);
}

void ZQConsErrorDocument::Reopen() { EH_Delete(reader_.Reopen()); }

// --- ZQConsErrorView --------------------------------------------------------------

ZQConsErrorView::ZQConsErrorView() : qv::gui::FormView(qv::gui::ResourceName(23803)) {
  OnCommand(kMore, [this] { ReadMore(); });
  OnCommand(kOrder, [this] { OnOrder(); });
  OnCommand(kDetails, [this] { OnDetails(); });
  OnCommand(kDefine, [this] { OnDefine(); });
  OnCommand(kEnable, [this] { OnEnable(); });
  OnCommand(kDisable, [this] { OnDisable(); });
  // Print and Print Preview share one handler.
  OnCommand(kPrint, [this] { OnBeginPrinting(); });
  OnCommand(kPrintPreview, [this] { OnBeginPrinting(); });
  qv::console::RouteFormButtons(this, kClose);
}

void ZQConsErrorView::OnBeginPrinting() {
  ZQConsErrorDocument* doc = Doc();
  if (!doc || !doc->Listing() || !doc->Database()) return;
  // The previous report goes before a new one is built. The report is given the listing's detail
  // record, the same object that ReadEntry positions for the selected line, and its last argument
  // is true for oldest first, the reverse of MostRecentFirst().
  report_.reset();
  ZQConsoleApp* a = app();
  const qv::console::ReportInstallation inst(doc->GetSession());
  report_ = std::make_unique<ZQStatusMessagesReport>(
      a && a->GetProfile() ? a->GetProfile()->GetPrintFont() : std::string(), inst.PrefixId(),
      doc->Database(), doc->Listing()->DetailRecord(), !doc->Listing()->MostRecentFirst());
  report_->SetHeading(inst.name);
  ZQPrintJob job(report_.get(), this);
  if (ERRREC* err = job.Run()) {
    // A listing cut short is no print: only the failure is told.
    qv::console::ReportError(err);
    return;
  }
  XJtrace_Write("system messages: printed " + std::to_string(report_->SectionsWritten()) +
                " messages");
}

ZQConsErrorDocument* ZQConsErrorView::Doc() const {
  return dynamic_cast<ZQConsErrorDocument*>(document());
}

void ZQConsErrorView::OnInitialUpdate() {
  // Runs its full course once: a second call finds list_ set, and a call before the listing exists
  // leaves the controls for later.
  if (list_ || !Doc() || !Doc()->Listing()) {
    qv::gui::FormView::OnInitialUpdate();
    return;
  }
  // The heading and the list at their places in the form.
  heading_ = qv::console::MakeHeading(this, kHeader, 0, kStops, kHeading);
  list_ = new QListView(this);
  SubclassItem(kList, list_);
  list_->setUniformItemSizes(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  delegate_ = new ZQTabStopDelegate(list_, ZQ_DialogUnitsOf(this));
  delegate_->SetTabStops(kStops);
  list_->setItemDelegate(delegate_);
  // The model keeps a plain pointer to the listing, which the document owns.
  model_ = std::make_unique<ZQMessageListModel>(Doc()->Listing());
  list_->setModel(model_.get());
  // Connected after setModel, because Qt gives the view a new selection model there and a
  // connection to an earlier one would never fire.
  QObject::connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, list_,
                   [this] { ShowSelected(); });
  QObject::connect(list_, &QListView::doubleClicked, list_, [this] { OnDetails(); });
  // Matches the listing's initial order, newest first. OnOrder flips the listing without looking
  // at the button, so the two must start in agreement.
  if (auto* order = ItemAs<QAbstractButton>(kOrder)) order->setChecked(true);
  SetFilterButtons(false, false);
  qv::gui::FormView::OnInitialUpdate();
  qv::console::FitFrameToForm(this);
}

int ZQConsErrorView::Selected() const { return qv::console::SelectedLine(list_); }

void ZQConsErrorView::UpdateMore() {
  set_enabled(this, kMore, Doc() && Doc()->Listing() && Doc()->Listing()->More());
}

void ZQConsErrorView::SetFilterButtons(bool enable, bool disable) {
  set_enabled(this, kEnable, enable);
  set_enabled(this, kDisable, disable);
}

void ZQConsErrorView::ReadMore() {
  if (!model_) return;
  qv::gui::Application* a = qv::gui::Application::Current();
  if (a) a->BeginWaitCursor();
  model_->ReadMore();
  if (a) a->EndWaitCursor();
  UpdateMore();
}

void ZQConsErrorView::Reload() {
  if (!model_) return;
  // The tables are opened again before the first batch is read, so that records written since then
  // are in it.
  Doc()->Reopen();
  qv::gui::Application* a = qv::gui::Application::Current();
  if (a) a->BeginWaitCursor();
  model_->Reload();
  if (a) a->EndWaitCursor();
  UpdateMore();
  if (model_->rowCount() > 0) {
    list_->setCurrentIndex(model_->index(0));
    ShowSelected();
  } else {
    // With no line selected ShowSelected returns early, so the texts of the former selection are
    // cleared here.
    WAPP_SetMultilineText(Item(kDescription), "");
    WAPP_SetMultilineText(Item(kRecommendation), "");
    qv::gui::MessageBox(this, "No System Messages meet current filter", "", 0x40);
  }
}

void ZQConsErrorView::ShowSelected() {
  const int line = Selected();
  if (line < 0 || !Doc()) return;
  ERRREC* record = nullptr;
  ERRREC* err = Doc()->Listing()->ReadEntry(static_cast<std::size_t>(line), &record);
  if (!err && record) {
    char description[EH_DESCRIPTION_SIZE] = {};
    EH_GetDescription(record, description);
    // The recommendation is allocated for the caller and freed by the MemPtr; a null one shows as
    // empty text.
    qv::MemPtr<char> recommendation{EH_GetRecommendation(record)};
    WAPP_SetMultilineText(Item(kDescription), description);
    WAPP_SetMultilineText(Item(kRecommendation), recommendation ? recommendation.get() : "");
  }
  // Both chains belong to this method, and either may be null here.
  EH_Delete(err);
  EH_Delete(record);
}

void ZQConsErrorView::OnDetails() {
  const int line = Selected();
  if (line < 0 || !Doc()) return;
  ERRREC* chain = nullptr;
  ERRREC* err = Doc()->Listing()->ReadEntryChain(static_cast<std::size_t>(line), &chain);
  if (!err && chain) {
    ZQConsoleApp* a = app();
    ZQSystemMessageDialog dialog(a ? a->GetErrorManager() : nullptr, chain, Doc()->GetSession(),
                                 Doc()->Database(), a ? a->main_frame() : nullptr);
    // Modal, so the chain lent to the dialog stays alive until it is closed and is released
    // afterwards.
    dialog.DoModal();
  }
  EH_Delete(chain);
  qv::console::ReportError(err);
}

void ZQConsErrorView::OnDefine() {
  if (!Doc()) return;
  // The dialog edits the listing's own filter in place. OK re-reads nothing: the new conditions
  // take effect when OnEnable applies them.
  ZQMessageFilterDialog dialog(&Doc()->Listing()->Filter(), this);
  if (dialog.DoModal() == qv::gui::kIdOk) SetFilterButtons(true, false);
}

void ZQConsErrorView::OnEnable() {
  if (!Doc()) return;
  // Applied before the reload, whose first batch must already be read under the new conditions.
  Doc()->Listing()->ApplyFilter();
  Reload();
  SetFilterButtons(false, true);
}

void ZQConsErrorView::OnDisable() {
  if (!Doc()) return;
  // The filter's settings survive this, so Enable can bring the same conditions back without
  // another visit to the dialog.
  Doc()->Listing()->ClearFilter();
  Reload();
  SetFilterButtons(true, false);
}

void ZQConsErrorView::OnOrder() {
  if (!Doc()) return;
  // The direction decides where reading starts, so the lines are read again from the other end.
  Doc()->Listing()->ToggleOrder();
  Reload();
}

std::unique_ptr<qv::gui::DocTemplate> ZQMakeSystemMessagesTemplate() {
  return std::make_unique<qv::gui::DocTemplate>(
      23803, [] { return std::make_unique<ZQConsErrorDocument>(); },
      [] { return new ZQConsErrorView(); });
}
