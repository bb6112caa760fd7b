// The application object of the suite's graphical programs.
//
// ZQWinApp owns the start-up sequence and the process-wide services every
// window uses: the profile, the child-frame registry, the application font,
// the message catalog, the error manager, the idle-task queue and the
// temporary directory. InitInstance runs, in this order: temporary
// directory (TMP, TEMP, else the system's), program directory, country
// defaults, the ISAM engine, PreInitInstance, profile, frame registry,
// application font, the main frame (created, loaded from its resource id,
// placed and shown), the catalog of the program directory, the error
// manager, PostInitInstance. The catalog and the error manager are made
// even after an earlier failure, so the failure can be shown. Any error
// ends the start-up (InitInstance false): it is reported through the error
// manager, or, without one (no catalog), written to standard error; the
// "already running" error alone stays silent.
//
// ZQMgrApp adds what the suite's manager programs share: one running copy
// per program id (a second copy activates the first and ends), the resource
// module beside the program, the help and profile file names, the
// inter-program messenger (its descriptor is watched by the event loop),
// the connection table, the installation manager over the installation
// database of the program directory, the Managers and Help commands.
//
// A request from another program to open an installation at a location
// (OpenInstallationFromMessage) is honoured only for a location that is a
// registered installation and verifies; anything else is reported and
// nothing is opened.
//
// Main-frame placement: the saved "Frame" placement when "Save Frame" is on
// and one is stored; otherwise on a screen wider than 640 pixels a window
// with 1/20 margins (ZQDefaultFramePlacement), else maximized.
//
// Threads: the user-interface thread only; one application per process.
#pragma once

#include <QColor>
#include <QFont>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/path_class.h"
#include "guifw/app_message.h"
#include "guifw/app_profile.h"
#include "guifw/error_display.h"
#include "guifw/frame_registry.h"
#include "guifw/idle_tasks.h"
#include "guifw/preferences_dialog.h"
#include "platform/gui/frame_window.h"

struct EHMGR;
struct ERRREC;
struct RSC;
class QSocketNotifier;
class ZQConnectionTable;
class ZQInstallationManager;
class ZQFrameWnd;
class ZQBaseScrollView;
class ZQTimedDialog;

namespace qv::gui {
class ResourceModule;
}

// Error codes of the framework (module WAPP).
inline constexpr std::uint32_t WAPP_ERR_PROFILE_WRITE = 0x690001;
inline constexpr std::uint32_t WAPP_ERR_STRING_MISSING = 0x69000B;  // "%d": the string id
inline constexpr std::uint32_t WAPP_ERR_ALREADY_RUNNING = 0x69000E;
inline constexpr std::uint32_t ISAM_ERR_MODULE = 0x20000;

// Commands of the application.
inline constexpr std::uint16_t ID_APP_PREFERENCES = 37019;
inline constexpr std::uint16_t ID_OPEN_INSTALLATION = 37018;
inline constexpr std::uint16_t ID_MANAGERS_FILE = 37201;
inline constexpr std::uint16_t ID_MANAGERS_RESOURCE = 37200;
inline constexpr std::uint16_t ID_MANAGERS_MEDIA = 37203;
inline constexpr std::uint16_t ID_MANAGERS_DEVICE = 37204;
inline constexpr std::uint16_t ID_MANAGERS_CONFIGURATION = 37205;
inline constexpr std::uint16_t ID_MANAGERS_CONSOLE = 37202;
inline constexpr std::uint16_t ID_HELP_SUPPORT = 37020;
inline constexpr std::uint16_t ID_HELP_PRODUCTS = 37021;
inline constexpr std::uint16_t ID_HELP_LEGEND = 37023;
inline constexpr std::uint16_t ID_HELP_INDEX = 57666;
inline constexpr std::uint16_t ID_HELP_USING = 57667;
inline constexpr std::uint16_t ID_CONTEXT_HELP = 57668;
inline constexpr std::uint16_t ID_HELP = 57669;

// The frame's default rectangle and show state on a screen of that size.
struct ZQFramePlacement {
  int top = 0, left = 0, bottom = 0, right = 0;
  bool maximized = false;
};
ZQFramePlacement ZQDefaultFramePlacement(int screen_width, int screen_height);

class ZQWinApp : public qv::gui::Application, public ZQProfileApp, public ZQPreferencesTarget {
 public:
  ZQWinApp();
  ~ZQWinApp() override;
  static ZQWinApp* Current();

  bool InitInstance() override;
  int ExitInstance() override;
  bool OnIdle(long count) override;

  // Start-up hooks; each returns an error chain (null: success).
  [[nodiscard]] virtual ERRREC* PostInitInstance(const ZQPathBase& program_directory);
  [[nodiscard]] virtual ERRREC* PreInitInstance(const ZQPathBase& program_directory);
  virtual void ExitInstanceHook() {}
  virtual void OnMainFrameClosing() {}
  // Seconds since 1970 of the last idle pass; 0: none recorded.
  virtual long GetLastIdleTime() { return 0; }

  ZQFrameWnd* GetMainFrame() const;
  ZQAppProfile* GetProfile() const { return profile_.get(); }
  ZQFrameRegistry* GetFrameRegistry() const { return registry_.get(); }
  RSC* GetMessageCatalog() const { return catalog_; }
  EHMGR* GetErrorManager() const { return ehmgr_; }
  const QFont* GetAppFont() const { return font_.get(); }
  std::uint16_t GetProgramId() const { return program_id_; }
  const ZQPath& GetTempDirectory() const { return temp_directory_; }
  const ZQPath& GetProgramDirectory() const { return program_directory_; }
  const std::string& ProgramDirectoryText() const { return program_dir_text_; }
  ZQIdleQueue& IdleTasks() { return *idle_tasks_; }
  // Queues a task for the idle passes (once; the application then owns it).
  // A full queue is reported through the error manager and the task stays
  // the caller's: ZQIDLE_FULL.
  int AddIdleTask(ZQIdleTask* task);
  // Takes a queued task out, destroying it when `destroy` is set;
  // ZQIDLE_NOT_QUEUED for a task that is not queued.
  int RemoveIdleTask(ZQIdleTask* task, int destroy);

