#include "database/table_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "database/database.h"
#include "database/db_path.h"
#include "database/isam/isam.h"
#include "foundation/clock.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "platform/byte_codec.h"
#include "platform/os/share_file.h"

namespace {

// The module CT code of an engine error number.
constexpr std::uint32_t kCtModule = 2;

ERRREC* engine_error(int number) {
  return EH_New(EH_Code(kCtModule, static_cast<std::uint32_t>(number)), nullptr, nullptr);
}

// The system error behind the engine's last failure, as the NT record that
// goes first in the chain.
ERRREC* system_error(int sys) {
  if (sys == qv::os::kSharingViolation) return qv::db_sharing_error();
  return EH_New(EH_ErrnoCode(sys ? sys : EIO), nullptr, nullptr);
}

bool is_read_only(std::int16_t mode) { return (mode & CT_MODE_READONLY) != 0; }

std::string table_path_text(const DBFILE* table) {
  char name[64];
  return qv::db_path_join_text(table->database->directory, DBFILE_FileName(table, name));
}

// Whether an open file has the record and key lengths of its layout entry.
// The engine moves as many bytes as a file's own header says, into buffers
// that callers size by the layout, so a file whose header says otherwise
// (damaged, or another table under this name) must not be used.
bool layout_matches(const DBFILE* table) {
  const DBFILEDEF* def = table->def;
  const int number = DBFILE_Number(table);
  std::uint8_t header[64];
  if (CT_GetHeader(number, header) != 0) return false;
  const int type = qv::get_le16(header + 10);
  if (def->kind == DBFILE_KIND_INDEX) {
    if (type != CT_TYPE_INDEX ||
        static_cast<std::int16_t>(qv::get_le16(header + 58)) != def->length) {
      return false;
    }
    for (const DBMEMBERDEF* m = def->members; m && m->member != 0; ++m) {
      if (CT_GetHeader(number + m->member, header) != 0 ||
          static_cast<std::int16_t>(qv::get_le16(header + 58)) != m->keyLength) {
        return false;
      }
    }
    return true;
  }
  const bool variable = (def->mode & CT_MODE_VARIABLE) != 0;
  if (type != (variable ? CT_TYPE_VARIABLE : CT_TYPE_FIXED)) return false;
  return qv::get_le16(header + 4) == static_cast<std::uint16_t>(def->length);
}

// Opens the ISAM file in the table's current mode (no counting).
ERRREC* open_file(DBFILE* table) {
  std::string linux_path;
  int rc = qv::dbfile_linux_path(table, &linux_path);
  ERRREC* chain = nullptr;
  if (rc != 0) {
    EH_Append(&chain, EH_New(EH_ErrnoCode(rc), nullptr, nullptr));
    EH_Append(&chain, engine_error(CT_OPEN_FAILED));
  } else if ((rc = CT_OpenFile(DBFILE_Number(table), linux_path.c_str(), table->mode)) != 0) {
    if (rc == CT_OPEN_FAILED) EH_Append(&chain, system_error(CT_SysErrno));
    EH_Append(&chain, engine_error(rc));
  } else if (!layout_matches(table)) {
    CT_CloseFile(DBFILE_Number(table));
    std::string text = table_path_text(table);
    EH_Append(&chain, EH_New(DB_ERR_LAYOUT, nullptr, "%s%s", table->database->name, text.c_str()));
  } else {
    return nullptr;
  }
  std::string text = table_path_text(table);
  EH_Append(&chain, EH_New(DB_ERR_OPEN, nullptr, "%s%s", table->database->name, text.c_str()));
  return chain;
}

// Closes the ISAM file of an open table and sets the count to 0, leaving the
// mode as it is (the lock and the unlock reopen the table in the other mode
// right after).
ERRREC* close_file(DBFILE* table) {
  if (table->openCount == 0) return nullptr;
  table->openCount = 0;
  int rc = CT_CloseFile(DBFILE_Number(table));
  if (rc == 0) return nullptr;
  ERRREC* chain = engine_error(rc);
  char name[64];
  EH_Append(&chain, EH_New(DB_ERR_CLOSE, nullptr, "%s%s", table->database->name,
                           DBFILE_FileName(table, name)));
  return chain;
}

ERRREC* locked_error(const DBFILE* table) {
  std::string dir = qv::db_path_text(table->database->directory);
  return EH_New(DB_ERR_LOCKED, nullptr, "%s%s", table->database->name, dir.c_str());
}

}  // namespace

int DBFILE_Number(const DBFILE* table) {
  return table->database->baseFileNumber + table->def->relativeNumber;
}

DBFILE* DBFILE_New(DATABASE* database, const DBFILEDEF* def) {
  auto* table = static_cast<DBFILE*>(MEM_Alloc(sizeof(DBFILE)));
  DBFILE_Init(table, database, def);
  return table;
}

