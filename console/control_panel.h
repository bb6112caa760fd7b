// The Control Panel: the console's home window for one installation.
//
// ZQInstallationDocument is the base document of every console window that
// shows one installation (its number and its installation session).
// ZQConsStupidDocument owns the installation's alert monitor, steps it from
// the application's idle calls and reports its flags; ZQConsStupidView is
// the tab view of the four pages (Basics, Status, Reports, Managers) of
// large bitmap buttons; ZQConsStupidChildWnd is the fixed-size child frame
// that owns the alert palette and the managers palette and carries the
// palettes' commands.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "console/alert_monitor.h"
#include "console/palette_bar.h"
#include "guifw/tab_view.h"
#include "platform/gui/dialog.h"
#include "platform/gui/frame_window.h"

class ZQDatabasePool;
class ZQInstallationSession;

class ZQInstallationDocument : public qv::gui::Document {
 public:
  ZQInstallationDocument();
  ~ZQInstallationDocument() override;
  // Opens installation n's session through the pool and activates it.
  [[nodiscard]] ERRREC* OpenInstallation(ZQDatabasePool* pool, std::uint16_t n);
  std::uint16_t GetInstallationNumber() const { return number_; }
  ZQInstallationSession* GetSession() const { return session_.get(); }
  // Brings the frame of the first view to the top, restored.
  void BringViewToTop();
  qv::gui::ChildFrame* Frame() const;

 private:
  std::uint16_t number_ = 0;
  std::unique_ptr<ZQInstallationSession> session_;
};

// A console window's form at its minimum size, and the MDI frame around it
// fixed to fit it.
void ZQFitFrameToMinimum(QWidget* form);

class ZQConsStupidDocument : public ZQInstallationDocument, public ZQAlertHost {
 public:
  ZQConsStupidDocument();
  ~ZQConsStupidDocument() override;

  [[nodiscard]] ERRREC* Open(std::uint16_t n);
  void IdleStep();
  // 1 when an alert of value 1 is on.
  int TimerStep();
  // Whether the monitor is in the middle of a pass (it wants more idle
  // calls than the timer gives).
  bool WantsIdle() const;
  bool CanCloseFrame();

  ZQAlertMonitor* GetMonitor() const { return monitor_.get(); }
  ZQAlertFlags Flags() const;
  const ERRREC* GetJobServerError() const {
    return monitor_ ? monitor_->GetJobServerError() : nullptr;
  }

  // ZQAlertHost.
  void BeginWait() override;
  void EndWait() override;
  void ReportAndFree(ERRREC* chain) override;

 private:
  std::unique_ptr<ZQAlertMonitor> monitor_;
  std::size_t passes_ = 0;  // the monitor's passes written to the trace log
};

// One page of the Control Panel: a form of bitmap buttons.
class ZQConsStupidPage : public qv::gui::FormView {
 public:
  struct Button {
    std::uint16_t id;
    std::string caption;              // names its pictures: caption + "U", caption + "D"
    std::uint16_t hsmLabel, hsmText;  // hidden with the HSM features off (0: always shown)
  };
  ZQConsStupidPage(std::uint16_t template_id, std::vector<Button> buttons);
  void OnInitialUpdate() override;
  ZQConsStupidDocument* Doc() const;

 private:
  std::vector<Button> buttons_;
};

class ZQConsStupidView : public CTabView {
 public:
  void OnInitialUpdate() override;
  void OnPageChanging(qv::gui::View*, qv::gui::View*) override {}
};

class ZQConsStupidChildWnd : public qv::gui::ChildFrame {
 public:
  ZQConsStupidChildWnd(qv::gui::DocTemplate* tmpl, std::unique_ptr<qv::gui::Document> doc,
                       qv::gui::View* view);
  ~ZQConsStupidChildWnd() override;

  // The palettes were made (a failure fails the window's opening).
  bool PalettesMade() const { return palettesMade_; }
  void SetDocument(ZQConsStupidDocument* document);
  void ShowAlertPalette(bool on);
  void ShowMgrPalette(bool on);
  void UpdateAlertButtons() { alert_.UpdateAlertButtons(); }
  void CheckPalettesCursor();
  ZQAlertPalette& AlertPalette() { return alert_; }
  ZQPaletteBar& ManagersPalette() { return managers_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void PaletteCommand(std::uint16_t id);
  void SavePalettePositions();
  ZQAlertPalette alert_;
  ZQPaletteBar managers_;
  ZQConsStupidDocument* document_ = nullptr;
  bool palettesMade_ = false;
};

// The Control Panel's template (resource 23827 with the HSM features, else
// 23810).
std::unique_ptr<qv::gui::DocTemplate> ZQMakeControlPanelTemplate(bool hsm);
