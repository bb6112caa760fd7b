/*
 * Starts, runs and shuts down a Qt program around one application object that owns the services
 * its windows share. Start-up is one long sequence that carries an error chain from step to step:
 * most steps are skipped once the chain is set, while the catalog and error manager are still made
 * so the failure can be shown. The destructors take things down windows first, and flags record
 * which global engines were really started. The second class plugs into the start-up hooks to add
 * a single-copy check, messages between programs and an installation database. Messages arrive
 * through a watched descriptor, are dispatched to a small receiver object and end in a virtual
 * handler.
 */
#include "guifw/win_app.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "database/isam/isam.h"
#include "foundation/cleanup.h"
#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "foundation/swap_store.h"
#include "guifw/error_display.h"
#include "guifw/help_viewer.h"
#include "guifw/login_dialog.h"
#include "guifw/main_frame.h"
#include "guifw/scroll_view.h"
#include "guifw/timed_dialog.h"
#include "guifw/trace_log.h"
#include "jobnet/installation_manager.h"
#include "jobnet/resource_login.h"
#include "platform/gui/resource_module.h"
#include "services/date_format.h"
#include "services/error_manager.h"
#include "services/error_report.h"
#include "services/message_catalog.h"

namespace {

constexpr const char* kCatalogVersion = "4.0a";
constexpr const char* kResourceModule = "libvenmarch.so";

// Gives the C-style calls below a PATH object of their own, separate from the one inside the
// wrapper.
PATH* CopyOf(const ZQPathBase& path) { return PATH_Clone(path.GetPath()); }

// An allocation that cannot be satisfied closes the program in order.
void WAPP_OnOutOfMemory() {
  // Does nothing while there is no application or main frame, so running out of memory early in
  // start-up closes nothing.
  if (ZQWinApp* app = ZQWinApp::Current())
    if (qv::gui::MainFrame* frame = app->main_frame()) frame->close();
}

// Builds the error code from the module number and the low 16 bits of the engine's code: 12
// becomes 0x2000C, and -1 becomes 0x2FFFF rather than overwriting the module part.
void WAPP_OnIsamFatal(int code) {
  ERRREC* chain =
      EH_New(ISAM_ERR_MODULE | static_cast<std::uint32_t>(code & 0xFFFF), nullptr, nullptr);
  EHMGR_ReportAndFree(EHMGR_Get(), chain);
}

// The report of a chain as text.
std::string ChainText(ERRREC* chain) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  if (!stream) return {};
  EH_WriteChainReport(chain, stream, 0);
  // The stream must be closed before the text is read: buffer and size are brought up to date by a
  // flush or close. The buffer then belongs to the caller and is freed below.
  std::fclose(stream);
  std::string text(buffer ? buffer : "", size);
  std::free(buffer);
  return text;
}

// Follows the Linux link to the running program file, so the result does not depend on the working
// directory; empty when the link cannot be read.
std::string ExecutableDirectory() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

}  // namespace

// On a 1920 by 1080 screen this gives left 96, top 54, right 1824 and bottom 918, a window of 1728
// by 864. At 640 by 480 the small branch gives 2, 2, 638 and 478 and asks for a maximized window.
ZQFramePlacement ZQDefaultFramePlacement(int w, int h) {
  ZQFramePlacement p;
  if (w > 640) {
    p.top = static_cast<std::int16_t>(h / 20);
    p.left = static_cast<std::int16_t>(w / 20);
    p.bottom = static_cast<std::int16_t>(h * 8 / 10 + h / 20);
    p.right = static_cast<std::int16_t>(w * 9 / 10 + w / 20);
  } else {
    p.top = p.left = 2;
    p.bottom = static_cast<std::int16_t>(h - 2);
    p.right = static_cast<std::int16_t>(w - 2);
    p.maximized = true;
  }
  return p;
}

// ---- ZQWinApp ----

