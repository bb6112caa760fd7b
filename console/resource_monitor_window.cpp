/*
 * Shows the resource monitor's states as lines of a list and carries out Edit, Retry and Print on
 * them. The document owns the monitor and steps it; each state taken goes through the on_resource
 * callback to the first view, which redraws that one line. Line numbers match the indexes of the
 * monitor's entries, so lines must be added and replaced in the same order as the entries.
 * Commands go the other way, from the view's selected id through the document to the monitor or
 * the control database.
 */
#include "console/resource_monitor_window.h"

#include <QListWidget>

#include "console/console_app.h"
#include "console/console_reports.h"
#include "console/list_window_support.h"
#include "database/device_records.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "database/volume_records.h"
#include "guifw/bitmap_list_box.h"
#include "guifw/print_job.h"
#include "guifw/tabbed_static.h"
#include "guifw/trace_log.h"
#include "jobnet/installation_session.h"
#include "platform/byte_codec.h"
#include "platform/gui/resource_module.h"

namespace {

constexpr std::uint16_t kHeading = 23961, kList = 23984, kClose = 23985, kEdit = 23994,
                        kRetry = 23992, kPrint = 23993;
constexpr std::uint16_t kNoLine = 0xFFFF;

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

ZQConsHSMDocument::~ZQConsHSMDocument() { XJtrace_Write("resource monitor: closed"); }

// If the window cannot be opened, its frame is closed and no monitor is made, which is why other
// methods test monitor_ first. A failure in Start is returned with the window left open.
ERRREC* ZQConsHSMDocument::OpenMonitor(std::uint16_t n) {
  if (ERRREC* chain = OpenWindow(n, 23582)) {
    if (qv::gui::ChildFrame* frame = Frame()) frame->close();
    return chain;
  }
  return Start(GetSession());
}

ERRREC* ZQConsHSMDocument::Start(ZQSessionAccess* session) {
  session_ = session;
  monitor_ =
      std::make_unique<qv::console::ResourceMonitor>(session, qv::console::TellOperator, Report);
  // The callback is set before connecting, so no state can be taken without it. It may hold this
  // because the monitor belongs to the document. The view is looked up for each state; with no
  // view, the state is still kept in the monitor's entries.
  monitor_->on_resource = [this](int index, const qv::console::ResourceEntry& e) {
    if (!views().empty())
      if (auto* view = dynamic_cast<ZQConsHSMView*>(views().front())) view->ShowResource(index, e);
  };
  return monitor_->ConnectMonitor();
}

void ZQConsHSMDocument::IdleStep() {
  if (monitor_) monitor_->IdleStep();
}

void ZQConsHSMDocument::SendRetry(std::uint16_t id) {
  if (monitor_) monitor_->SendRetry(id);
}

// Both lookups must succeed: the record for the current media library, then the volume record with
// the resource's id. The second search runs only if the first found its record, and any failure
// counts as not found, without a report.
void ZQConsHSMDocument::EditResource(std::uint16_t id) {
  if (!session_) return;
  if (ERRREC* err = session_->MakeCurrent(0, 0)) {
    EH_Delete(err);
    return;
  }
  auto* db = static_cast<CDB*>(session_->GetControlDatabase());
  bool found = false;
  // The record objects live only inside this block, so they are gone before the session that
  // supplied their database is released.
  if (db) {
    qv::CdbRecordPtr hsm(DBHSM_New(db, CDB_KEY_LIBRARY));
    qv::put_record_text(hsm->current->data, 0, 17, db->currentMediaLibrary);
    qv::CdbRecordPtr volume(DBVOLUME_New(db, CDB_KEY_VOLUME_ID));
    qv::put_le16(volume->current->data + dbvolume::kId, id);
    ERRREC* err = DBREC_Search(hsm.get(), DBKEY_Find, nullptr);
    if (!err) err = DBREC_Search(volume.get(), DBKEY_Find, nullptr);
    found = err == nullptr;
    EH_Delete(err);
  }
  EH_Delete(session_->ReleaseCurrent());
  // Without both records Edit does nothing; the parameters dialog belongs
  // to the resource manager, which this build of the console does not hold.
  if (found)
    qv::console::TellOperator(
        "The migration parameters are edited in the Resource Manager (tolvane).");
}

bool ZQConsHSMDocument::CanCloseFrame() { return !monitor_ || monitor_->Close(); }

ZQConsHSMView::ZQConsHSMView() : ZQPlannerForm(kResourceMonitorTemplate) {
  OnCommand(kClose, [this] { PostClose(); });
  OnCommand(kEdit, [this] { OnEdit(); });
  OnCommand(kRetry, [this] { OnRetry(); });
  OnCommand(kPrint, [this] { Print(); });
}

ZQConsHSMView::~ZQConsHSMView() = default;

ZQConsHSMDocument* ZQConsHSMView::Doc() const {
  return dynamic_cast<ZQConsHSMDocument*>(document());
}

void ZQConsHSMView::OnInitialUpdate() {
  selected_ = 0;
  list_ = new ZQBitmapListBox(23110, 32, 32, 24, 24, this);
  const std::int16_t stops[] = {188, 220, 260, 320};
  list_->SetTabStops(4, stops);
  list_->setFont(font());
  SubclassItem(kList, list_);
  // Keeps selected_ in step with the list, including changes the list makes itself while lines are
  // removed or inserted.
  QObject::connect(list_, &QListWidget::currentRowChanged, this,
                   [this](int row) { selected_ = row; });
  // The heading is made only when the form has an item for it; the list does not depend on it.
  if (Item(kHeading)) {
    auto* heading = new ZQTabbedStatic(24, this);
    heading->setFont(font());
    const std::int16_t heading_stops[] = {180, 212, 260, 320};
    heading->SetTabStops(4, heading_stops);
    heading->setText(Q(qv::gui::LoadStringResource(23586).value_or("")));
    SubclassItem(kHeading, heading);
  }
  FitFrame();
  ZQPlannerForm::OnInitialUpdate();
}

// Replaces a line by removing it and inserting the new one at the same index; an index equal to
// the line count appends. With 5 lines, index 2 replaces the third and index 5 adds a sixth.
void ZQConsHSMView::ShowResource(int index, const qv::console::ResourceEntry& entry) {
  if (!list_) return;
  const std::string line = qv::console::ResourceLine(entry, ZQPlannerDocument::Report);
  // Taken before the list changes, because removing or inserting a line can move the current row
  // and so overwrite selected_ through the signal. For the first line, keep is 0 and the count
  // becomes 1, so that line is selected.
  const int keep = selected_;
  if (index < list_->count()) delete list_->takeItem(index);
  auto* item = new QListWidgetItem(Q(line));
  item->setData(Qt::UserRole, static_cast<int>(qv::console::ResourceId(entry)));
  list_->insertItem(index, item);
  XJtrace_Write("resource monitor: line " + std::to_string(index) + ": " + line);
  if (keep >= 0 && keep < list_->count()) list_->setCurrentRow(keep);
  selected_ = keep;
}

// The id comes from the data stored with the line, not from its text or position.
std::uint16_t ZQConsHSMView::SelectedId() const {
  const QListWidgetItem* item = list_ ? list_->item(list_->currentRow()) : nullptr;
  return item ? static_cast<std::uint16_t>(item->data(Qt::UserRole).toInt()) : kNoLine;
}

void ZQConsHSMView::OnEdit() {
  if (ZQConsHSMDocument* doc = Doc()) doc->EditResource(SelectedId());
}

void ZQConsHSMView::OnRetry() {
  const std::uint16_t id = SelectedId();
  XJtrace_Write("resource monitor: retry " + std::to_string(id));
  if (ZQConsHSMDocument* doc = Doc()) doc->SendRetry(id);
}

void ZQConsHSMView::Print() {
  ZQConsHSMDocument* doc = Doc();
  if (!doc || !doc->Monitor()) return;
  ZQConsoleApp* a = ZQConsoleApp::Current();
  // The report is given the address of the monitor's entries, so the monitor must outlive its use
  // of them. The view keeps the report until the next print replaces it.
  report_ = std::make_unique<ZQResourceMonitorReport>(
      a && a->GetProfile() ? a->GetProfile()->GetPrintFont() : std::string(),
      qv::console::ReportInstallation(doc->GetSession()), &doc->Monitor()->Resources());
  ZQPrintJob job(report_.get(), this);
  ZQPlannerDocument::Report(job.Run());
}

std::unique_ptr<qv::gui::DocTemplate> MakeResourceMonitorTemplate() {
  return ZQMakePlannerTemplate(
      kResourceMonitorTemplate, [] { return std::make_unique<ZQConsHSMDocument>(); },
      [] { return new ZQConsHSMView(); });
}
