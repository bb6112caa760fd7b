/*
 * Passes the login and installation questions to the dialogs held in g_dialogs, or to one terminal
 * object shared by the process when none are set. A terminal question first gets its streams
 * through Ready, then writes a prompt, flushes it and takes the answer with ReadLine. Without
 * streams or an answer it returns 0, and the login buffers are written only after both answers
 * have been read.
 */
#include "jobnet/app_dialogs.h"

#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "jobnet/installation_manager.h"
#include "jobnet/resource_login.h"
#include "jobnet/session_access.h"

namespace {

qv::TerminalDialogs g_terminal;
ZQAppDialogs* g_dialogs = nullptr;

ZQAppDialogs* dialogs() { return g_dialogs ? g_dialogs : &g_terminal; }

void upper(std::string* text) {
  for (char& c : *text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

}  // namespace

// The pointer is only borrowed: the caller keeps the object alive while it is set, and can put the
// returned one back later.
ZQAppDialogs* WAPP_SetDialogs(ZQAppDialogs* d) {
  ZQAppDialogs* previous = g_dialogs;
  g_dialogs = d;
  return previous;
}

int WAPP_AskLogin(const char* machine, char* user, char* password, int upper_case) {
  return dialogs()->AskLogin(machine, user, password, upper_case);
}

int WAPP_ChooseInstallation(ZQInstallationManager* manager) {
  return dialogs()->ChooseInstallation(manager);
}

namespace qv {

TerminalDialogs::~TerminalDialogs() {
  // Only the stream opened by Ready is closed; streams given to the constructor stay the caller's.
  if (tty_) std::fclose(tty_);
}

bool TerminalDialogs::Ready() {
  if (in_ && out_) return true;
  // A failed open is tried again at the next question.
  if (!tty_) tty_ = std::fopen("/dev/tty", "r+e");
  if (!tty_) return false;
  in_ = out_ = tty_;
  return true;
}

bool TerminalDialogs::ReadLine(std::string* line, bool hidden) {
  line->clear();
  termios saved{};
  const int fd = ::fileno(in_);
  // Echo is touched only if the old settings could be read, since they are needed to restore it.
  const bool quiet = hidden && ::isatty(fd) && ::tcgetattr(fd, &saved) == 0;
  if (quiet) {
    termios silent = saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(fd, TCSAFLUSH, &silent);
  }
  bool got = false;
  for (int c; (c = std::fgetc(in_)) != EOF;) {
    // An empty line counts as an answer; only the end of the input before any character gives
    // false.
    got = true;
    if (c == '\n') break;
    if (c != '\r') line->push_back(static_cast<char>(c));
  }
  if (quiet) {
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    // The operator's own line end was not echoed, so the cursor is moved on here.
    std::fputc('\n', out_);
  }
  return got;
}

int TerminalDialogs::AskLogin(const char* machine, char* user, char* password, int upper_case) {
  if (!Ready()) return 0;
  std::fprintf(out_, "Login to %s\nUser name [%s]: ", machine ? machine : "", user);
  std::fflush(out_);
  std::string name;
  if (!ReadLine(&name, false)) return 0;
  // Just pressing Enter accepts the offered user.
  if (name.empty()) name = user;
  std::fputs("Password: ", out_);
  std::fflush(out_);
  std::string secret;
  const bool answered = ReadLine(&secret, true);
  if (answered) {
    if (upper_case) {
      upper(&name);
      upper(&secret);
    }
    qv::copy_field(user, WAPP_USER_SIZE, name.c_str());
    qv::copy_field(password, WAPP_PASSWORD_SIZE, secret.c_str());
  }
  wipe(secret.data(), secret.size());
  return answered ? 1 : 0;
}

int TerminalDialogs::ChooseInstallation(ZQInstallationManager* manager) {
  if (!manager || !Ready()) return 0;
  ZQCollection list;
  if (ERRREC* err = manager->ListInstallations(&list, 1)) {
    EH_Delete(err);
    return 0;
  }
  if (!list.GetCL() || list.GetCount() == 0) return 0;
  std::fputs("Installations:\n", out_);
  for (std::uint32_t i = 0; i < list.GetCount(); ++i) {
    ZQ_INSTALLATION_ITEM item{};
    EH_Delete(list.Get(i, &item));
    std::fprintf(out_, "  %lu  %s\n", static_cast<unsigned long>(item.index), item.name);
  }
  std::fputs("Number of the installation: ", out_);
  std::fflush(out_);
  std::string answer;
  // An empty answer must stop here: strtoul would turn it into 0 and the check of end would let it
  // pass.
  if (!ReadLine(&answer, false) || answer.empty()) return 0;
  char* end = nullptr;
  const unsigned long chosen = std::strtoul(answer.c_str(), &end, 10);
  // Anything after the digits cancels, so "2x" does not choose installation 2.
  if (*end != '\0') return 0;
  for (std::uint32_t i = 0; i < list.GetCount(); ++i) {
    ZQ_INSTALLATION_ITEM item{};
    EH_Delete(list.Get(i, &item));
    // The number is matched with the item's own index, not with its position in the list.
    if (item.index == chosen) {
      manager->SetCurrentInstallation(static_cast<int>(item.index));
      return 1;
    }
  }
  return 0;
}

}  // namespace qv