ZQWinApp::ZQWinApp() {
  // A default that a derived constructor may replace; the factory is first called in InitInstance,
  // so the last one set wins.
  main_frame_class_ = [] { return new ZQFrameWnd(); };
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string name = ec ? std::string("PROGRAM") : exe.stem().string();
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold. A program file named "tool" ends up with the profile name TOOL.INI.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  profile_name_ = name + ".INI";
  MEM_SetOutOfMemoryHandler(WAPP_OnOutOfMemory);
  OnCommand(ID_APP_PREFERENCES, [this] { OnPreferences(); });
  OnCommand(ID_HELP_INDEX, [this] { ShowHelp(0); });
  OnCommand(ID_HELP_USING, [this] { ShowHelp(0); });
  OnCommand(ID_CONTEXT_HELP, [this] { ShowHelp(0); });
  OnCommand(ID_HELP, [this] { ShowHelp(0); });
}

// For a ZQMgrApp the derived destructor has already deleted the main frame and set it to null, so
// the delete here then does nothing. Both places must keep clearing the pointer, or the frame
// would be deleted twice.
ZQWinApp::~ZQWinApp() {
  // The windows go first: they use everything below.
  delete splash_;
  splash_ = nullptr;
  delete main_frame();
  SetMainFrame(nullptr);
  // Tasks before the services they use.
  idle_tasks_.reset();
  font_.reset();
  if (catalog_) {
    // The chain that closing returns is freed without being reported, as the windows are already
    // gone.
    EH_Delete(RSC_Close(catalog_));
    RSC_FlushCache(catalog_, 0, 0);
    // The current catalog is a global setting; it is cleared just when it is this one, so a
    // catalog set by other code stays. The error manager below is treated the same way.
    if (RSC_GetCurrent() == catalog_) RSC_SetCurrent(nullptr);
    RSC_Delete(catalog_);
    catalog_ = nullptr;
  }
  DATEFMT_ResetCountry();
  if (ehmgr_) {
    if (EHMGR_Get() == ehmgr_) EHMGR_Set(nullptr);
    EHMGR_Delete(ehmgr_);
    ehmgr_ = nullptr;
  }
  // The flag is set only after CT_Init succeeded, so a failed start does not free an engine that
  // was not running. The vmem_ flag pairs acquire and release in the same way.
  if (isam_) CT_Free();
  registry_.reset();
  profile_.reset();
  CLEANUP_RunAll();
  XJtrace_Cleanup();
  if (vmem_) VMEM_Release();
  MEM_SetOutOfMemoryHandler(nullptr);
}

ZQWinApp* ZQWinApp::Current() { return dynamic_cast<ZQWinApp*>(Application::Current()); }

// Null also when the main frame is of another class, which main_frame_class_ allows; callers have
// to test for it.
ZQFrameWnd* ZQWinApp::GetMainFrame() const { return dynamic_cast<ZQFrameWnd*>(main_frame()); }

