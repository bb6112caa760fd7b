// The System Control Database class: layouts, version record, Verify.
#include "database/system_control.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstring>
#include <memory>

#include "database/db_buffer.h"
#include "database/db_path.h"
#include "database/system_records.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "foundation/semaphore.h"
#include "foundation/time_record.h"
#include "platform/byte_codec.h"

namespace {

// Holds the file layouts of the known database versions and opens, versions, creates and destroys
// a system control database on top of the DB_ functions. CDB_New accepts an expected version only
// if a layout exists for it. CDB_Open then verifies the database, opens its tables, finds the
// active media library and closes the tables again; a database older than "4.0a" stops after the
// first of these steps. The version record ties the parts together, since the stored version it
// yields decides whether OpenTables goes ahead. The current database and the two hooks are plain
// process-wide pointers without locking.
constexpr std::int16_t kExtension = 1048;
constexpr std::int16_t kFixedMode = 0x13;
constexpr std::int16_t kVariableMode = 0x17;

// Members of KWNX (host key 5): member n is key 5 + n. A member with
// duplicates carries the 4-byte position in its key length.
const DBMEMBERDEF kMembers40a[] = {
    {2, 0, 0, 1},   {2, 0, 0, 2},  {2, 0, 0, 3},  {2, 0, 0, 4},  {4, 0, 0, 5},
    {36, 0, 0, 6},  {37, 0, 1, 7}, {2, 0, 0, 8},  {32, 0, 0, 9}, {4, 0, 0, 10},
    {20, 0, 0, 11}, {2, 0, 0, 12}, {2, 0, 0, 13}, {0, 0, 0, 0},
};
// Compared with the 4.0a table, member 5 is 6 bytes long instead of 4, and there are no members 11
// to 13, so keys 16 to 18 do not exist here.
const DBMEMBERDEF kMembers30s[] = {
    {2, 0, 0, 1},  {2, 0, 0, 2}, {2, 0, 0, 3},  {2, 1, 0, 4},  {6, 0, 0, 5}, {36, 0, 0, 6},
    {37, 0, 1, 7}, {2, 0, 0, 8}, {32, 0, 0, 9}, {4, 0, 0, 10}, {0, 0, 0, 0},
};
const DBMEMBERDEF kMembers30a[] = {
    {2, 0, 0, 1},  {2, 0, 0, 2},  {2, 0, 0, 3}, {2, 1, 0, 4},  {6, 0, 0, 5},
    {36, 0, 0, 6}, {37, 0, 1, 7}, {2, 0, 0, 8}, {32, 0, 0, 9}, {0, 0, 0, 0},
};
// Member numbers may have gaps: 7, 9 and 10 are absent, so keys 12, 14 and 15 do not exist, while
// member 8 still means key 13.
const DBMEMBERDEF kMembersOld[] = {
    {2, 0, 0, 1}, {2, 0, 0, 2},  {2, 0, 0, 3}, {2, 1, 0, 4},
    {6, 0, 0, 5}, {36, 0, 0, 6}, {2, 0, 0, 8}, {0, 0, 0, 0},
};

// The 13 in the KWNX entry must match the entries of kMembers40a before its zero terminator. The
// last row, with its null stem, ends the table and has to stay last.
const DBFILEDEF kLayout40a[] = {
    {DBFILE_KIND_INDEX, CDB_KEY_VOLUME_ID, "KWNX", 2, kExtension, kFixedMode, 0, 0, 13,
     kMembers40a},
    {DBFILE_KIND_DATA, CDB_FILE_RECORDS, "KWDB", 2, kExtension, kVariableMode, 0, 0, 0, nullptr},
    {DBFILE_KIND_DATA, CDB_FILE_MEDIA, "KWMD", 248, kExtension, kFixedMode, 0, 0, 0, nullptr},
    {DBFILE_KIND_DATA, CDB_FILE_SESSIONS, "KWMS", 192, kExtension, kFixedMode, 0, 0, 0, nullptr},
    {DBFILE_KIND_INDEX, CDB_KEY_JOB_ID, "KWJN", 4, kExtension, kFixedMode, 0, 0, 0, nullptr},
    {DBFILE_KIND_DATA, CDB_FILE_JOBS, "KWJB", 84, kExtension, kVariableMode, 0, 0, 0, nullptr},
    {0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
};

// The older layouts differ only in their member table. The count stays 10 even for kMembersOld,
// which defines 7 members, because it covers the highest member number and not the number of
// entries.
#define CDB_OLD_LAYOUT(name, members)                                                     \
  const DBFILEDEF name[] = {                                                              \
      {DBFILE_KIND_INDEX, CDB_KEY_VOLUME_ID, "KWNX", 2, kExtension, kFixedMode, 0, 0, 10, \
       members},                                                                          \
      {DBFILE_KIND_DATA, CDB_FILE_RECORDS, "KWDB", 2, kExtension, kVariableMode, 0, 0, 0, \
       nullptr},                                                                          \
      {0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr},                                         \
  }
CDB_OLD_LAYOUT(kLayout30s, kMembers30s);
CDB_OLD_LAYOUT(kLayout30a, kMembers30a);
CDB_OLD_LAYOUT(kLayoutOld, kMembersOld);
#undef CDB_OLD_LAYOUT

struct VersionLayout {
  const char* version;
  const DBFILEDEF* layout;
};
// Searched from the top, and the first equal version wins. A version that is missing here cannot
// be opened at all, because CDB_New returns null for it.
const VersionLayout kVersions[] = {
    {"4.0a", kLayout40a}, {"3.0s", kLayout30s}, {"3.0a", kLayout30a}, {"2.0d", kLayoutOld},
    {"2.0c", kLayoutOld}, {"2.0b", kLayoutOld}, {"2.0a", kLayoutOld}, {"1.8a", kLayoutOld},
    {"0.0c", kLayoutOld}, {"0.0b", kLayoutOld}, {"0.0a", kLayoutOld},
};

CDB* g_current = nullptr;
qv::CdbLogMover g_log_mover = nullptr;
qv::CdbInstallationCheck g_installation_check = nullptr;

// Lets a unique_ptr own a DBBUF, so the early error returns in the version functions free it too.
struct BufferFree {
  void operator()(DBBUF* b) const { DBBUF_Free(b); }
};

}  // namespace

// A version text names its layout by its first four characters, compared as
// every version text is ("2.0cS" is "2.0c", "2.0z" counts as "2.0cS").
const DBFILEDEF* CDB_LayoutOf(const char* expected_version) {
  // The result points into a static table, so it stays valid for the whole run and must not be
  // freed.
  if (!expected_version) return nullptr;
  for (const VersionLayout& v : kVersions) {
    if (DB_CompareVersion(nullptr, v.version, expected_version) == 0) return v.layout;
  }
  return nullptr;
}

const DBFILEDEF* CDB_Layout(CDB* db) { return CDB_LayoutOf(db->expectedVersion); }
const DBFILEDEF* CDB::Layout() { return CDB_Layout(this); }

CDB::~CDB() = default;

ERRREC* CDB_Destroy(CDB* db) {
  if (db->semaphore) {
    SEMA_Delete(db->semaphore);
    db->semaphore = nullptr;
  }
  // Clears the process-wide pointer before the object goes away, so that CDB_GetCurrent cannot
  // hand out a destroyed database. Another database that is current stays so.
  if (g_current == db) g_current = nullptr;
  return DB_Destroy(db);
}
ERRREC* CDB::Destroy() { return CDB_Destroy(this); }

CDB* CDB_New(PATH* directory, const char* expected_version, int base_file_number,
             const char* extension) {
  // Checked before anything is allocated. The directory already belongs to this function, so it is
  // freed on refusal and the caller must not use it again.
  if (!CDB_LayoutOf(expected_version)) {
    PATH_Delete(directory);
    return nullptr;
  }
  auto* db = new CDB;
  if (!DB_Construct(db, directory, expected_version, base_file_number, extension,
                    "System Control Database", "TMPCD")) {
    delete db;
    return nullptr;
  }
  return db;
}

ERRREC* CDB_ReadVersion(CDB* db) {
  std::unique_ptr<DBBUF, BufferFree> buffer(DBBUF_New(db, 1, CDB_FILE_RECORDS, 1024));
  ERRREC* err = DBBUF_Read(buffer.get(), CDB_VERSION_POSITION);
  // A record that was read but is too short to hold the packed version at offset 2 is reported as
  // a read error, like a failed read.
  if (!err && buffer->length < CDB_VERSION_RECORD_SIZE) {
    err =
        EH_New(DB_ERR_READ, nullptr, "%lu%hu%s%s", static_cast<unsigned long>(CDB_VERSION_POSITION),
               static_cast<unsigned short>(DBBUF_FileNumber(buffer.get())), db->name,
               qv::cdb_directory_text(db).c_str());
  }
  if (err) {
    // A failed read must not leave an earlier version text behind. OpenTables takes the empty text
    // as "not known to be old" and lets the open go on.
    db->storedVersion[0] = '\0';
    return err;
  }
  DB_VersionText(db, db->storedVersion, qv::get_le16(buffer->data + 2));
  return nullptr;
}
ERRREC* CDB::ReadVersion() { return CDB_ReadVersion(this); }

ERRREC* CDB_WriteVersion(CDB* db) {
  std::unique_ptr<DBBUF, BufferFree> buffer(DBBUF_New(db, 1, CDB_FILE_RECORDS, 1024));
  ERRREC* err = DBBUF_Read(buffer.get(), CDB_VERSION_POSITION);
  // An existing record is changed in place, which keeps its first two bytes. The version packed is
  // storedVersion, so a caller that wants another version on disk must set that field first.
  if (!err) {
    if (buffer->length < CDB_VERSION_RECORD_SIZE) buffer->length = CDB_VERSION_RECORD_SIZE;
    qv::put_le16(buffer->data + 2, DB_PackVersion(db, db->storedVersion));
    return DBBUF_Write(buffer.get());
  }
  // Only a read error is taken to mean that the record does not exist yet. Any other error goes
  // back to the caller, so that no new record is written over a database with a different problem.
  if (!EH_Contains(err, DB_ERR_READ)) return err;
  EH_Consume(err);
  // A new file: the version record is its first record, at 518.
  DBBUF_Release(buffer.get());
  std::memset(buffer->data, 0, CDB_VERSION_RECORD_SIZE);
  buffer->length = CDB_VERSION_RECORD_SIZE;
  // A new file has no stored version yet, so the expected one is written.
  qv::put_le16(buffer->data + 2, DB_PackVersion(db, db->expectedVersion));
  return DBBUF_Write(buffer.get());
}
ERRREC* CDB::WriteVersion() { return CDB_WriteVersion(this); }

ERRREC* CDB::OpenTables() {
  if (storedVersion[0] != '\0' && qv::cdb_is_old_version(this, storedVersion)) {
    return EH_New(DB_ERR_OLD_RECORDS, nullptr, "%s%s%s", name, qv::cdb_directory_text(this).c_str(),
                  storedVersion);
  }
  return DB_OpenTables(this);
}

ERRREC* CDB_Open(CDB* db) {
  if (ERRREC* err = DB_Verify(db)) return err;
  // An old database counts as verified, but its tables stay closed and no library is looked up.
  // The name is cleared so that none from an earlier call survives.
  if (qv::cdb_is_old_version(db, db->storedVersion)) {
    db->currentMediaLibrary[0] = '\0';
    return nullptr;
  }
  if (ERRREC* err = db->OpenTables()) {
    db->verified = false;
    return err;
  }
  qv::CdbRecordPtr library(DBMEDIA_LIB_New(db, CDB_KEY_LIBRARY));
  ERRREC* chain = nullptr;
  ERRREC* missing = nullptr;
  // Points into the buffer of the library record, which the search fills, so the name has to be
  // copied out before library.reset().
  std::uint8_t* record = library->current->data;
  // A known name is put at the start of a zeroed record as the search pattern. With cdb_no_next as
  // the next step, a library that the active filter rejects gives "not found" instead of another
  // library. A successful call stores the name below, so later calls look for that same library
  // and not for the first active one.
  if (db->currentMediaLibrary[0] != '\0') {
    std::memset(record, 0, library->current->capacity);
    std::memcpy(record, db->currentMediaLibrary, CDB_LIBRARY_NAME_SIZE);
    chain = DBREC_Search(library.get(), DBKEY_Find, qv::cdb_no_next);
  } else {
    chain = DBREC_Search(library.get(), DBKEY_First, DBKEY_Next);
    if (chain) {
      missing = EH_New(DB_ERR_NO_ACTIVE_LIBRARY, nullptr, "%s", qv::cdb_directory_text(db).c_str());
    }
  }
  if (!chain) {
    std::memcpy(db->currentMediaLibrary, record, CDB_LIBRARY_NAME_SIZE);
    db->currentMediaLibrary[CDB_LIBRARY_NAME_SIZE - 1] = '\0';
    const std::string dir = qv::cdb_directory_text(db);
    // Without an installed check every database counts as current, and the log is moved if a mover
    // is set.
    const bool current = !g_installation_check || g_installation_check(dir.c_str());
    if (g_log_mover && current) {
      g_log_mover(qv::path_join_text(db->directory, "ZOR_LOG").c_str());
    }
  }
  // The tables are closed whether or not the search succeeded. The errors are chained in the order
  // search, close, missing library, and any of them takes back the verified state.
  EH_Append(&chain, db->Close());
  library.reset();
  EH_Append(&chain, missing);
  if (chain) db->verified = false;
  return chain;
}
ERRREC* CDB::Verify() { return CDB_Open(this); }

ERRREC* CDB_Create(CDB* db) {
  if (ERRREC* err = DB_Create(db)) return err;
  std::string dir;
  // The files exist by now, so a directory that cannot be resolved is not an error; the files just
  // keep the modes they were created with.
  if (qv::db_path_resolve_dir(db->directory, &dir) != 0) return nullptr;
  struct stat st {};
  // A directory of mode 0750 has the group read bit and gives 0640, one of 0700 gives 0600. If
  // stat fails, the narrower 0600 applies.
  const mode_t mode = (stat(dir.c_str(), &st) == 0 && (st.st_mode & S_IRGRP)) ? 0640 : 0600;
  for (DBFILE** t = db->tables; t && *t; ++t) {
    PATH* path = PATH_New(1024);
    std::string file;
    if (!DBFILE_Path(*t, path) && qv::db_path_resolve(path, &file) == 0) {
      chmod(file.c_str(), mode);
    }
    PATH_Delete(path);
  }
  return nullptr;
}

CDB* CDB_GetCurrent() { return g_current; }
// Stores the pointer only: the previous current database is neither closed nor destroyed.
void CDB_SetCurrent(CDB* db) { g_current = db; }

namespace qv {

// Null removes the hook. The returned value lets a caller put the previous hook back later.
CdbLogMover cdb_set_log_mover(CdbLogMover mover) {
  CdbLogMover old = g_log_mover;
  g_log_mover = mover;
  return old;
}
CdbInstallationCheck cdb_set_installation_check(CdbInstallationCheck check) {
  CdbInstallationCheck old = g_installation_check;
  g_installation_check = check;
  return old;
}

std::string cdb_directory_text(const DATABASE* db) { return db_path_text(db->directory); }

bool cdb_is_old_version(DATABASE* db, const char* version) {
  return DB_CompareVersion(db, version, "4.0a") < 0;
}

std::string cdb_text(const std::uint8_t* record, std::size_t offset, std::size_t width) {
  return record_text(record, offset, width);
}

void cdb_put_text(std::uint8_t* record, std::size_t offset, std::size_t width, const char* text) {
  put_record_text(record, offset, width, text);
}

const char* cdb_bool(std::uint32_t flag) { return flag ? "TRUE" : "FALSE"; }

std::string cdb_time_text(std::uint32_t seconds, const char* format) {
  PTM time;
  PTM_Init(&time);
  PTM_SetTime(&time, static_cast<std::time_t>(seconds));
  // The default format gives 17 characters plus the terminator. Any other format must stay within
  // 20 characters.
  char text[21] = {};
  PTM_Format(&time, text, sizeof text, format);
  PTM_Destroy(&time);
  return text;
}

// Writes 2 + 17 + 1 = 20 bytes, the full length of key 16. Type 3 becomes 00 03, so the keys of
// one type lie together, ordered by name.
void cdb_library_key(std::uint8_t* key, std::int16_t type, const std::uint8_t* name) {
  put_be16(key, static_cast<std::uint16_t>(type));
  std::memcpy(key + 2, name, CDB_LIBRARY_NAME_SIZE);
  key[2 + CDB_LIBRARY_NAME_SIZE] = 0;
}

// Call this after the key's own bytes are written. A key with duplicates also gets the record
// position, which tells equal values apart: a 33-byte bar code plus 4 bytes makes the 37 of key
// 12.
void cdb_key_from_image(DBKEY* key, const DBBUF* image) {
  key->position = image->position;
  key->isInDb = image->loaded;
  if (key->allowsDups) DBKEY_AppendPosition(key);
}

void cdb_init_record(DBREC* record, DATABASE* db, std::initializer_list<DBKEY*> keys, int data_file,
                     std::size_t capacity, int key_number) {
  // KWMD and KWMS hold fixed records, the other data files variable ones.
  const bool fixed = data_file == CDB_FILE_MEDIA || data_file == CDB_FILE_SESSIONS;
  DBBUF* buffer = DBBUF_New(db, fixed ? 0 : 1, data_file, static_cast<int>(capacity));
  DBREC_Init(record, DBREC_NewKeys(keys), buffer, key_number);
}

void cdb_print(std::FILE* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(out, format, args);
  va_end(args);
}

}  // namespace qv
