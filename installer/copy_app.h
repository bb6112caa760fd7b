// copy, the installation copier: the application, its single document, the
// dark full-screen frame and view, and the progress box.
//
// The program runs once through: the install-disk check at start-up, the
// frame and view, the Install command that the view posts to itself, the
// installer's start, and the exit command posted to the frame whatever
// happened. Its resources are its own, compiled into the program file.
//
// Thread rules: everything runs on the user-interface thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "installer/install_steps.h"
#include "platform/gui/dialog.h"
#include "platform/gui/dialog_units.h"
#include "platform/gui/frame_window.h"

// The commands of menu 2.
inline constexpr std::uint16_t kCmdInstall = 32771;
inline constexpr std::uint16_t kCmdExit = 57665;

class ZQCopyDoc : public qv::gui::Document {};

class ZQCopyView : public qv::gui::View {
 public:
  ZQCopyView();
  void OnInitialUpdate() override;
  void OnDraw(qv::gui::DeviceContext& dc) override;

 private:
  void OnInstall();
};

class ZQCopyMainFrame : public qv::gui::MainFrame {
 public:
  ZQCopyMainFrame();
  // Covers the screen with the client area: the menu bar lies above its top.
  void PlaceOnScreen();
};

class ZQCopyProgressDialog : public qv::gui::Dialog {
 public:
  explicit ZQCopyProgressDialog(QWidget* parent);

 protected:
  bool OnInitDialog() override;
};

class ZQCopyApp : public qv::gui::Application, public qv::installer::CopyHost {
 public:
  // `program_path`: the program file (its directory is the install disk).
  explicit ZQCopyApp(std::string program_path);
  static ZQCopyApp* Current();

  bool InitInstance() override;

  std::optional<std::string> String(std::uint16_t id) const override;
  void Message(const std::string& text, const std::string& caption, unsigned flags) override;

  const qv::installer::InstallDisk& disk() const { return disk_; }
  // The installer started by the Install command (for the program's tests).
  pid_t installer_pid() const { return installer_pid_; }
  void SetInstallerPid(pid_t pid) { installer_pid_ = pid; }

 private:
  std::string program_path_;
  qv::installer::InstallDisk disk_;
  pid_t installer_pid_ = -1;
};

namespace qv::installer {

// Where the frame goes: x 0, y above the screen by the caption and menu
// heights, the screen's width, and its height plus both; the same size is
// the frame's largest.
qv::gui::PixelRect CopyFramePlacement(int screen_width, int screen_height, int caption_height,
                                      int menu_height);

// The colour of the view: solid dark blue (red 0, green 0, blue 128).
inline constexpr unsigned kViewColour = 0x800000;  // 0x00BBGGRR

}  // namespace qv::installer
