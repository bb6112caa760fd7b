// The login dialog (template 17988 "Login Information") and the default
// parent of the shared dialogs.
//
// The shared dialogs are made without knowing which window is in front: they
// take the default dialog parent, which the manager programs set to their
// main frame once it is up (none before: the dialogs are top-level windows).
//
// ZQLoginDialog asks for the login name and password of a machine. On OK
// both are read (at most 256 and 128 characters; the edits take no more),
// upper-cased when asked, and handed to the caller's buffers by Ask; the
// password is then wiped from the dialog's own buffer and its edit. The
// password is never logged or kept anywhere else.
//
// ZQGuiDialogs is what the login and installation classes of jobnet call
// (WAPP_AskLogin, WAPP_ChooseInstallation): the login dialog and the
// installation selection. WAPP_InstallGuiDialogs puts it in place of the
// terminal dialogs.
//
// Threads: the user-interface thread only.
#pragma once

#include <QWidget>
#include <cstddef>
#include <cstdint>

#include "jobnet/app_dialogs.h"
#include "platform/gui/dialog.h"

inline constexpr std::uint16_t ZQ_LOGIN_TEMPLATE = 17988;
inline constexpr std::uint16_t ZQ_LOGIN_MACHINE = 100;
inline constexpr std::uint16_t ZQ_LOGIN_NAME = 101;
inline constexpr std::uint16_t ZQ_LOGIN_PASSWORD = 102;

void WAPP_SetDefaultParent(QWidget* window);
QWidget* WAPP_GetDefaultParent();

class ZQLoginDialog : public qv::gui::Dialog {
 public:
  // The login name given is the starting value (upper-cased when asked).
  ZQLoginDialog(const char* machine, const char* login_name, int upper_case);
  ~ZQLoginDialog() override;

  // Runs the dialog; 1 on OK with the login name (WAPP_USER_SIZE bytes) and
  // the password (WAPP_PASSWORD_SIZE bytes) copied out, else 0 with the
  // buffers unchanged.
  static int Ask(const char* machine, char* login_name, char* password, int upper_case);

  const char* LoginName() const { return login_; }
  // Copies the password out and wipes the dialog's copy.
  void TakePassword(char* out, std::size_t size);
  bool Initialised() const { return initialised_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  const char* machine_;
  char login_[WAPP_USER_SIZE] = {};
  char password_[WAPP_PASSWORD_SIZE] = {};
  int upper_case_;
  bool initialised_ = false;
};

class ZQGuiDialogs : public ZQAppDialogs {
 public:
  int AskLogin(const char* machine, char* user, char* password, int upper_case) override;
  int ChooseInstallation(ZQInstallationManager* manager) override;
};

// Installs the graphical dialogs for jobnet's WAPP_AskLogin and
// WAPP_ChooseInstallation (once per process; later calls do nothing).
void WAPP_InstallGuiDialogs();
