/*
 * Gives access to the control database at one location, with small helpers for names. MakeCurrent
 * creates the database object on first use, locks it or opens its tables, and makes it the current
 * one; ReleaseCurrent undoes this and restores the one before. The object is kept between accesses
 * and freed by the destructor.
 */
#include "jobnet/session_access.h"

#include <pwd.h>
#include <unistd.h>

#include <cstring>

#include "database/database.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "platform/settings/machine_settings.h"

namespace qv {

void session_copy_name(char* buffer, const std::string& text) {
  if (!buffer) return;
  const std::size_t n = std::min(text.size(), ZQ_SESSION_NAME_SIZE - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// Cuts the text to fit and zeroes the rest, so nothing of a longer old value remains; text may
// overlap field.
void copy_field(char* field, std::size_t size, const char* text) {
  if (!field || size == 0) return;
  if (!text) text = "";
  const std::size_t n = std::min(std::strlen(text), size - 1);
  std::memmove(field, text, n);
  std::memset(field + n, 0, size - n);
}

// Drops everything through the last separator: "DOM\ann" gives "ann".
std::string account_name(const char* user) {
  std::string name = user ? user : "";
  if (std::size_t cut = name.find_last_of("\\/"); cut != std::string::npos) name.erase(0, cut + 1);
  return name;
}

std::string process_user_name() {
  passwd entry{};
  passwd* found = nullptr;
  char text[1024];
  if (::getpwuid_r(::geteuid(), &entry, text, sizeof text, &found) != 0 || !found) return {};
  return found->pw_name;
}

DirectSession::DirectSession(const char* location) {
  if (location) location_.SetText(location);
}

DirectSession::~DirectSession() {
  if (current_) EH_Delete(ReleaseCurrent());
  if (db_) DB_Free(db_);
}

void DirectSession::GetLocation(ZQPathBase& path) {
  PATH_Copy(location_.GetPath(), path.GetPath());
}

void DirectSession::GetUserName(char* buffer) { session_copy_name(buffer, process_user_name()); }

void DirectSession::GetMachineName(char* buffer) {
  session_copy_name(buffer, settings::local_machine_name());
}

ERRREC* DirectSession::MakeCurrent(int exclusive, int mode) {
  // Access already held in the same mode serves a shared request, even if it is a lock; an
  // exclusive request always locks anew.
  if (current_ && !exclusive && mode == mode_) return nullptr;
  ERRREC* chain = current_ ? ReleaseCurrent() : nullptr;
  mode_ = mode;
  if (!db_) {
    PATH* copy = PATH_New(PATH_DEFAULT_CAPACITY);
    PATH_Copy(location_.GetPath(), copy);
    db_ = CDB_New(copy, "4.0a", -1, ".KVB");
    if (ERRREC* err = db_ ? CDB_Open(db_) : nullptr) {
      EH_Append(&chain, err);
      DB_Free(db_);
      db_ = nullptr;
      return chain;
    }
  }
  if (ERRREC* err = exclusive ? DB_LockNoWait(db_) : DB_OpenTables(db_)) {
    EH_Append(&chain, err);
    return chain;
  }
  locked_ = exclusive != 0;
  current_ = true;
  previous_ = CDB_GetCurrent();
  CDB_SetCurrent(db_);
  return chain;
}

ERRREC* DirectSession::ReleaseCurrent() {
  if (!current_) return nullptr;
  // A lock and opened tables each need their own counterpart.
  ERRREC* chain = locked_ ? DB_Unlock(db_) : DB_Close(db_);
  current_ = false;
  locked_ = false;
  // If another database has become current meanwhile, it stays so.
  if (CDB_GetCurrent() == db_) CDB_SetCurrent(previous_);
  previous_ = nullptr;
  return chain;
}

}  // namespace qv