// Failure travels in two ways. A chain in error skips later steps and is reported at the end;
// result alone set to false, as for a missing temporary directory or a frame that did not load,
// lets the remaining steps run and returns false without a report.
bool ZQWinApp::InitInstance() {
  bool result = true;
  ERRREC* error = nullptr;

  // 1. The temporary directory.
  if (VMEM_Acquire()) {
    vmem_ = true;
    std::string dir;
    // A variable that is set but empty counts as missing, so an empty TMP falls through to TEMP
    // and then to the system's directory.
    if (const char* tmp = std::getenv("TMP"); tmp && *tmp)
      dir = tmp;
    else if (const char* temp = std::getenv("TEMP"); temp && *temp)
      dir = temp;
    else {
      std::error_code ec;
      dir = std::filesystem::temp_directory_path(ec).string();
      if (ec) dir.clear();
    }
    if (dir.empty()) {
      result = false;
    } else {
      temp_directory_.SetText(dir.c_str());
      VMEM_SetDirectory(CopyOf(temp_directory_));
    }
  }
  // 3. The program directory.
  std::string program_dir =
      program_directory_override_.empty() ? ExecutableDirectory() : program_directory_override_;
  // Kept as plain text too, because the trace and help file paths are joined from it with
  // std::filesystem.
  program_dir_text_ = program_dir;
  program_directory_.SetText(program_dir.c_str());
  // 4. Country defaults.
  DATEFMT_DefaultCountry();
  // 5. The ISAM engine.
  if (!error) {
    // Set before the engine starts, so that a fatal error during CT_Init already reaches the
    // handler.
    CT_SetFatalHandler(WAPP_OnIsamFatal);
    if (int c = CT_Init(3, isam_files_, 4); c != 0)
      error = EH_New(static_cast<std::uint32_t>(c & 0xFFFF) | ISAM_ERR_MODULE, nullptr, nullptr);
    else
      isam_ = true;
  }
  // 6.
  if (!error) error = PreInitInstance(program_directory_);
  // 7. The splash.
  if (!error && splash_id_ != 0 && !splash_) {
    // The dialog has no parent because the main frame does not exist yet. The call to repaint
    // draws it at once instead of waiting for the event loop.
    splash_ = new ZQTimedDialog(static_cast<std::uint16_t>(splash_id_), nullptr,
                                static_cast<std::uint16_t>(splash_id_), ZQ_SPLASH_SECONDS);
    splash_->show();
    splash_->repaint();
  }
  // 8, 9. Profile and frame registry.
  if (!error && !profile_) {
    // Comes after PreInitInstance because that hook may change profile_name_, as ZQMgrApp does,
    // and the settings must come from the final file.
    profile_ = std::make_unique<ZQWindowProfile>(this);
    if (program_id_ != 0) profile_->SetProgramId(program_id_);
  }
  if (!error && !registry_) registry_ = std::make_unique<ZQFrameRegistry>(profile_.get());
  // 10. The trace log.
  if (profile_)
    if (std::optional<std::string> name = qv::gui::LoadStringResource(17135)) {
      // The string is looked up after PreInitInstance, where ZQMgrApp puts its resource module in
      // place. Without the string no trace file is set up here.
      XJtrace_Init((std::filesystem::path(program_dir_text_) / *name).string());
      XJtrace_Enable(profile_->GetTraceLog() ? 1 : 0);
    }
  // 11. The application font.
  if (!error && !font_) {
    ZQProfileFont f = profile_ ? profile_->GetFont() : ZQProfileFont{};
    if (!f.name.empty() && f.size != 0) {
      font_ = std::make_unique<QFont>(QString::fromStdString(f.name));
      // The stored size may be negative, and setPixelSize needs a positive number: -13 gives 13
      // pixels. A size of 0 has already been sent to the default font. The weight is held within
      // 100 to 900, so a stored 0 becomes 100.
      font_->setPixelSize(std::abs(f.size));
      font_->setWeight(static_cast<QFont::Weight>(std::clamp(f.weight, 100, 900)));
    } else {
      font_ = std::make_unique<QFont>(QApplication::font());
    }
  }
  // 12. The main frame.
  if (!error && main_frame_class_ && !main_frame()) {
    qv::gui::MainFrame* frame = main_frame_class_();
    bool loaded = false;
    if (auto* zq = dynamic_cast<ZQFrameWnd*>(frame)) {
      // The frame is given its application before Create, so it can reach the application while it
      // builds itself.
      zq->SetApplication(this);
      loaded = zq->Create(main_frame_id_);
    } else if (frame) {
      loaded = frame->LoadFrame(main_frame_id_);
    }
    // A frame that fails to load is deleted here and is not handed to SetMainFrame, so
    // main_frame() stays null for the hooks and the destructor.
    if (!loaded) {
      delete frame;
      result = false;
    } else {
      SetMainFrame(frame);
      PlaceMainFrame(frame);
    }
  }
  // 13, 14. The catalog and the error manager, whatever happened before.
  if (!catalog_) {
    catalog_ = RSC_New(CopyOf(program_directory_), kCatalogVersion);
    if (catalog_) {
      RSC_SetCurrent(catalog_);
      // A catalog that exists but fails to open stays current, and its chain is appended to the
      // earlier errors; from here on it counts as a start-up failure and PostInitInstance is
      // skipped.
      EH_Append(&error, RSC_Open(catalog_));
    }
  }
  // Tests the current catalog rather than catalog_, so one set by other code is enough to get an
  // error manager.
  if (!ehmgr_ && RSC_GetCurrent()) {
    ehmgr_ = EHMGR_New(CopyOf(program_directory_), nullptr, WAPP_ShowErrorDialog);
    if (ehmgr_) {
      ehmgr_->logEnabled = 0;
      ehmgr_->printEnabled = 1;
      ehmgr_->printThroughCallback = 1;
      EHMGR_Set(ehmgr_);
    }
  }
  // 15.
  if (!error) error = PostInitInstance(program_directory_);
  XJtrace_Write(std::string("start-up of program ") + std::to_string(program_id_) +
                (error || !result ? " failed" : " done"));
  // 16.
  if (error) {
    // Closes the splash before the error dialog can open.
    DismissSplash();
    result = false;
    // Both branches use up the chain: EH_Delete frees it here, and ReportError frees it after
    // showing it.
    if (EH_Contains(error, WAPP_ERR_ALREADY_RUNNING))
      EH_Delete(error);
    else
      ReportError(error);
  }
  return result;
}

