// What job submission and the list of scheduled jobs need of an
// installation session: the installation's location (the directory of its
// System Control Database and of its job queue), the user and machine a job
// is submitted for, and access to its System Control Database.
//
// Access: MakeCurrent (exclusive, mode) opens the control database for the
// caller: exclusive takes its write lock with one attempt (DB_LockNoWait),
// otherwise its tables are opened for reading; ReleaseCurrent undoes it.
// Every MakeCurrent that succeeded is followed by one ReleaseCurrent.
//
// Two implementations: the graphical programs' installation session
// (jobnet/installation_session.h), and qv::DirectSession below, which a
// program without the installation manager (a tool, a test, a script) uses
// on an installation directory it is given.
//
// Threads: a session belongs to one thread.
#pragma once

#include <cstddef>
#include <string>

#include "database/system_control.h"
#include "foundation/path_class.h"

struct DATABASE;
struct ERRREC;

// Buffers of GetUserName and GetMachineName: up to 49 characters and a zero.
inline constexpr std::size_t ZQ_SESSION_NAME_SIZE = 50;

class ZQSessionAccess {
 public:
  virtual ~ZQSessionAccess() = default;
  // The location path of the installation (left unchanged when none is known).
  virtual void GetLocation(ZQPathBase& path) = 0;
  virtual void GetUserName(char* buffer) = 0;
  virtual void GetMachineName(char* buffer) = 0;
  [[nodiscard]] virtual ERRREC* MakeCurrent(int exclusive, int mode) = 0;
  [[nodiscard]] virtual ERRREC* ReleaseCurrent() = 0;
  // The System Control Database; valid between MakeCurrent and
  // ReleaseCurrent (null when none could be made).
  virtual DATABASE* GetControlDatabase() = 0;
};

namespace qv {

// A session on an installation directory for the running process: the user
// is the process's login name, the machine the local machine's name. The
// System Control Database is opened on the first MakeCurrent, so immediate
// submission needs no more than the directory and its job queue.
class DirectSession : public ZQSessionAccess {
 public:
  explicit DirectSession(const char* location);
  ~DirectSession() override;
  DirectSession(const DirectSession&) = delete;
  DirectSession& operator=(const DirectSession&) = delete;

  void GetLocation(ZQPathBase& path) override;
  void GetUserName(char* buffer) override;
  void GetMachineName(char* buffer) override;
  [[nodiscard]] ERRREC* MakeCurrent(int exclusive, int mode) override;
  [[nodiscard]] ERRREC* ReleaseCurrent() override;
  DATABASE* GetControlDatabase() override { return db_; }

 private:
  ZQPath location_;
  CDB* db_ = nullptr;
  CDB* previous_ = nullptr;
  bool current_ = false;
  bool locked_ = false;
  int mode_ = 0;
};

// Copies a text into a name buffer of ZQ_SESSION_NAME_SIZE bytes.
void session_copy_name(char* buffer, const std::string& text);
// Copies at most size - 1 characters of a text (none: empty) into a field
// and zero-fills the rest of it.
void copy_field(char* field, std::size_t size, const char* text);
// The account part of a user name: what follows the last "\" or "/".
std::string account_name(const char* user);
// The running process's login name ("" when the system knows none).
std::string process_user_name();

}  // namespace qv
