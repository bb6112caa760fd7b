// The framework's small test program: a main frame with a toolbar and a
// status bar, one kind of MDI child that remembers its place, and an
// application that reports what reaches it on standard output. Tests and
// screenshots use it, in process (the frame) and as a program.
#pragma once

#include <cstdint>
#include <string>

#include "guifw/main_frame.h"
#include "guifw/mdi_child.h"
#include "guifw/win_app.h"

namespace qv::testapp {

// Toolbar buttons (the six images of bitmap 20000, one separator) and the
// status panes: the message pane and three indicators.
inline constexpr std::uint16_t kButtons[] = {37201, 37200, 37203, 0, 37204, 37205, 37202};
inline constexpr std::uint16_t kPanes[] = {0, 59137, 59138, 59139};
inline constexpr const char* kChildKey = "Test Child";

class Frame : public ZQIPCFrameWnd {
 public:
  using ZQIPCFrameWnd::ZQIPCFrameWnd;
  void GetToolBarInfo(int kind, TOOLBARINFO* info) override;
  void GetStatusBarInfo(STATUSBARINFO* info) override;
};

class Child : public ZQPersMDIChildWnd {
 public:
  using ZQPersMDIChildWnd::ZQPersMDIChildWnd;
};

// The child's template: a document shown by a view that writes its title.
std::unique_ptr<qv::gui::DocTemplate> MakeChildTemplate();

class App : public ZQMgrApp {
 public:
  // program: the program id (0: none); program_dir: empty for the
  // directory of the program file; splash: show the start-up splash.
  App(std::uint16_t program, const std::string& program_dir, bool splash = false);
  int OnAppMessage(const ZQAppMessage& message) override;
  void OpenCurrentInstallation() override;
};

}  // namespace qv::testapp