// Takes over the chain in both branches; the caller must not use or free it afterwards.
void ZQWinApp::ReportError(ERRREC* chain) {
  if (!chain) return;
  if (ehmgr_) {
    EHMGR_ReportAndFree(ehmgr_, chain);
    return;
  }
  // Without a catalog there is no error manager to show it; a program that
  // cannot start still says why.
  std::string text = ChainText(chain);
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  EH_Delete(chain);
}

void ZQWinApp::PlaceMainFrame(qv::gui::MainFrame* frame) {
  ZQPlacement saved;
  // All three must hold: a profile, the setting switched on, and a result of 1 from loading.
  // Otherwise the values in saved are ignored.
  bool use_saved =
      profile_ && profile_->GetSaveFrame() && profile_->LoadPlacement("Frame", &saved) == 1;
  QRect screen = frame->screen() ? frame->screen()->geometry() : QRect(0, 0, 1024, 768);
  ZQFramePlacement p = ZQDefaultFramePlacement(screen.width(), screen.height());
  if (use_saved) {
    p.top = saved.top;
    p.left = saved.left;
    p.bottom = saved.bottom;
    p.right = saved.right;
    p.maximized = saved.maximized;
  }
  // The frame keeps at least one pixel each way even if the stored edges are equal or reversed:
  // left 300 and right 200 give a width of 1.
  frame->setGeometry(p.left, p.top, std::max(1, p.right - p.left), std::max(1, p.bottom - p.top));
  if (p.maximized)
    frame->showMaximized();
  else
    frame->show();
  frame->update();
}

// Acts only while the splash has a running timer. The object itself stays until ExitInstance or
// the destructor deletes it.
void ZQWinApp::DismissSplash() {
  if (splash_ && splash_->TimerId() != 0) splash_->Dismiss();
}

// Clears splash_ after deleting it, since the destructor deletes the same pointer again.
int ZQWinApp::ExitInstance() {
  DismissSplash();
  delete splash_;
  splash_ = nullptr;
  ExitInstanceHook();
  return 0;
}

int ZQWinApp::AddIdleTask(ZQIdleTask* task) {
  const int result = idle_tasks_->Add(task);
  // Reports just the full queue; other results go back to the caller without a message.
  if (result == ZQIDLE_FULL) ReportError(EH_New(CL_ERR_FULL, nullptr, nullptr));
  return result;
}

int ZQWinApp::RemoveIdleTask(ZQIdleTask* task, int destroy) {
  return idle_tasks_->Remove(task, destroy != 0);
}

