// The two dialogs of the graphical programs' framework that the login and
// installation classes call: the login dialog (WAPP_AskLogin) and the
// choice of an installation (WAPP_ChooseInstallation). They are reached
// through a narrow interface: the GUI framework installs its dialogs; until
// it does, qv::TerminalDialogs asks on the controlling terminal (the
// password is read without echo), and where the process has no terminal
// every dialog answers "cancelled" (0).
//
// Passwords pass through caller buffers only; nothing here keeps or logs
// them, and the terminal's own copies are wiped.
//
// Threads: the graphical program's one thread.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

class ZQInstallationManager;

inline constexpr std::size_t WAPP_USER_SIZE = 257;
inline constexpr std::size_t WAPP_PASSWORD_SIZE = 129;

class ZQAppDialogs {
 public:
  virtual ~ZQAppDialogs() = default;
  // Asks for the user and password of a machine. user holds the offered
  // user on entry (WAPP_USER_SIZE bytes); password is WAPP_PASSWORD_SIZE
  // bytes. 1 when the operator confirmed (both are then filled), else 0.
  // upper_case: the answers are taken in upper case.
  virtual int AskLogin(const char* machine, char* user, char* password, int upper_case) = 0;
  // Lets the operator choose one of the manager's installations and makes
  // it current. 1 when an installation was made current.
  virtual int ChooseInstallation(ZQInstallationManager* manager) = 0;
};

// Installs the dialogs (null: the terminal dialogs again); returns the
// previous ones (null for the terminal dialogs).
ZQAppDialogs* WAPP_SetDialogs(ZQAppDialogs* dialogs);
int WAPP_AskLogin(const char* machine, char* user, char* password, int upper_case);
int WAPP_ChooseInstallation(ZQInstallationManager* manager);

namespace qv {

// The dialogs on a terminal: prompts go to `out`, answers come from `in`;
// when `in` is a terminal, the password is read with echo switched off.
class TerminalDialogs : public ZQAppDialogs {
 public:
  // Streams of the controlling terminal (/dev/tty), opened when first used.
  TerminalDialogs() = default;
  TerminalDialogs(std::FILE* in, std::FILE* out) : in_(in), out_(out) {}
  ~TerminalDialogs() override;
  int AskLogin(const char* machine, char* user, char* password, int upper_case) override;
  int ChooseInstallation(ZQInstallationManager* manager) override;

 private:
  bool Ready();
  // One line without its line end; false at the end of the input.
  bool ReadLine(std::string* line, bool hidden);
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  std::FILE* tty_ = nullptr;
};

}  // namespace qv
