/*
 * Carries three planning windows from opening to closing. A document's Open titles the window,
 * opens the installation and hands its session to Start, which builds the plan and asks the first
 * view to fill itself from it. The views keep no plan of their own: they go to their document for
 * it and turn its lines into list items. Planning runs on the calling thread, so two forms show a
 * wait cursor, while the rotations form handles events between its steps and guards itself with
 * two flags. On closing, the frame asks its document, which can refuse while its channel will not
 * close or its view is busy.
 */
#include "console/planner_windows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "console/console_app.h"
#include "console/console_reports.h"
#include "console/control_panel.h"
#include "console/list_window_support.h"
#include "guifw/job_prompts.h"
#include "guifw/print_job.h"
#include "guifw/tabbed_static.h"
#include "guifw/trace_log.h"
#include "jobnet/installation_manager.h"
#include "jobnet/installation_session.h"
#include "jobnet/tli_channel.h"
#include "platform/gui/dialog_font.h"
#include "platform/gui/resource_module.h"

namespace {

using qv::console::VaultPlan;

constexpr std::uint16_t kWhatNextCombo = 23902, kWhatNextTime = 23900, kWhatNextPreferred = 23960,
                        kWhatNextHeading = 23981, kWhatNextList = 23901, kWhatNextClose = 23755;
constexpr std::uint16_t kRotationsHeading = 23979, kRotationsList = 23922, kRotationsClose = 23752,
                        kRotationsMore = 23923, kPrint = 57607, kPrintPreview = 57608;
constexpr std::uint16_t kVaultRetrieve = 23931, kVaultOnSite = 23928, kVaultTakeOff = 23929,
                        kVaultOffSite = 23930, kVaultClose = 23753;

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::string load_string(std::uint16_t id) { return qv::gui::LoadStringResource(id).value_or(""); }

// A fixed-size child frame that asks its document before it closes.
class ZQPlannerFrame : public qv::gui::ChildFrame {
 public:
  ZQPlannerFrame(qv::gui::DocTemplate* t, std::unique_ptr<qv::gui::Document> d, qv::gui::View* v)
      : ChildFrame(t, std::move(d), v) {
    // Naming the title bar hints one by one replaces the default set; the maximize button is left
    // out.
    setWindowFlags(Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  }

 protected:
  // PostClose, fail() and the title bar all end up here. An ignored event leaves the window open.
  // A document that is not a ZQPlannerDocument is not asked, and the frame closes as usual.
  void closeEvent(QCloseEvent* event) override {
    auto* doc = dynamic_cast<ZQPlannerDocument*>(document());
    if (doc && !doc->CanCloseFrame()) {
      event->ignore();
      return;
    }
    ChildFrame::closeEvent(event);
  }
};

// Pairs a document type with its view type. Both factories make a new object on each call, so
// windows of one template share neither.
template <typename Doc, typename View>
std::unique_ptr<qv::gui::DocTemplate> make_template(std::uint16_t id) {
  return ZQMakePlannerTemplate(
      id, [] { return std::make_unique<Doc>(); }, [] { return new View(); });
}

// The wait cursor for one scope.
struct Wait {
  // Qt stacks override cursors, so the destructor takes off just the one pushed here and the scope
  // can sit inside another wait.
  Wait() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~Wait() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// --- documents --------------------------------------------------------------

void ZQPlannerDocument::Report(ERRREC* chain) { qv::console::ReportError(chain); }

// A failed look-up of the name is dropped, because it costs only the second half of the title. The
// error that counts is that of OpenInstallation, which goes back to the caller.
ERRREC* ZQPlannerDocument::OpenWindow(std::uint16_t n, std::uint16_t title_id) {
  ZQConsoleApp* a = ZQConsoleApp::Current();
  // Zeroed, so that the title is the plain string when there is no manager to fill in a name.
  char name[128] = {};
  if (a && a->GetInstallationManager())
    EH_Delete(a->GetInstallationManager()->GetInstallationName(n, name));
  SetTitle(load_string(title_id) + name);
  // OpenPlannerWindow shows the frame before it calls Open, so the caption of the visible window
  // is set here as well.
  if (qv::gui::ChildFrame* frame = Frame()) frame->setWindowTitle(Q(title()));
  return OpenInstallation(a ? a->GetDatabasePool() : nullptr, n);
}

namespace {

// Closes the document's window after a failed open and hands the error on.
ERRREC* fail(ZQPlannerDocument* doc, ERRREC* chain) {
  // A null chain passes straight through. The error is returned and not reported, so it still
  // belongs to the caller. Nothing of the document is touched after close(), so it does not matter
  // here whether closing destroys it.
  if (chain)
    if (qv::gui::ChildFrame* frame = doc->Frame()) frame->close();
  return chain;
}

// Gives null both when there is no view and when the first one is of another type, so callers need
// a single test.
template <typename View>
View* first_view(const qv::gui::Document* doc) {
  return doc->views().empty() ? nullptr : dynamic_cast<View*>(doc->views().front());
}

}  // namespace

ERRREC* ZQWhatNextDocument::Open(std::uint16_t n) {
  // The session is asked for only after the installation is open; on an error the window has been
  // told to close and no plan is made.
  if (ERRREC* chain = OpenWindow(n, 23525)) return fail(this, chain);
  return Start(GetSession());
}

// A plan that does not open is reported here and null is returned, so the caller sees success and
// leaves the window up. plan_ must be set before Refresh, because the view fetches it back through
// Plan().
ERRREC* ZQWhatNextDocument::Start(ZQSessionAccess* session) {
  plan_ = std::make_unique<qv::console::NextMediaPlan>(session);
  // Without the device server the window still opens.
  Report(plan_->Open());
  if (auto* view = first_view<ZQWhatNextView>(this)) view->Refresh();
  return nullptr;
}

// Without a plan, as after a failed OpenWindow, there is no channel to wait for and the frame may
// go.
bool ZQWhatNextDocument::CanCloseFrame() {
  if (plan_ && !plan_->CloseChannel()) return false;
  return true;
}

ERRREC* ZQNextRotationsDocument::Open(std::uint16_t n) {
  if (ERRREC* chain = OpenWindow(n, 23536)) return fail(this, chain);
  return Start(GetSession());
}

ERRREC* ZQNextRotationsDocument::Start(ZQSessionAccess* session) {
  plan_ = std::make_unique<qv::console::FutureRotationsPlan>(session);
  // Unlike in the other two documents, a plan that does not open closes the window. The error is
  // not reported here but returned, so that the caller reports it once.
  if (ERRREC* chain = plan_->Open()) return fail(this, chain);
  if (auto* view = first_view<ZQNextRotationsView>(this)) view->Fill();
  return nullptr;
}

// Fill() handles events inside its loop, so a close can arrive while the loop still uses the view
// and the plan. It is refused until the loop ends; the form's own Close button leaves a request
// that Fill() carries out afterwards.
bool ZQNextRotationsDocument::CanCloseFrame() {
  auto* view = first_view<ZQNextRotationsView>(this);
  return !view || !view->Busy();
}

ERRREC* ZQVaultListDocument::Open(std::uint16_t n) {
  if (ERRREC* chain = OpenWindow(n, 23543)) return fail(this, chain);
  return Start(GetSession());
}

ERRREC* ZQVaultListDocument::Start(ZQSessionAccess* session) {
  plan_ = std::make_unique<qv::console::VaultPlan>(session);
  // As for Next Required Media, an error is reported and the window stays, and Refresh is still
  // tried on the same plan.
  Report(plan_->Open());
  if (auto* view = first_view<ZQVaultListView>(this)) view->Refresh();
  return nullptr;
}

bool ZQVaultListDocument::CanCloseFrame() {
  if (plan_ && !plan_->CloseChannel()) return false;
  return true;
}

// --- the forms --------------------------------------------------------------

ZQPlannerForm::ZQPlannerForm(std::uint16_t template_id)
    : qv::gui::FormView(qv::gui::ResourceName(template_id)) {}

// The list is the delegate's parent and deletes it, since setItemDelegate takes no ownership. The
// stops are dialog units, which depend on the font, so the delegate also gets the base units
// measured from the form's font.
QListWidget* ZQPlannerForm::List(std::uint16_t id, const std::vector<int>& stops) {
  auto* list = ItemAs<QListWidget>(id);
  if (!list) return nullptr;
  auto* delegate = new ZQTabStopDelegate(list, qv::gui::MeasureBaseUnits(font()));
  delegate->SetTabStops(stops);
  list->setItemDelegate(delegate);
  return list;
}

// The derived forms call this last, so the search for the first control sees the form with its
// headings already replaced.
void ZQPlannerForm::OnInitialUpdate() {
  qv::gui::FormView::OnInitialUpdate();
  if (QWidget* first = qv::console::FirstControl(this)) first->setFocus(Qt::TabFocusReason);
}

// Puts a ZQTabbedStatic in place of the template's control under the same id. Give it the same
// stops as the list below it, such as 196 and 236 for both, or the columns do not line up. A form
// without the control is left as it is.
void ZQPlannerForm::Heading(std::uint16_t id, std::uint16_t string_id,
                            const std::vector<int>& stops) {
  QWidget* old = Item(id);
  if (!old) return;
  auto* heading = new ZQTabbedStatic(0, this);
  heading->setFont(font());
  // SetTabStops takes 16-bit values, so the stops are narrowed here and must fit that range.
  std::vector<std::int16_t> values(stops.begin(), stops.end());
  heading->SetTabStops(static_cast<int>(values.size()), values.data());
  heading->setText(Q(load_string(string_id)));
  SubclassItem(id, heading);
}

void ZQPlannerForm::SetLines(QListWidget* list, const std::vector<std::string>& lines) {
  if (!list) return;
  list->clear();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Naming the list as parent appends the item at once and makes the list its owner; an addItem
    // would be superfluous.
    auto* item = new QListWidgetItem(Q(lines[i]), list);
    item->setData(Qt::UserRole, static_cast<int>(i));  // the planner entry's index
  }
  // clear() dropped the former selection, so the first line becomes current. An empty list keeps
  // no current row.
  if (list->count() > 0) list->setCurrentRow(0);
}

void ZQPlannerForm::SetText(std::uint16_t id, const std::string& text) {
  if (auto* label = ItemAs<QLabel>(id)) label->setText(Q(text));
}

void ZQPlannerForm::FitFrame() { ZQFitFrameToMinimum(this); }

// Closes from the event loop and not from the button handler, whose view could be destroyed while
// its code is still running. The view is the timer's context, so the call is dropped if the view
// goes first. The frame can still refuse the close.
void ZQPlannerForm::PostClose() {
  QTimer::singleShot(0, this, [this] {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
      if (auto* child = dynamic_cast<qv::gui::ChildFrame*>(w)) {
        child->close();
        break;
      }
    }
  });
}

// Next Required Media.

ZQWhatNextView::ZQWhatNextView() : ZQPlannerForm(kWhatNextTemplate) {
  OnCommand(kWhatNextClose, [this] { PostClose(); });
}

ZQWhatNextDocument* ZQWhatNextView::Doc() const {
  return dynamic_cast<ZQWhatNextDocument*>(document());
}

void ZQWhatNextView::OnInitialUpdate() {
  Heading(kWhatNextHeading, 23579, {196, 236});
  list_ = List(kWhatNextList, {196, 236});
  if (auto* combo = ItemAs<QComboBox>(kWhatNextCombo)) {
    combo->setCurrentIndex(0);
    // Qt emits activated for the user's choice and not for setCurrentIndex, so the line above
    // fills nothing; the first fill comes from Refresh.
    QObject::connect(combo, qOverload<int>(&QComboBox::activated), this,
                     [this](int i) { ShowList(i); });
  }
  FitFrame();
  ZQPlannerForm::OnInitialUpdate();
}

// Shows another part of the plan already made; it does not call the plan's Refresh. The same index
// selects the time, the preferred media and the lines, so the three belong together.
void ZQWhatNextView::ShowList(int selection) {
  ZQWhatNextDocument* doc = Doc();
  qv::console::NextMediaPlan* plan = doc ? doc->Plan() : nullptr;
  if (!plan) return;
  SetText(kWhatNextTime, plan->TimeText(selection));
  SetText(kWhatNextPreferred, plan->PreferredText(selection));
  SetLines(list_, plan->Lines(selection));
}

void ZQWhatNextView::Refresh() {
  ZQWhatNextDocument* doc = Doc();
  qv::console::NextMediaPlan* plan = doc ? doc->Plan() : nullptr;
  if (!plan) return;
  // Two results are kept apart: no_job is handed to Report and the list is still filled, while a
  // returned chain ends the refresh and leaves the former lines on show.
  ERRREC* no_job = nullptr;
  ERRREC* chain = nullptr;
  {
    // The scope ends before anything is reported, so the messages do not appear under the wait
    // cursor.
    Wait wait;
    chain = plan->Refresh(&no_job);
  }
  ZQPlannerDocument::Report(no_job);
  if (chain) {
    ZQPlannerDocument::Report(chain);
    return;
  }
  auto* combo = ItemAs<QComboBox>(kWhatNextCombo);
  // The operator's choice in the combo box survives a new plan; entry 0 serves when the form has
  // no combo box.
  ShowList(combo ? combo->currentIndex() : 0);
  XJtrace_Write("next required media: " + plan->PreferredText(0));
  for (const std::string& w : plan->Warnings()) qv::console::TellOperator(w);
}

// Future Media Rotations.

ZQNextRotationsView::ZQNextRotationsView() : ZQPlannerForm(kNextRotationsTemplate) {
  OnCommand(kRotationsClose, [this] {
    // While Fill() runs, the close is only noted: the flag ends its loop after the current step,
    // and Fill() then posts the close itself.
    if (busy_) {
      closeRequested_ = true;
    } else {
      PostClose();
    }
  });
  OnCommand(kRotationsMore, [this] { Fill(); });
  OnCommand(kPrint, [this] { Print(); });
  OnCommand(kPrintPreview, [this] { Print(); });
}

// Defined here because the header only declares ZQFutureRotationReport, and the unique_ptr needs
// the complete type to delete it.
ZQNextRotationsView::~ZQNextRotationsView() = default;

ZQNextRotationsDocument* ZQNextRotationsView::Doc() const {
  return dynamic_cast<ZQNextRotationsDocument*>(document());
}

void ZQNextRotationsView::OnInitialUpdate() {
  Heading(kRotationsHeading, 23577, {160, 200});
  list_ = List(kRotationsList, {160, 200});
  FitFrame();
  ZQPlannerForm::OnInitialUpdate();
}

// Events handled in the loop can bring a second call while the first is still running; busy_ turns
// it away, so lines are not added by two loops at once.
void ZQNextRotationsView::Fill() {
  ZQNextRotationsDocument* doc = Doc();
  qv::console::FutureRotationsPlan* plan = doc ? doc->Plan() : nullptr;
  if (!plan || busy_) return;
  busy_ = true;
  auto* more = ItemAs<QPushButton>(kRotationsMore);
  if (more) more->setEnabled(false);
  for (int i = 0; i < qv::console::kFillSteps && !closeRequested_; ++i) {
    // Taken before the step, so that Lines(from) yields what this step added and earlier lines are
    // not appended again.
    const std::size_t from = plan->Count();
    // A failed step ends this round only. The lines listed so far stay, and More is enabled again
    // unless a close was asked for.
    if (ERRREC* chain = plan->Step()) {
      ZQPlannerDocument::Report(chain);
      break;
    }
    for (const std::string& line : plan->Lines(from)) {
      auto* item = new QListWidgetItem(Q(line), list_);
      // The item is already in the list, so the count less one is its own row: 0 for the first
      // line.
      item->setData(Qt::UserRole, list_->count() - 1);
    }
    update();
    // Close can be pressed while the rotations are planned.
    QApplication::processEvents();
  }
  busy_ = false;
  XJtrace_Write("future media rotations: " + std::to_string(list_ ? list_->count() : 0) + " lines");
  // With busy_ cleared, CanCloseFrame lets the posted close through. More stays disabled in that
  // case, so no new round starts before the window goes.
  if (closeRequested_) {
    PostClose();
  } else if (more) {
    more->setEnabled(true);
  }
}

void ZQNextRotationsView::Print() {
  ZQNextRotationsDocument* doc = Doc();
  if (!doc || !doc->Plan()) return;
  ZQConsoleApp* a = ZQConsoleApp::Current();
  // The job gets a raw pointer, so the view owns the report and keeps it until the next print or
  // its own end. Without a profile the font name is empty.
  report_ = std::make_unique<ZQFutureRotationReport>(
      a && a->GetProfile() ? a->GetProfile()->GetPrintFont() : std::string(),
      qv::console::ReportInstallation(doc->GetSession()), doc->Plan()->List());
  ZQPrintJob job(report_.get(), this);
  ZQPlannerDocument::Report(job.Run());
}

// Off-Site Media Advisor.

ZQVaultListView::ZQVaultListView() : ZQPlannerForm(kVaultListTemplate) {
  OnCommand(kVaultClose, [this] { PostClose(); });
}

ZQVaultListDocument* ZQVaultListView::Doc() const {
  return dynamic_cast<ZQVaultListDocument*>(document());
}

void ZQVaultListView::OnInitialUpdate() {
  // The four lists share their stops. None is kept in a member, as Refresh finds them by id.
  for (std::uint16_t id : {kVaultRetrieve, kVaultOnSite, kVaultTakeOff, kVaultOffSite})
    List(id, {220, 260});
  FitFrame();
  ZQPlannerForm::OnInitialUpdate();
}

void ZQVaultListView::Refresh() {
  ZQVaultListDocument* doc = Doc();
  qv::console::VaultPlan* plan = doc ? doc->Plan() : nullptr;
  if (!plan) return;
  ERRREC* chain = nullptr;
  {
    Wait wait;
    chain = plan->Refresh();
  }
  // On an error the lists keep their former lines instead of being emptied.
  if (chain) {
    ZQPlannerDocument::Report(chain);
    return;
  }
  SetLines(ItemAs<QListWidget>(kVaultOnSite), plan->Lines(VaultPlan::kShouldBeOnSite));
  SetLines(ItemAs<QListWidget>(kVaultOffSite), plan->Lines(VaultPlan::kShouldBeOffSite));
  SetLines(ItemAs<QListWidget>(kVaultRetrieve), plan->Lines(VaultPlan::kRetrieve));
  SetLines(ItemAs<QListWidget>(kVaultTakeOff), plan->Lines(VaultPlan::kTakeOffSite));
}

// The frame factory gives every template made here the fixed frame and its close check, whatever
// document it carries.
std::unique_ptr<qv::gui::DocTemplate> ZQMakePlannerTemplate(
    std::uint16_t id, qv::gui::DocTemplate::DocumentFactory document,
    qv::gui::DocTemplate::ViewFactory view) {
  auto t = std::make_unique<qv::gui::DocTemplate>(id, std::move(document), std::move(view));
  t->SetFrameFactory([](qv::gui::DocTemplate* tmpl, std::unique_ptr<qv::gui::Document> doc,
                        qv::gui::View* v) -> qv::gui::ChildFrame* {
    return new ZQPlannerFrame(tmpl, std::move(doc), v);
  });
  return t;
}

// The caller becomes the owner. The order carries no meaning, since planning commands find a
// template by its id.
std::vector<std::unique_ptr<qv::gui::DocTemplate>> MakePlannerTemplates() {
  std::vector<std::unique_ptr<qv::gui::DocTemplate>> out;
  out.push_back(make_template<ZQWhatNextDocument, ZQWhatNextView>(kWhatNextTemplate));
  out.push_back(
      make_template<ZQNextRotationsDocument, ZQNextRotationsView>(kNextRotationsTemplate));
  out.push_back(make_template<ZQVaultListDocument, ZQVaultListView>(kVaultListTemplate));
  return out;
}
