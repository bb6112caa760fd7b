// The main frame of the suite's graphical programs (ZQFrameWnd) and the one
// that also receives inter-program messages (ZQIPCFrameWnd).
//
// Create loads the frame from its resource id and builds its bars from the
// descriptions the derived frame returns: a toolbar (GetToolBarInfo: button
// ids, bitmap, image size, bar height; buttons are the image plus 8 by 7
// pixels) and a status bar (GetStatusBarInfo: indicator ids, the first the
// message pane). The user's settings decide what shows: the toolbar kind
// ("Toolbar", only while "Save Frame" is on), tips or status-line prompts
// ("Tool Tips"), "Tool Bar" and "Status Bar". A timer of 1200 ms keeps the
// application's idle work going while input is quiet.
//
// Closing calls the application's OnMainFrameClosing, saves the placement
// under "Frame" when "Save Frame" is on (and "Persistence Lock" is off, or
// Shift and Ctrl are held), then destroys the window; a failed profile write
// is reported and closing goes on.
//
// Threads: the user-interface thread only.
#pragma once

#include <QColor>
#include <cstdint>
#include <string>

#include "guifw/control_bars.h"
#include "platform/gui/frame_window.h"
#include "platform/hestgate/hestgate.h"

class ZQWinApp;

inline constexpr std::uint16_t AFX_IDW_TOOLBAR = 0xE800;
inline constexpr std::uint16_t AFX_IDW_STATUS_BAR = 0xE801;
inline constexpr std::uint16_t ID_TOGGLE_TOOLBAR = 37010;
inline constexpr std::uint16_t ID_FRAME_EXIT = 37016;

struct TOOLBARINFO {
  std::uint16_t count = 0;  // 0: no toolbar
  const std::uint16_t* ids = nullptr;
  std::uint16_t bitmap = 0;
  int image_width = 0, image_height = 0;
  int height = 0;
};

struct STATUSBARINFO {
  std::uint16_t count = 0;  // 0: no status bar
  const std::uint16_t* ids = nullptr;
};

class ZQFrameWnd : public qv::gui::MainFrame {
 public:
  // The running application when it is a ZQWinApp.
  ZQFrameWnd();
  explicit ZQFrameWnd(ZQWinApp* app);
  ~ZQFrameWnd() override;

  void SetApplication(ZQWinApp* app) { app_ = app; }
  ZQWinApp* GetApplication() const { return app_; }
  // Loads the frame (menu, accelerators, title, icon) and builds it; false
  // when the frame does not load or its bars cannot be made.
  bool Create(std::uint16_t resource_id);

  // 0: go on, -1: fail.
  virtual int OnCreateFrame() { return 0; }
  virtual void GetToolBarInfo(int kind, TOOLBARINFO* info);
  virtual void GetStatusBarInfo(STATUSBARINFO* info);

  ZQTipToolBar* GetToolBar() const { return toolbar_; }
  ZQProgressBar* GetStatusBar() const { return status_; }
  int GetToolbarKind() const { return toolbar_kind_; }
  int GetIdleTimerId() const { return idle_timer_id_; }

  // By pane id; the pane is repainted at once when its text changed.
  void SetPaneText(std::uint16_t pane_id, const std::string& text);
  void SetPaneTextColored(std::uint16_t pane_id, const std::string& text, QColor colour);
  // Pane 0 of the status bar shows the prompts and the idle message.
  void SetMessageText(const std::string& text) override;
  // The bars' idle update (tips hidden when the cursor left, button states).
  void IdleUpdateBars();
  void OnToggleToolBar();

 protected:
  void OnTimer(std::uint16_t id) override;
  void closeEvent(QCloseEvent* event) override;
  // The modifier keys held while closing.
  virtual Qt::KeyboardModifiers CloseModifiers() const;

 private:
  void Init();
  bool ApplyToolBar(const TOOLBARINFO& info);
  void ReportProfileFailure();
  ZQWinApp* app_ = nullptr;
  int idle_timer_id_ = 0;
  ZQProgressBar* status_ = nullptr;
  ZQTipToolBar* toolbar_ = nullptr;
  int toolbar_kind_ = 0;
};

// The main frame of a program registered with the messaging library: each
// arriving message goes to the application (ZQMgrApp::ReceiveAppMessage).
class ZQIPCFrameWnd : public ZQFrameWnd, public HGNotifyWindow {
 public:
  using ZQFrameWnd::ZQFrameWnd;
  void OnHestgateMessage(std::uint32_t handle) override { OnAppMessageArrived(handle); }
  int OnAppMessageArrived(std::uint32_t handle);
};
