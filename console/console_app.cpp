/*
 * Starts the console in two stages, then drives its Control Panels from idle calls and a timer.
 * The first stage reads the catalog switches, which the templates and the main window's resources
 * depend on; the second makes the database pool before it opens a panel. Documents join and leave
 * one shared panel list, which idle stepping, alert refresh, closing and palette changes walk.
 * Commands of other windows are resolved by name through a process-wide table of openers, with a
 * message box as the fallback.
 */
#include "console/console_app.h"

#include "console/cue_card_window.h"
#include "console/list_windows.h"
#include "console/text_viewer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>
#include <map>

#include "console/control_panel.h"
#include "console/planning_commands.h"
#include "console/report_commands.h"
#include "foundation/collection.h"
#include "guifw/error_display.h"
#include "guifw/preferences_dialog.h"
#include "guifw/trace_log.h"
#include "jobnet/installation_manager.h"
#include "jobnet/installation_session.h"
#include "platform/gui/resource_module.h"

namespace {

constexpr std::uint16_t kStatusPane = 23230;
// GetStatusBarInfo hands out a pointer to this table, so it must keep static lifetime.
constexpr std::uint16_t kPanes[] = {0, kStatusPane};
constexpr std::uint16_t kAlertTimer = 1;

// A function-local static is built on first use, so an opener can be registered before any
// application object exists, whatever the order in which files are initialised.
std::map<std::string, ZQConsoleApp::WindowOpener>& window_openers() {
  static std::map<std::string, ZQConsoleApp::WindowOpener> openers;
  return openers;
}

std::vector<ZQConsoleApp::IdleStep>& idle_steps() {
  static std::vector<ZQConsoleApp::IdleStep> steps;
  return steps;
}

// The Preferences dialog with the console's four settings.
class ZQConsolePreferencesDialog : public ZQPreferencesDialog {
 public:
  ZQConsolePreferencesDialog(ZQConsoleProfile* profile, QWidget* parent)
      : ZQPreferencesDialog(profile, 23820, parent), console_(profile) {}

 protected:
  int OnInitExtra() override {
    Set(23973, console_->GetMgrPalette());
    Set(23971, console_->GetBasicTasks());
    Set(23972, console_->GetAlertPalette());
    Set(23982, console_->GetSplashScreen());
    return 1;
  }
  void OnApplyExtra() override {
    console_->SetMgrPalette(Get(23973));
    console_->SetBasicTasks(Get(23971));
    console_->SetAlertPalette(Get(23972));
    console_->SetSplashScreen(Get(23982));
  }

 private:
  void Set(std::uint16_t id, bool on) {
    if (auto* b = ItemAs<QAbstractButton>(id)) b->setChecked(on);
  }
  bool Get(std::uint16_t id) const {
    // A control missing from the dialog reads as off here, while Set passes over it silently.
    auto* b = ItemAs<QAbstractButton>(id);
    return b && b->isChecked();
  }
  ZQConsoleProfile* console_;
};

}  // namespace

int ZQConsoleWindowProfile::RunPreferences() {
  ZQWinApp* app = ZQWinApp::Current();
  ZQConsolePreferencesDialog dialog(this, app ? app->main_frame() : nullptr);
  return dialog.DoModal() == 1 ? 1 : 0;
}

// --- ZQConsoleWnd ----------------------------------------------------------

ZQConsoleWnd::ZQConsoleWnd() {
  OnCommand(23217, [] {
    if (auto* app = ZQConsoleApp::Current())
      app->OpenControlPanel(app->GetInstallationManager()->CurrentInstallation());
  });
  // The names are the keys under which SetWindowOpener registers a window, so they must match
  // letter for letter. The lookup happens when the command runs, so an opener may be registered
  // before or after this constructor.
  ZQConsoleApp::RouteUnavailable(*this, {{23208, "Job Queue"},
                                         {23211, "Last Automatic Job"},
                                         {23210, "Next Required Media"},
                                         {23213, "Off-Site Media Advisor"},
                                         {23209, "System Messages"},
                                         {23232, "Resource Monitor"},
                                         {23212, "Future Media Rotations"},
                                         {23226, "Resource Summary"},
                                         {23227, "Device Summary"},
                                         {23228, "Media Summary"},
                                         {23229, "Configuration Summary"},
                                         {23218, "Automatic"}});
  qv::console::AddPlanningCommands(*this);
  qv::console::AddReportCommands(*this);
  // Both commands go through close(), so closeEvent saves the profile settings and can still
  // refuse.
  for (std::uint16_t id : {std::uint16_t{23201}, std::uint16_t{23206}}) {
    OnCommand(id, [this] { close(); });
  }
  OnCommand(37015, [this] {
    ZQConsoleAboutDialog about(this);
    about.DoModal();
  });
  // Enabled while a Control Panel is open.
  for (std::uint16_t id : {23201, 23208, 23209, 23210, 23211, 23212, 23213, 23216, 23217, 23218,
                           23226, 23227, 23228, 23229}) {
    OnUpdate(static_cast<std::uint16_t>(id), [](qv::gui::CommandState& s) {
      ZQConsoleApp* a = ZQConsoleApp::Current();
      s.Enable(a && a->AnyControlPanelOpen());
    });
  }
  OnUpdate(ID_HELP_LEGEND, [](qv::gui::CommandState& s) { s.Enable(false); });
}