void ZQWinApp::RegisterView(ZQBaseScrollView* view) {
  // Null and repeated registrations are ignored without a report, so one call to UnregisterView is
  // enough however often a view was registered.
  if (!view || std::find(views_.begin(), views_.end(), view) != views_.end()) return;
  // With 64 views held, the next one is reported and left out. It then gets no font or scroll bar
  // changes, and unregistering it later reports CL_ERR_NOT_FOUND.
  if (views_.size() >= 64) {
    ReportError(EH_New(CL_ERR_FULL, nullptr, nullptr));
    return;
  }
  views_.push_back(view);
}

// The list holds plain pointers, so a view must be taken out before it is destroyed; otherwise the
// notify loops below would call into a dead object.
void ZQWinApp::UnregisterView(ZQBaseScrollView* view) {
  auto it = std::find(views_.begin(), views_.end(), view);
  if (it == views_.end()) {
    ReportError(EH_New(CL_ERR_NOT_FOUND, nullptr, nullptr));
    return;
  }
  views_.erase(it);
}

void ZQWinApp::NotifyFontChanged() {
  if (!profile_) return;
  // Nothing called from this loop may register or unregister a view, because changing the vector
  // would invalidate the iteration. The font is set before the metrics are worked out, since they
  // depend on it.
  for (ZQBaseScrollView* view : views_) {
    if (font_) view->setFont(*font_);
    view->RecalcMetrics();
  }
}

void ZQWinApp::NotifyScrollBarsChanged() {
  if (!profile_) return;
  const bool on = profile_->GetHorzScrollBars();
  for (ZQBaseScrollView* view : views_) view->SetHorzScrollBars(on);
}

// A true result guarantees that both the frame and its tool bar exist, which is why the methods
// below use the two pointers without testing them again.
bool ZQWinApp::HasToolBar() const {
  ZQFrameWnd* frame = GetMainFrame();
  return frame && frame->GetToolBar();
}

void ZQWinApp::SetToolTips(bool on) {
  if (!HasToolBar()) return;
  GetMainFrame()->GetToolBar()->EnableTips(on);
  // Tips and prompts are opposites: switching tips on turns prompts off, and the other way round.
  GetMainFrame()->GetToolBar()->EnablePrompts(!on);
}

void ZQWinApp::ShowToolBar(bool on) {
  if (HasToolBar()) GetMainFrame()->GetToolBar()->setVisible(on);
}

bool ZQWinApp::HasStatusBar() const {
  ZQFrameWnd* frame = GetMainFrame();
  return frame && frame->GetStatusBar();
}

void ZQWinApp::ShowStatusBar(bool on) {
  if (HasStatusBar()) GetMainFrame()->GetStatusBar()->setVisible(on);
}

bool ZQWinApp::SetApplicationFont(const QFont& font) {
  // Replaces the font object, so a pointer obtained earlier from GetAppFont is no longer valid.
  // Registered views keep their old font until NotifyFontChanged runs.
  font_ = std::make_unique<QFont>(font);
  return true;
}

void ZQWinApp::RecalcLayout() {
  if (qv::gui::MainFrame* frame = main_frame()) {
    frame->updateGeometry();
    frame->update();
  }
}

// Bars are refreshed on the first pass of an idle period alone, while queued tasks advance one
// step on every pass. The result is true when either the base class or the queue has more to do.
bool ZQWinApp::OnIdle(long count) {
  bool more = Application::OnIdle(count);
  if (count == 0)
    if (ZQFrameWnd* frame = GetMainFrame()) frame->IdleUpdateBars();
  if (idle_tasks_ && idle_tasks_->RunStep()) more = true;
  return more;
}

ERRREC* ZQWinApp::PostInitInstance(const ZQPathBase&) { return nullptr; }
ERRREC* ZQWinApp::PreInitInstance(const ZQPathBase&) { return nullptr; }

void ZQWinApp::SetStatusText(std::uint16_t pane_id, const std::string& text) {
  if (ZQFrameWnd* frame = GetMainFrame()) frame->SetPaneText(pane_id, text);
}