void DBFILE_Init(DBFILE* table, DATABASE* database, const DBFILEDEF* def) {
  table->database = database;
  table->openCount = 0;
  table->def = def;
  table->mode = def->mode;
  table->openedByLock = false;
}

void DBFILE_Destroy(DBFILE* table) {
  if (!table || CT_InFatal()) return;
  if (ERRREC* err = DBFILE_ForceClose(table)) EH_Delete(err);
}

void DBFILE_Free(DBFILE* table) {
  if (!table) return;
  DBFILE_Destroy(table);
  MEM_Free(table);
}

char* DBFILE_FileName(const DBFILE* table, char* buffer) {
  std::snprintf(buffer, 64, "%s%s", table->def->stem, table->database->extension);
  return buffer;
}

ERRREC* DBFILE_Path(const DBFILE* table, PATH* path) {
  char name[64];
  return qv::db_path_join(table->database->directory, DBFILE_FileName(table, name), path);
}

namespace qv {

int dbfile_linux_path(const DBFILE* table, std::string* out) {
  char name[64];
  return db_path_resolve_text(
      db_path_join_text(table->database->directory, DBFILE_FileName(table, name)), out);
}

}  // namespace qv

ERRREC* DBFILE_Open(DBFILE* table) {
  if (table->openCount > 0) {
    ++table->openCount;
    return nullptr;
  }
  if (ERRREC* err = open_file(table)) return err;
  table->openCount = 1;
  return nullptr;
}

ERRREC* DBFILE_ForceClose(DBFILE* table) {
  ERRREC* chain = close_file(table);
  // A closed table holds no write access: whoever opens it next opens it
  // shared and read-only, and the next lock reopens it for writing. (A table
  // closed while its database was locked would otherwise be opened again
  // deny-write without the lock file, or "locked" read-only.)
  table->mode = table->def->mode;
  table->openedByLock = false;
  return chain;
}

ERRREC* DBFILE_Close(DBFILE* table) {
  if (table->openCount == 0) return nullptr;
  if (table->openCount == 1) return DBFILE_ForceClose(table);
  --table->openCount;
  return nullptr;
}

ERRREC* DBFILE_IsOpen(DBFILE* table, int* flag) {
  *flag = table->openCount != 0 ? 1 : 0;
  return nullptr;
}

ERRREC* DBFILE_Exists(DBFILE* table, int* flag) {
  std::string linux_path;
  struct stat st {};
  *flag =
      qv::dbfile_linux_path(table, &linux_path) == 0 && stat(linux_path.c_str(), &st) == 0 ? 1 : 0;
  return nullptr;
}

ERRREC* DBFILE_Create(DBFILE* table) {
  const DBFILEDEF* def = table->def;
  const int number = DBFILE_Number(table);
  std::string linux_path;
  int rc = qv::dbfile_linux_path(table, &linux_path);
  ERRREC* chain = nullptr;
  bool host_made = false;
  if (rc != 0) {
    EH_Append(&chain, EH_New(EH_ErrnoCode(rc), nullptr, nullptr));
    rc = def->kind == DBFILE_KIND_INDEX ? CT_CREATE_INDEX_FAILED : CT_CREATE_DATA_FAILED;
  } else if (def->kind == DBFILE_KIND_INDEX) {
    rc = CT_CreateIndexFile(number, linux_path.c_str(), def->length, def->keyType, def->duplicates,
                            def->memberCount, def->extensionSize, def->mode);
    if (rc == CT_CREATE_INDEX_FAILED) EH_Append(&chain, system_error(CT_SysErrno));
    host_made = rc == 0;
    for (const DBMEMBERDEF* m = def->members; rc == 0 && m && m->member != 0; ++m) {
      rc = CT_CreateMember(number, m->keyLength, m->keyType, m->duplicates, m->member);
    }
  } else {
    rc = CT_CreateDataFile(number, linux_path.c_str(), def->length, def->extensionSize, def->mode);
    if (rc == CT_CREATE_DATA_FAILED && CT_SysErrno != 0) {
      EH_Append(&chain, system_error(CT_SysErrno));
    }
  }
  if (rc == 0) {
    // The engine leaves a new file open: count it as one level and close it.
    table->openCount = 1;
    return DBFILE_ForceClose(table);
  }
  EH_Append(&chain, engine_error(rc));
  std::string text = table_path_text(table);
  EH_Append(&chain, EH_New(DB_ERR_CREATE, nullptr, "%s%s", table->database->name, text.c_str()));
  // An index whose member failed is half made: it goes again. Nothing else
  // is touched: the engine leaves nothing behind of a file it could not
  // make, and a file that was there already (or a file number in use by
  // another table) is not this creation's to close or remove.
  if (host_made) {
    CT_CloseFile(number);
    unlink(linux_path.c_str());
  }
  return chain;
}