  // The scroll views that follow the application font and the "Horz Scroll
  // Bars" setting (at most 64); a failure is reported.
  void RegisterView(ZQBaseScrollView* view);
  void UnregisterView(ZQBaseScrollView* view);
  std::size_t ViewCount() const { return views_.size(); }
  ZQTimedDialog* GetSplash() const { return splash_; }

  // ZQPreferencesTarget: the Preferences dialog applies its choices here.
  bool HasToolBar() const override;
  void SetToolTips(bool on) override;
  void ShowToolBar(bool on) override;
  bool HasStatusBar() const override;
  void ShowStatusBar(bool on) override;
  bool SetApplicationFont(const QFont& font) override;
  // Every registered view takes the application font / the setting.
  void NotifyFontChanged() override;
  void NotifyScrollBarsChanged() override;
  void RecalcLayout() override;

  void SetStatusText(std::uint16_t pane_id, const std::string& text);
  void SetStatusTextColored(std::uint16_t pane_id, const std::string& text, QColor colour);
  bool IsMainFrameActive() const;
  // Reports the chain through the error manager (standard error without
  // one) and frees it.
  void ReportError(ERRREC* chain);

  // ZQProfileApp: the private profile file of the user.
  std::string GetProfileString(std::string_view section, std::string_view key,
                               std::string_view def) override;
  int GetProfileInt(std::string_view section, std::string_view key, int def) override;
  bool WriteProfileString(std::string_view section, std::string_view key,
                          std::string_view value) override;
  bool WriteProfileInt(std::string_view section, std::string_view key, int value) override;
  std::optional<std::string> LoadString(std::uint32_t id) override;
  const std::string& ProfileName() const { return profile_name_; }

 protected:
  // Members the program's own constructor sets before InitInstance.
  std::uint16_t program_id_ = 0;
  std::uint16_t main_frame_id_ = 17000;
  int splash_id_ = 17998;
  int isam_files_ = 132;
  // The main frame class: makes the main frame (a ZQFrameWnd by default).
  std::function<qv::gui::MainFrame*()> main_frame_class_;
  std::unique_ptr<ZQAppProfile> profile_;
  std::unique_ptr<ZQFrameRegistry> registry_;
  std::string profile_name_;
  std::string help_path_;
  // The program directory; empty: the directory of the program file. A test
  // program may set it before InitInstance.
  std::string program_directory_override_;

  virtual void OnPreferences();
  // Help by context number: the help file's page in the help viewer.
  virtual void ShowHelp(unsigned context);

 private:
  void PlaceMainFrame(qv::gui::MainFrame* frame);
  void DismissSplash();
  std::vector<ZQBaseScrollView*> views_;
  ZQTimedDialog* splash_ = nullptr;
  ZQPath program_directory_;
  std::string program_dir_text_;
  ZQPath temp_directory_;
  bool vmem_ = false;
  bool isam_ = false;
  std::unique_ptr<ZQIdleQueue> idle_tasks_ = std::make_unique<ZQIdleQueue>();
  std::unique_ptr<QFont> font_;
  RSC* catalog_ = nullptr;
  EHMGR* ehmgr_ = nullptr;
};

class ZQMgrApp : public ZQWinApp {
 public:
  ZQMgrApp();
  ~ZQMgrApp() override;
  static ZQMgrApp* Current();

  [[nodiscard]] ERRREC* PostInitInstance(const ZQPathBase& program_directory) override;
  [[nodiscard]] ERRREC* PreInitInstance(const ZQPathBase& program_directory) override;
  void ExitInstanceHook() override;
  virtual void OpenCurrentInstallation() {}
  // 1 when the message was handled.
  virtual int OnAppMessage(const ZQAppMessage& message);

  ZQAppMessenger* GetAppMessenger() const { return messenger_.get(); }
  ZQConnectionTable* GetConnectionTable() const { return connections_.get(); }
  ZQInstallationManager* GetInstallationManager() const { return installations_.get(); }
  const std::string& HelpPath() const { return help_path_; }

  // Sends "activate" to the program, which the messaging library starts
  // when it does not run; failures are shown in a message box.
  void StartManager(std::uint16_t program);
  // Sends the message to the program (which the messaging library starts
  // when it does not run); a failure, such as a program this site has not
  // installed, is shown in a message box. The messaging library's result.
  int SendToManager(std::uint16_t program, const ZQAppMessage& message);
  void ReceiveAppMessage(std::uint32_t handle);
  // Opens the installation a message names, once it is known to be a
  // registered installation and verifies; an error chain otherwise.
  [[nodiscard]] ERRREC* OpenInstallationFromMessage(const ZQAppMessage& message);
  // Reads the messages waiting for this program now (the event loop calls
  // it when the messenger's descriptor is readable).
  int DispatchAppMessages();

 private:
  class Notify;
  void OnOpenInstallation();
  std::unique_ptr<qv::gui::ResourceModule> resources_;
  std::unique_ptr<Notify> notify_;
  std::unique_ptr<ZQAppMessenger> messenger_;
  std::unique_ptr<QSocketNotifier> watcher_;
  std::unique_ptr<ZQConnectionTable> connections_;
  std::unique_ptr<ZQInstallationManager> installations_;
};