void ZQConsoleWnd::GetToolBarInfo(int, TOOLBARINFO* info) { *info = TOOLBARINFO{}; }

void ZQConsoleWnd::GetStatusBarInfo(STATUSBARINFO* info) {
  info->count = static_cast<std::uint16_t>(std::size(kPanes));
  info->ids = kPanes;
}

void ZQConsoleWnd::OnTimer(std::uint16_t id) {
  ZQFrameWnd::OnTimer(id);
  if (id == kAlertTimer)
    if (auto* app = ZQConsoleApp::Current()) app->OnAlertTimer(id);
}

// Saves the start-up state in the profile, then closes the child windows one after the other
// before the framework handles the event.
void ZQConsoleWnd::closeEvent(QCloseEvent* event) {
  ZQConsoleApp* app = ZQConsoleApp::Current();
  if (app) {
    ZQInstallation installation;
    ZQInstallationManager* manager = app->GetInstallationManager();
    std::string location;
    if (manager) {
      ERRREC* err = manager->GetInstallation(manager->CurrentInstallation(), &installation, 0);
      if (!err) {
        ZQPath path;
        installation.GetLocation(path);
        location = path.GetText();
      }
      EH_Delete(err);
    }
    // The location stays empty when the current installation cannot be looked up. The empty text
    // is stored too, and the next start then goes to the installation list when no installation is
    // current.
    if (app->GetProfile()) app->GetProfile()->SetInitialDocument(location);
    // The cue card's place is kept for the next start.
    if (ZQCueCardWindow* card = ZQCueCardWindow::Current()) {
      const QRect g = card->geometry();
      // QRect's right() and bottom() name the last pixel inside, so 1 is added to store exclusive
      // edges: a card at left 10 with width 300 has right() 309 and is stored as 310.
      if (ZQConsoleProfile* profile = app->GetConsoleProfile())
        profile->SetCueCardPos({g.left(), g.top(), g.right() + 1, g.bottom() + 1});
      delete card;
    }
  }
  // Every child closes first; one that refuses stops the close.
  while (QMdiSubWindow* child = mdi()->activeSubWindow()) {
    child->close();
    // Still active and visible after close() means that the child refused.
    if (mdi()->activeSubWindow() == child && child->isVisible()) {
      event->ignore();
      return;
    }
    // Lets the child's pending events run before the second test. From here on the pointer is only
    // compared, not followed, because the window may be gone. A child that is still active ends
    // the close instead of looping for ever.
    QApplication::processEvents();
    if (mdi()->activeSubWindow() == child) {
      event->ignore();
      return;
    }
  }
  ZQIPCFrameWnd::closeEvent(event);
}

// --- ZQConsoleApp ----------------------------------------------------------

ZQConsoleApp::ZQConsoleApp(const std::string& program_dir) {
  program_id_ = kProgramId;
  program_directory_override_ = program_dir;
  main_frame_class_ = [] { return new ZQConsoleWnd(); };
  AddCommands();
}

ZQConsoleApp::~ZQConsoleApp() {
  // The windows' documents hold sessions of the database pool: they go with
  // their windows, before the pool and the panel list below them.
  delete main_frame();
  // Leaves no pointer to the deleted window for the base class to find.
  SetMainFrame(nullptr);
  pool_.reset();
}

// Gives null when there is no current application or it is of another class, so callers test the
// result.
ZQConsoleApp* ZQConsoleApp::Current() { return dynamic_cast<ZQConsoleApp*>(ZQWinApp::Current()); }

ZQConsoleProfile* ZQConsoleApp::GetConsoleProfile() const {
  return dynamic_cast<ZQConsoleProfile*>(GetProfile());
}

void ZQConsoleApp::AddCommands() {
  OnCommand(ID_APP_PREFERENCES, [this] {
    OnPreferences();
    // Runs however the dialog ended; after a Cancel the profile's present values are simply
    // applied again.
    ApplyPalettePreferences();
  });
}