ERRREC* DBFILE_Lock(DBFILE* table) {
  if (table->openCount > 0 && !is_read_only(table->mode)) return nullptr;
  const std::int16_t before = table->openCount;
  const std::int16_t old_mode = table->mode;
  table->mode = static_cast<std::int16_t>(table->mode ^ DBFILE_MODE_TOGGLE);
  ERRREC* chain = close_file(table);
  if (!chain) chain = open_file(table);
  if (!chain) {
    table->openCount = static_cast<std::int16_t>(before > 0 ? before + 1 : 1);
    table->openedByLock = before == 0;
    return nullptr;
  }
  const bool sharing = qv::db_chain_has_sharing(chain);
  if (sharing) EH_Append(&chain, locked_error(table));
  table->mode = old_mode;
  // Give the caller its table back at the level it had.
  if (before > 0) {
    if (ERRREC* again = open_file(table)) {
      EH_Append(&chain, again);
    } else {
      table->openCount = before;
    }
  }
  return chain;
}

ERRREC* DBFILE_LockWait(DBFILE* table) {
  for (unsigned attempt = 1;; ++attempt) {
    ERRREC* err = DBFILE_Lock(table);
    if (!err || !EH_Contains(err, DB_ERR_LOCKED)) return err;
    EH_Delete(err);
    if (ERRREC* busy = DB_CallBusyHandler(table->database)) return busy;
    qv::sleep_ms(qv::db_backoff_ms(attempt));
  }
}

ERRREC* DBFILE_Unlock(DBFILE* table) {
  // A closed table has nothing to give back. A table open read-only is not
  // locked (a lock attempt that failed gave it back at its level): it stays
  // open as it is, its count matching its open ISAM file.
  if (table->openCount == 0 || is_read_only(table->mode)) return nullptr;
  table->mode = static_cast<std::int16_t>(table->mode ^ DBFILE_MODE_TOGGLE);
  const std::int16_t before = table->openCount;
  ERRREC* chain = close_file(table);
  table->openedByLock = false;
  if (!chain && before - 1 > 0) {
    chain = open_file(table);
    if (!chain) table->openCount = static_cast<std::int16_t>(before - 1);
  }
  if (chain) table->openCount = 0;
  return chain;
}

namespace {

ERRREC* copy_error(DBFILE* table, const PATH* target, int rc) {
  char name[64];
  DBFILE_FileName(table, name);
  ERRREC* chain = rc == qv::os::kSharingViolation ? qv::db_sharing_error()
                                                  : EH_New(EH_ErrnoCode(rc), nullptr, nullptr);
  std::string source = table_path_text(table);
  std::string dest = qv::db_path_join_text(target, name);
  EH_Append(&chain, EH_New(DB_ERR_COPY, nullptr, "%s%s%s", table->database->name, source.c_str(),
                           dest.c_str()));
  return chain;
}

}  // namespace

ERRREC* qv::dbfile_stage_copy(DBFILE* table, const PATH* target, os::FileCopy* copy) {
  char name[64];
  DBFILE_FileName(table, name);
  std::string from;
  std::string to;
  int rc = qv::dbfile_linux_path(table, &from);
  if (rc == 0) rc = qv::db_path_resolve_dir(target, &to);
  if (rc == 0) rc = qv::db_make_dirs(to);
  if (rc == 0 && qv::db_same_file(from, to + "/" + name)) {
    // The target is the table itself.
    std::string dir = qv::db_path_text(table->database->directory);
    return EH_New(DB_ERR_SAME_PLACE, nullptr, "%s%s", table->database->name, dir.c_str());
  }
  if (rc == 0) rc = copy->stage(from, to + "/" + name).error;
  return rc == 0 ? nullptr : copy_error(table, target, rc);
}

ERRREC* DBFILE_CopyTo(DBFILE* table, const PATH* target) {
  qv::os::FileCopy copy;
  if (ERRREC* err = qv::dbfile_stage_copy(table, target, &copy)) return err;
  qv::os::CopyResult r = copy.install();
  return r.ok() ? nullptr : copy_error(table, target, r.error);
}

ERRREC* DBFILE_Remove(DBFILE* table) {
  ERRREC* chain = DBFILE_ForceClose(table);
  std::string linux_path;
  int rc = qv::dbfile_linux_path(table, &linux_path);
  if (rc == 0 && unlink(linux_path.c_str()) != 0) rc = errno;
  if (rc == ENOENT) rc = 0;
  if (rc != 0) {
    EH_Append(&chain, EH_New(EH_ErrnoCode(rc), nullptr, nullptr));
    std::string text = table_path_text(table);
    EH_Append(&chain, EH_New(DB_ERR_REMOVE, nullptr, "%s%s", table->database->name, text.c_str()));
  }
  return chain;
}