void ZQWinApp::SetStatusTextColored(std::uint16_t pane_id, const std::string& text, QColor colour) {
  if (ZQFrameWnd* frame = GetMainFrame()) frame->SetPaneTextColored(pane_id, text, colour);
}

bool ZQWinApp::IsMainFrameActive() const {
  qv::gui::MainFrame* frame = main_frame();
  return frame && frame->isEnabled() && frame->isActiveWindow() && !frame->isMinimized();
}

void ZQWinApp::OnPreferences() {
  if (profile_) profile_->RunPreferences();
}

void ZQWinApp::ShowHelp(unsigned context) {
  (void)ZQHelpViewer::Show(main_frame(), help_path_, context);
}

std::string ZQWinApp::GetProfileString(std::string_view section, std::string_view key,
                                       std::string_view def) {
  // A profile object is made for each call, here and in the three methods below, so a changed
  // profile_name_ takes effect with the next access.
  return ZQPrivateProfile(profile_name_).GetString(section, key, def);
}

int ZQWinApp::GetProfileInt(std::string_view section, std::string_view key, int def) {
  return ZQPrivateProfile(profile_name_).GetInt(section, key, def);
}

bool ZQWinApp::WriteProfileString(std::string_view section, std::string_view key,
                                  std::string_view value) {
  return ZQPrivateProfile(profile_name_).WriteString(section, key, value);
}

bool ZQWinApp::WriteProfileInt(std::string_view section, std::string_view key, int value) {
  return ZQPrivateProfile(profile_name_).WriteInt(section, key, value);
}

std::optional<std::string> ZQWinApp::LoadString(std::uint32_t id) {
  // Without this test the cast would cut a large id down to a different one: 0x10001 would load
  // string 1.
  if (id > 0xFFFF) return std::nullopt;
  return qv::gui::LoadStringResource(static_cast<std::uint16_t>(id));
}

// ---- ZQMgrApp ----

// Arriving messages go to the main frame when it takes them, else straight
// to the application.
class ZQMgrApp::Notify : public HGNotifyWindow {
 public:
  explicit Notify(ZQMgrApp* app) : app_(app) {}
  void OnHestgateMessage(std::uint32_t handle) override {
    // The frame is looked up for each message, so messages that arrive before it exists or after
    // it is gone still reach the application.
    if (auto* window = dynamic_cast<HGNotifyWindow*>(app_->main_frame()))
      window->OnHestgateMessage(handle);
    else
      app_->ReceiveAppMessage(handle);
  }

 private:
  ZQMgrApp* app_;
};

ZQMgrApp::ZQMgrApp() {
  main_frame_class_ = [] { return new ZQIPCFrameWnd(); };
  OnCommand(ID_OPEN_INSTALLATION, [this] { OnOpenInstallation(); });
  const std::pair<std::uint16_t, std::uint16_t> managers[] = {
      {ID_MANAGERS_FILE, 1},   {ID_MANAGERS_RESOURCE, 2},      {ID_MANAGERS_MEDIA, 3},
      {ID_MANAGERS_DEVICE, 4}, {ID_MANAGERS_CONFIGURATION, 5}, {ID_MANAGERS_CONSOLE, 6}};
  for (auto [command, program] : managers) {
    // The number is copied into each handler, as the loop variable is gone by the time a command
    // runs. The check mark compares it with program_id_ at update time, so a derived constructor
    // may set the id later; id 3 marks the media command.
    OnCommand(command, [this, program = program] { StartManager(program); });
    OnUpdate(command, [this, program = program](qv::gui::CommandState& s) {
      s.Enable(true);
      s.SetCheck(program == program_id_ ? 1 : 0);
    });
  }
  OnCommand(ID_HELP_SUPPORT, [this] { ShowHelp(ID_HELP_SUPPORT); });
  OnCommand(ID_HELP_PRODUCTS, [this] { ShowHelp(ID_HELP_PRODUCTS); });
  // Each program has its own help page: id 3 asks for context 17223 here and 17243 for the legend.
  // Without a program id the context is 0.
  OnCommand(ID_HELP_INDEX, [this] { ShowHelp(program_id_ ? 17220u + program_id_ : 0u); });
  OnCommand(ID_HELP_LEGEND, [this] { ShowHelp(program_id_ ? 17240u + program_id_ : 0u); });
}