ERRREC* ZQConsoleApp::PreInitInstance(const ZQPathBase& program_directory) {
  ERRREC* chain = ZQConsoleAppBase::PreInitInstance(program_directory);
  if (chain) return chain;
  // The catalog's switches choose the menus and windows; the framework
  // opens the catalog itself after the main window.
  (void)program_directory;
  switches_ = qv::console::ReadCatalogSwitches(ProgramDirectoryText().c_str());
  catalogRead_ = true;
  auto panel = ZQMakeControlPanelTemplate(switches_.hsm);
  // The plain pointer is taken before the move below gives up ownership; OpenControlPanel makes
  // each panel's window from it.
  panelTemplate_ = panel.get();
  AddDocTemplate(std::move(panel));
  // The text file viewer of attached files.
  viewerTemplate_ = AddViewerTemplate();
  qv::console::RegisterListWindows(*this);
  qv::console::AddPlanningTemplates(*this);
  auto profile = std::make_unique<ZQConsoleWindowProfile>(this);
  profile->SetProgramId(kProgramId);
  // Must be in place before the splash test below, which uses GetConsoleProfile() without a null
  // check.
  profile_ = std::move(profile);
  main_frame_id_ = switches_.firstEdition ? 23000 : 23002;
  if (GetConsoleProfile()->GetSplashScreen()) {
    const std::uint16_t id = switches_.firstEdition ? 23822 : 23823;
    splash_id_ = 0;  // the opening screen takes the loading notice's place
    opening_ = std::make_unique<OpeningScreenWindow>(id, nullptr, id, 10);
    opening_->show();
    // show() only schedules painting; repaint() draws at once, as start-up goes on without
    // returning to the event loop here.
    opening_->repaint();
  }
  return nullptr;
}

ERRREC* ZQConsoleApp::PostInitInstance(const ZQPathBase& program_directory) {
  if (ERRREC* chain = ZQConsoleAppBase::PostInitInstance(program_directory)) return chain;
  // Made after the framework's start-up, whose connection table, installation manager and message
  // catalog it takes, and before the first panel is opened below.
  pool_ = std::make_unique<ZQDatabasePool>(GetConnectionTable(), GetInstallationManager(),
                                           GetMessageCatalog());
  if (main_frame()) main_frame()->SetTimer(kAlertTimer, kAlertTimerMs);
  ZQInstallationManager* manager = GetInstallationManager();
  if (!manager) return nullptr;
  if (manager->HaveCurrentInstallation()) {
    OpenControlPanel(manager->CurrentInstallation());
    return nullptr;
  }
  const std::string initial = GetProfile() ? GetProfile()->GetInitialDocument() : "";
  if (!initial.empty()) {
    ZQPath path;
    path.SetText(initial.c_str());
    ZQInstallation found;
    if (manager->FindByLocation(path, &found) == 1) {
      manager->SetCurrentInstallation(found.GetId());
      OpenControlPanel(found.GetId());
    }
    return nullptr;
  }
  ZQCollection list;
  ERRREC* chain = manager->ListInstallations(&list, 1);
  if (!chain && list.GetCL() && list.GetCL()->count > 0) {
    ZQ_INSTALLATION_ITEM item{};
    EH_Delete(CL_Get(list.GetCL(), 0, &item));
    manager->SetCurrentInstallation(static_cast<int>(item.index));
    OpenControlPanel(static_cast<int>(item.index));
  }
  return chain;
}

// Gives each panel and each registered step one turn and returns true while any of them wants more
// idle calls.
bool ZQConsoleApp::OnIdle(long count) {
  bool more = ZQConsoleAppBase::OnIdle(count);
  // Walks a copy, because a step that adds or removes a panel would otherwise invalidate the
  // iteration.
  for (ZQConsStupidDocument* panel : std::vector<ZQConsStupidDocument*>(panels_)) {
    panel->IdleStep();
    more = more || panel->WantsIdle();
  }
  qv::console::StepPlanningWindows();
  // step() stands on the left of the || so that it runs even when more is already true. The list
  // is walked in place, so a step must not call AddIdleStep.
  for (const IdleStep& step : idle_steps()) more = step() || more;
  return more;
}

void ZQConsoleApp::OnAlertTimer(std::uint16_t id) {
  if (id != kAlertTimer) return;
  int last = 0;
  // Every panel is refreshed, but only the result of the last one registered survives: with
  // results 1 and then 0, last is 0 and the window does not flash.
  for (ZQConsStupidDocument* panel : panels_) last = panel->TimerStep();
  if (main_frame() && main_frame()->isMinimized() && last == 1) QApplication::alert(main_frame());
  // A timer tick is followed by idle processing, so the monitors step while
  // the program is otherwise quiet.
  KickIdle();
}

void ZQConsoleApp::AddPanel(ZQConsStupidDocument* document) { panels_.push_back(document); }

// The list does not own the documents. Removing one that is not listed does nothing.
void ZQConsoleApp::RemovePanel(ZQConsStupidDocument* document) { std::erase(panels_, document); }

