// A console window's installation session made current for one command or
// refresh, and released again when the scope ends (the activation's error,
// when it failed, is dropped unless the caller takes it to report it).
//
// Threads: the user-interface thread only.
#pragma once

#include "foundation/error_record.h"
#include "jobnet/session_access.h"

namespace qv::console {

class ActiveSession {
 public:
  explicit ActiveSession(ZQSessionAccess* session) : session_(session) {
    error_ = session_ ? session_->MakeCurrent(0, 0) : nullptr;
  }
  ~ActiveSession() {
    if (session_ && !error_ && !failed_) EH_Delete(session_->ReleaseCurrent());
    EH_Delete(error_);
  }
  ActiveSession(const ActiveSession&) = delete;
  ActiveSession& operator=(const ActiveSession&) = delete;
  bool ok() const { return session_ && !error_ && !failed_; }
  // The activation's error (null when it succeeded), now the caller's.
  [[nodiscard]] ERRREC* TakeError() {
    ERRREC* e = error_;
    error_ = nullptr;
    failed_ = failed_ || e;
    return e;
  }

 private:
  ZQSessionAccess* session_;
  ERRREC* error_;
  bool failed_ = false;
};

}  // namespace qv::console
