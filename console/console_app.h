// quendar, the console: the application object and its main window.
//
// ZQConsoleApp is program 6 of the suite. Its start-up reads the catalog's
// switches (HSM features, edition), which choose the Control Panel's menu,
// the main window's resources (23000 or 23002) and the opening screen
// (23822 or 23823, shown in place of the framework's loading notice while
// "Splash Screen" is on); after the framework's start-up it makes the
// database pool, sets the main window's timer 1 to 500 ms and opens the
// Control Panel of the current installation (else of the "Initial
// Document" when it names a registered installation, else of the first
// listed one).
//
// Idle calls step every Control Panel's alert monitor once; the 500 ms
// timer refreshes the alert palettes, flashes the minimised main window
// while the most recently opened Control Panel reports an alert of value 1,
// and starts idle processing again. At most one Control Panel exists per
// installation; opening one that exists brings it to the front.
//
// The console's other windows (Job Queue, System Messages, Resource
// Monitor, the planner windows, the reports, the cue cards, the viewer) are
// not part of this build: their commands say so in a message box.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "console/about_box.h"
#include "console/catalog_switches.h"
#include "console/console_profile.h"
#include "guifw/main_frame.h"
#include "guifw/spinner_client_app.h"
#include "guifw/win_app.h"

class ZQConsStupidDocument;
class ZQDatabasePool;

// The framework's application the console stands on: job monitoring's.
using ZQConsoleAppBase = ZQSpinnerClientApp;

class ZQConsoleWindowProfile : public ZQConsoleProfile {
 public:
  using ZQConsoleProfile::ZQConsoleProfile;
  int RunPreferences() override;
};

class ZQConsoleWnd : public ZQIPCFrameWnd {
 public:
  ZQConsoleWnd();
  void GetToolBarInfo(int kind, TOOLBARINFO* info) override;
  void GetStatusBarInfo(STATUSBARINFO* info) override;

 protected:
  void OnTimer(std::uint16_t id) override;
  void closeEvent(QCloseEvent* event) override;
};

class ZQConsoleApp : public ZQConsoleAppBase {
 public:
  static constexpr std::uint16_t kProgramId = 6;
  static constexpr int kAlertTimerMs = 500;

  // program_dir: the directory of the catalog and the installation
  // database (empty: the program file's).
  explicit ZQConsoleApp(const std::string& program_dir = "");
  ~ZQConsoleApp() override;
  static ZQConsoleApp* Current();

  [[nodiscard]] ERRREC* PreInitInstance(const ZQPathBase& program_directory) override;
  [[nodiscard]] ERRREC* PostInitInstance(const ZQPathBase& program_directory) override;
  bool OnIdle(long count) override;
  void OpenCurrentInstallation() override;

  ZQConsStupidDocument* OpenControlPanel(int installation);
  ZQConsStupidDocument* FindCurrentControlPanel() const;
  bool AnyControlPanelOpen() const { return !panels_.empty(); }
  const std::vector<ZQConsStupidDocument*>& ControlPanels() const { return panels_; }
  void CloseAllWindows();
  void OnAlertTimer(std::uint16_t id);
  // The windows that later parts of the console add; until then a clear
  // message (window: its name).
  void OpenUnavailable(const char* window);
  struct Unavailable {
    std::uint16_t command;
    const char* window;
  };
  // The console's windows beside the Control Panel, by the names their
  // commands give OpenUnavailable: once a window's opener is set, its
  // commands open it for the current installation instead of the message.
  using WindowOpener = std::function<void(int installation)>;
  static void SetWindowOpener(const std::string& window, WindowOpener opener);
  // Steps of those windows in the idle calls (true: more idle calls wanted).
  using IdleStep = std::function<bool()>;
  static void AddIdleStep(IdleStep step);
  // Gives a target's commands of windows not built here that message.
  static void RouteUnavailable(qv::gui::CommandTarget& target,
                               std::initializer_list<Unavailable> commands);
  ZQDatabasePool* GetDatabasePool() const { return pool_.get(); }
  ZQConsoleProfile* GetConsoleProfile() const;
  const qv::console::CatalogSwitches& Switches() const { return switches_; }
  // The text file viewer's template (23825).
  qv::gui::DocTemplate* ViewerTemplate() const { return viewerTemplate_; }
  bool HsmEnabled() const { return switches_.hsm; }
  OpeningScreenWindow* GetOpeningScreen() const { return opening_.get(); }
  void ApplyPalettePreferences();

  // The Control Panel documents register themselves.
  void AddPanel(ZQConsStupidDocument* document);
  void RemovePanel(ZQConsStupidDocument* document);

 private:
  void AddCommands();
  std::unique_ptr<ZQDatabasePool> pool_;
  std::vector<ZQConsStupidDocument*> panels_;
  qv::gui::DocTemplate* panelTemplate_ = nullptr;
  qv::console::CatalogSwitches switches_;
  qv::gui::DocTemplate* viewerTemplate_ = nullptr;
  qv::gui::DocTemplate* AddViewerTemplate();
  bool catalogRead_ = false;
  std::unique_ptr<OpeningScreenWindow> opening_;
};