// Returns the document only when a new panel was opened. Null also covers a panel that was already
// open and has just been raised, so callers cannot take null as a failure.
ZQConsStupidDocument* ZQConsoleApp::OpenControlPanel(int installation) {
  for (ZQConsStupidDocument* panel : panels_) {
    if (panel->GetInstallationNumber() == installation) {
      panel->BringViewToTop();
      return nullptr;
    }
  }
  if (!panelTemplate_ || !main_frame()) return nullptr;
  qv::gui::ChildFrame* frame = panelTemplate_->OpenNew(*main_frame());
  if (!frame) return nullptr;
  auto* document = dynamic_cast<ZQConsStupidDocument*>(frame->document());
  auto* child = dynamic_cast<ZQConsStupidChildWnd*>(frame);
  // A frame of another kind, or one whose palettes could not be made, is closed before any
  // installation is opened in it.
  if (!document || !child || !child->PalettesMade()) {
    frame->close();
    return nullptr;
  }
  BeginWaitCursor();
  ERRREC* chain = document->Open(static_cast<std::uint16_t>(installation));
  EndWaitCursor();
  XJtrace_Write("control panel: installation " + std::to_string(installation) +
                (chain ? " failed" : " open"));
  if (chain) {
    // The chain ends here: the operator sees the error and the caller gets only null.
    ReportError(chain);
    return nullptr;
  }
  return document;
}

// Null when there is no manager or the current installation has no open panel.
ZQConsStupidDocument* ZQConsoleApp::FindCurrentControlPanel() const {
  ZQInstallationManager* manager = GetInstallationManager();
  if (!manager) return nullptr;
  for (ZQConsStupidDocument* panel : panels_)
    if (panel->GetInstallationNumber() == manager->CurrentInstallation()) return panel;
  return nullptr;
}

void ZQConsoleApp::CloseAllWindows() {
  CloseStatusDocuments();
  qv::console::ClosePlannerWindows();
  qv::console::CloseListWindows();
  // Closing a frame can make its document call RemovePanel, which changes panels_, so the loop
  // runs over a copy.
  for (ZQConsStupidDocument* panel : std::vector<ZQConsStupidDocument*>(panels_)) {
    if (qv::gui::ChildFrame* frame = panel->Frame()) frame->close();
  }
}

void ZQConsoleApp::OpenCurrentInstallation() {
  ZQConsoleAppBase::OpenCurrentInstallation();
  // Must come before the open below: a panel still listed for that installation would only be
  // raised, not opened afresh. The current installation is read after the framework's own step has
  // run.
  CloseAllWindows();
  if (GetInstallationManager()) OpenControlPanel(GetInstallationManager()->CurrentInstallation());
}

void ZQConsoleApp::SetWindowOpener(const std::string& window, WindowOpener opener) {
  // A second registration under the same name replaces the first; an empty opener brings the
  // message box back.
  window_openers()[window] = std::move(opener);
}

void ZQConsoleApp::AddIdleStep(IdleStep step) { idle_steps().push_back(std::move(step)); }

void ZQConsoleApp::OpenUnavailable(const char* window) {
  if (auto it = window_openers().find(window); it != window_openers().end() && it->second) {
    // With an opener but no installation manager, the command does nothing and shows no message.
    if (ZQInstallationManager* manager = GetInstallationManager())
      it->second(manager->CurrentInstallation());
    return;
  }
  qv::gui::MessageBox(
      main_frame(),
      std::string("The console's ") + window + " is not part of this build of quendar.", "", 0x40);
}

void ZQConsoleApp::RouteUnavailable(qv::gui::CommandTarget& target,
                                    std::initializer_list<Unavailable> commands) {
  for (const Unavailable& u : commands) {
    // The command handler keeps only this pointer, not a copy of the text, so names must outlive
    // the target; string literals do.
    const char* window = u.window;
    target.OnCommand(u.command, [window] {
      if (ZQConsoleApp* a = Current()) a->OpenUnavailable(window);
    });
  }
}

void ZQConsoleApp::ApplyPalettePreferences() {
  ZQConsoleProfile* profile = GetConsoleProfile();
  if (!profile) return;
  // Acts on panels already open and only on the alert and manager palettes; the other two settings
  // of the dialog are not applied here.
  for (ZQConsStupidDocument* panel : panels_) {
    if (auto* frame = dynamic_cast<ZQConsStupidChildWnd*>(panel->Frame())) {
      frame->ShowAlertPalette(profile->GetAlertPalette());
      frame->ShowMgrPalette(profile->GetMgrPalette());
    }
  }
}

qv::gui::DocTemplate* ZQConsoleApp::AddViewerTemplate() {
  auto viewer = qv::console::MakeViewerTemplate();
  // The application owns the template after the move; the returned pointer only refers to it.
  qv::gui::DocTemplate* t = viewer.get();
  AddDocTemplate(std::move(viewer));
  return t;
}