// Goes from user to used: the watcher before the messenger whose descriptor it watches, and the
// installation manager before the connection table it was given. The frame must be deleted here
// too, because resources_ is destroyed before the base destructor runs.
ZQMgrApp::~ZQMgrApp() {
  watcher_.reset();
  messenger_.reset();
  installations_.reset();
  connections_.reset();
  // The windows still draw from the resources until the base has closed
  // them.
  delete main_frame();
  SetMainFrame(nullptr);
  if (resources_ && qv::gui::CurrentResources() == resources_.get())
    qv::gui::SetCurrentResources(nullptr);
}

ZQMgrApp* ZQMgrApp::Current() { return dynamic_cast<ZQMgrApp*>(Application::Current()); }

ERRREC* ZQMgrApp::PreInitInstance(const ZQPathBase& program_directory) {
  ERRREC* error = ZQWinApp::PreInitInstance(program_directory);
  if (error) return error;
  // One copy per program: a second one brings the first to the front.
  if (program_id_ != 0 && DLL_IsAppRegistered(program_id_)) {
    // Both ids are this program's own, since the running copy shares the same one. The error
    // returned next ends this start-up silently.
    DLL_SendMessage(program_id_, program_id_, APPMSG_ACTIVATE, 0, nullptr);
    return EH_New(WAPP_ERR_ALREADY_RUNNING, nullptr, nullptr);
  }
  // The resource module beside the program; without it start-up goes on.
  if (!qv::gui::CurrentResources()) {
    std::string why;
    resources_ = qv::gui::ResourceModule::OpenBesideProgram(kResourceModule, &why);
    if (resources_) qv::gui::SetCurrentResources(resources_.get());
  }
  std::optional<std::string> help = qv::gui::LoadStringResource(17133);
  // The help file name is required and its absence ends start-up, whereas a missing profile name
  // just leaves the one made from the program file's name.
  if (!help) return EH_New(WAPP_ERR_STRING_MISSING, nullptr, "%d", 17133);
  help_path_ = (std::filesystem::path(ProgramDirectoryText()) / *help).string();
  if (std::optional<std::string> profile = qv::gui::LoadStringResource(17134))
    profile_name_ = *profile;
  return nullptr;
}

// The dialog and messenger steps run even if the base hook returned an error, so that it can be
// shown; the connection table and installation database are skipped then.
ERRREC* ZQMgrApp::PostInitInstance(const ZQPathBase& program_directory) {
  ERRREC* error = ZQWinApp::PostInitInstance(program_directory);
  // The manager programs' error dialog also prints the chain.
  if (EHMGR* manager = GetErrorManager()) manager->printCallback = WAPP_ShowErrorDialogWithPrint;
  // The shared dialogs open over the main frame from now on; logins and the
  // choice of an installation are asked in dialogs.
  WAPP_SetDefaultParent(main_frame());
  WAPP_InstallGuiDialogs();
  if (!messenger_) {
    notify_ = std::make_unique<Notify>(this);
    messenger_ = std::make_unique<ZQAppMessenger>();
    // Without an id, a successful registration or a valid descriptor there is no watcher, and
    // waiting messages are read just when DispatchAppMessages is called directly. Start-up goes on
    // in each case.
    if (program_id_ != 0 && messenger_->Register(program_id_, notify_.get()) == HG_OK) {
      int fd = DLL_GetMessageDescriptor(program_id_);
      if (fd >= 0) {
        watcher_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(watcher_.get(), &QSocketNotifier::activated,
                         [this] { DispatchAppMessages(); });
      }
    }
  }
  if (!error && !connections_) {
    connections_ = std::make_unique<ZQConnectionTable>();
    EH_Delete(connections_->MarkChanged());
  }
  if (!error && connections_ && !installations_) {
    installations_ = std::make_unique<ZQInstallationManager>(connections_.get());
    // The chain from opening the database becomes the hook's result, so a database that cannot be
    // opened ends start-up.
    error = installations_->OpenInstallationDatabase(program_directory);
  }
  return error;
}

