// tolvane's application object: the resource manager on the graphical
// programs' framework, program id 2 (profile section "tolvane:Profile").
//
// Start-up adds to the framework's: the main frame ZQResFrame from
// resource 20000, the two document templates (20001 first edition, 20002
// second; ZQResDoc in a ZQResFrameWnd with a ZQResTreeView), the child
// frame's placement key "Child Frame", the tree pictures (bitmap 20135),
// the database pool, and the current installation opened (else the
// profile's "Initial Document" when it names a registered installation).
//
// The table of open installations maps an installation's name to the
// document that shows it: a second request for an open installation only
// brings its window forward. An installation whose rights do not make the
// operator an administrator is refused with 0x69000D.
//
// Open-installation messages (inter-program code 200, 1088 bytes holding
// the location) from the suite's other programs open the installation only
// when the location is a registered installation that verifies; anything
// else is ignored (noted in the trace log).
//
// One copy runs per user: the messaging registry lives in the user's own
// runtime directory and takes connections of the same user only, so
// another user's tolvane neither blocks nor reaches this one.
//
// Busy state: BeginBusy puts a small input-blocking child over the main
// frame with the wait cursor; EndBusy takes it away.
//
// Threads: the user-interface thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "guifw/busy_window.h"
#include "guifw/spinner_client_app.h"
#include "jobnet/installation_session.h"
#include "resmgr/res_doc.h"

// The framework class the resource manager builds on: the graphical
// programs' application with job monitoring.
using ZQResAppBase = ZQSpinnerClientApp;

inline constexpr std::uint16_t ZQRES_PROGRAM_ID = 2;
inline constexpr std::uint16_t ID_RES_TEMPLATE_FIRST = 20001;
inline constexpr std::uint16_t ID_RES_TEMPLATE_SECOND = 20002;
inline constexpr std::uint16_t ID_RES_TREE_BITMAP = 20135;

class ZQResApp : public ZQResAppBase, public ZQResDocHost {
 public:
  // program_dir: the directory of the catalog and the installation
  // database; empty for the program file's own.
  explicit ZQResApp(const std::string& program_dir = {});
  ~ZQResApp() override;
  static ZQResApp* Current();

  [[nodiscard]] ERRREC* PreInitInstance(const ZQPathBase& program_directory) override;
  [[nodiscard]] ERRREC* PostInitInstance(const ZQPathBase& program_directory) override;
  void ExitInstanceHook() override;
  void OnMainFrameClosing() override;
  void OpenCurrentInstallation() override;
  int OnAppMessage(const ZQAppMessage& message) override;

  ZQBusyWindow* BeginBusy();
  void EndBusy();
  bool IsBusy() const { return busy_ != nullptr; }

  // ZQResDocHost.
  ZQDatabasePool* GetDatabasePool() override { return pool_.get(); }
  ZQInstallationManager* GetInstallationManager() override {
    return ZQResAppBase::GetInstallationManager();
  }
  ZQProfileApp* GetProfileApp() override { return this; }
  void SetStatusText(std::uint16_t pane, const std::string& text) override {
    ZQResAppBase::SetStatusText(pane, text);
  }
  void ReportAndFree(ERRREC* chain) override;
  int AskUser(const std::string& text, unsigned flags) override;
  std::map<std::string, ZQResDoc*>& GetOpenInstallations() override { return open_; }
  void EnterBusy() override { BeginBusy(); }
  void LeaveBusy() override { EndBusy(); }
  void PostCommand(ZQResDoc* doc, std::uint16_t command) override;
  int SendToProgram(std::uint16_t program, const ZQAppMessage& message) override {
    return SendToManager(program, message);
  }
  // The machine scanner's filler of an empty list (resmgr/scanner.h).
  ZQResListFiller* GetListFiller() override;
  // Raises the queued job's status window or opens one.
  [[nodiscard]] ERRREC* OpenJobStatus(QJOB* job, ZQInstallationSession* session) override;

  qv::gui::DocTemplate* GetTemplate(int edition) const { return edition ? second_ : first_; }

 private:
  std::unique_ptr<ZQDatabasePool> pool_;
  std::map<std::string, ZQResDoc*> open_;
  std::unique_ptr<ZQBusyWindow> busy_;
  qv::gui::DocTemplate* first_ = nullptr;
  qv::gui::DocTemplate* second_ = nullptr;
};