void ZQMgrApp::ExitInstanceHook() {
  ZQWinApp::ExitInstanceHook();
  // The module stays loaded until the windows that draw from it are gone
  // (the destructor); here the program stops using it for anything new.
}

int ZQMgrApp::DispatchAppMessages() {
  return program_id_ != 0 ? DLL_DispatchMessages(program_id_) : 0;
}

void ZQMgrApp::StartManager(std::uint16_t program) {
  // Without a messenger this returns silently, whereas SendToManager would show a message box.
  if (!messenger_) return;
  SendToManager(program, ZQAppMessage(APPMSG_ACTIVATE));
}

int ZQMgrApp::SendToManager(std::uint16_t program, const ZQAppMessage& message) {
  // A missing messenger is treated like a failed start, so the user still gets a message. Lack of
  // resources or memory picks string 17137, a program that cannot be found 17138, and any other
  // failure 17139.
  const int rc = messenger_ ? messenger_->Send(program, message) : HG_START_FAILED;
  if (rc == HG_OK) return rc;
  std::uint16_t text = 17139;
  if (rc == HG_NO_RESOURCES || rc == HG_NO_MEMORY)
    text = 17137;
  else if (rc == HG_NOT_FOUND || rc == HG_NO_EXECUTABLE)
    text = 17138;
  qv::gui::MessageBox(main_frame(), qv::gui::LoadStringResource(text).value_or(""), "", 0);
  return rc;
}

void ZQMgrApp::ReceiveAppMessage(std::uint32_t handle) {
  if (!messenger_) return;
  ZQAppMessage message;
  // A message that cannot be received is dropped without a report or a trace line.
  if (messenger_->Receive(handle, &message) != HG_OK) return;
  XJtrace_Write("message " + std::to_string(message.GetCode()) + " from " +
                std::to_string(message.GetSender()));
  OnAppMessage(message);
}

// Overrides can call this first and handle what returns 0. An activate message returns 1 even when
// there is no main frame to bring forward.
int ZQMgrApp::OnAppMessage(const ZQAppMessage& message) {
  if (message.GetCode() != APPMSG_ACTIVATE) return 0;
  if (qv::gui::MainFrame* frame = main_frame()) {
    frame->show();
    if (frame->isMinimized()) frame->showNormal();
    frame->raise();
    frame->activateWindow();
  }
  return 1;
}

// The checks run from cheap to costly and each one returns before anything has changed. The caller
// owns the returned chain.
ERRREC* ZQMgrApp::OpenInstallationFromMessage(const ZQAppMessage& message) {
  std::optional<std::string> location = ZQOpenInstallationLocation(message);
  if (!location) return EH_New(VOLUME_ERR_NO_INSTALLATION, nullptr, "%s", "(malformed request)");
  if (!installations_) return EH_New(VOLUME_ERR_NO_INSTALLATION, nullptr, "%s", location->c_str());
  ZQPath path;
  path.SetText(location->c_str());
  ZQInstallation installation;
  // Only a registered installation, and one that verifies, is opened.
  if (!installations_->FindByLocation(path, &installation))
    return EH_New(VOLUME_ERR_NO_INSTALLATION, nullptr, "%s", location->c_str());
  if (ERRREC* err = installations_->VerifyInstallation(&installation, 0)) return err;
  // Must come before OpenCurrentInstallation, which takes no argument and so depends on the
  // current installation being set.
  installations_->SetCurrentInstallation(installation.GetId());
  OpenCurrentInstallation();
  return nullptr;
}

void ZQMgrApp::OnOpenInstallation() {
  if (installations_ && installations_->SelectInstallation()) OpenCurrentInstallation();
}
