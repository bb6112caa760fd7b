/*
 * Creates, verifies and identifies a File History Database, a set of one index and several data
 * files whose layout depends on a version text. An HDB takes its file table from the expected
 * version, keeps its version and resource name as header records found through key 33, and reads
 * its identity through a chain of fallbacks. Creation writes the files, classifies the stored
 * resource name against the System Control Database and adds default rules for the kinds found.
 * Catalog texts and name-space flags come through process-wide hooks that must be set before the
 * calls that need them. Errors travel as ERRREC chains: null means success, and whoever receives a
 * chain returns or deletes it.
 */
#include "database/file_history.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "database/db_buffer.h"
#include "database/db_key.h"
#include "database/db_record.h"
#include "database/path_table.h"
#include "database/system_control.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "foundation/local_shares.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "foundation/resource_name.h"
#include "foundation/semaphore.h"
#include "foundation/text_util.h"
#include "platform/byte_codec.h"

namespace {

// Both lookups start out null. Until they are set, HDB_SetNameSpace and text_of answer with a
// "Message catalog" not-found error instead of calling through the pointer.
qv::HdbNameSpaceLookup g_name_space_lookup = nullptr;
qv::DbTextLookup g_text_lookup = nullptr;
qv::HdbInstallation* g_installation = nullptr;

// Index members: host 27 (key 4), member numbers 28 to 33 reserved.
const DBMEMBERDEF kMembers40[] = {
    {8, 0, 0, 1},  // 28: Parent Index, Path Index
    {8, 0, 0, 2},  // 29: Path Index, Name Index
    {8, 0, 0, 3},  // 30: the console's data sets
    // 31 and 32 are reserved and hold no keys; the engine opens an index
    // only with every reserved member made, so they are made as in the
    // older layouts.
    {2, 0, 0, 4},
    {4, 0, 0, 5},
    {2, 0, 0, 6},  // 33: header type
    {0, 0, 0, 0},
};
const DBMEMBERDEF kMembersOld[] = {
    {20, 0, 0, 1}, {268, 0, 1, 2}, {16, 0, 0, 3}, {2, 1, 0, 4},
    {4, 0, 0, 5},  {2, 0, 0, 6},   {0, 0, 0, 0},
};

// The entry with kind 0 closes every layout table below, so new files have to be inserted before
// it.
constexpr DBFILEDEF kEnd = {0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr};
constexpr std::int16_t kExt = 1048;

// Variable and fixed data files differ here only in one flag bit, 0x17 against 0x13; the length
// argument is then a minimum or the exact record length.
constexpr DBFILEDEF var(std::int16_t number, const char* stem, std::int16_t min) {
  return {DBFILE_KIND_DATA, number, stem, min, kExt, 0x17, 0, 0, 0, nullptr};
}
constexpr DBFILEDEF fixed(std::int16_t number, const char* stem, std::int16_t length) {
  return {DBFILE_KIND_DATA, number, stem, length, kExt, 0x13, 0, 0, 0, nullptr};
}

// Only this layout and the one for 3.0s contain data file 26, which holds the version and resource
// headers. Both list it third, and HDB_ReadIdentity relies on that position when it opens
// tables[2].
const DBFILEDEF kLayout40[] = {
    {DBFILE_KIND_INDEX, 27, "KHNX", 4, kExt, 0x13, 0, 0, 6, kMembers40},
    var(20, "KHPA", 12),
    var(26, "KHDB", 2),
    var(21, "KHFC", 32),
    var(23, "KHFS", 36),
    fixed(22, "KHFH", 16),
    kEnd,
};
const DBFILEDEF kLayout30s[] = {
    {DBFILE_KIND_INDEX, 27, "KHNX", 4, kExt, 0x13, 0, 0, 6, kMembersOld},
    var(20, "KHPA", 2),
    var(26, "KHDB", 2),
    fixed(21, "KHFC", 284),
    fixed(23, "KHFS", 28),
    fixed(22, "KHFH", 16),
    fixed(24, "KHFT", 96),
    var(25, "KHLN", 2),
    kEnd,
};
const DBFILEDEF kLayout20[] = {
    {DBFILE_KIND_INDEX, 27, "KHNX", 4, kExt, 0x13, 0, 0, 6, kMembersOld},
    var(20, "KHPA", 2),
    fixed(21, "KHFC", 284),
    fixed(23, "KHFS", 28),
    fixed(22, "KHFH", 16),
    fixed(24, "KHFT", 96),
    var(25, "KHLN", 2),
    kEnd,
};
const DBFILEDEF kLayout18[] = {
    {DBFILE_KIND_INDEX, 27, "KHNX", 4, kExt, 0x13, 0, 0, 6, kMembersOld},
    var(20, "KHPA", 2),
    fixed(21, "KHFC", 40),
    fixed(23, "KHFS", 28),
    fixed(22, "KHFH", 16),
    fixed(24, "KHFT", 56),
    kEnd,
};

// The match is on the exact text, not on a range: "3.0s" has its own layout while "3.0a" shares
// the one of the 2.0 versions. An unlisted version yields null, which HDB::Layout passes on.
const DBFILEDEF* layout_for(const char* version) {
  if (std::strcmp(version, "4.0a") == 0) return kLayout40;
  if (std::strcmp(version, "3.0s") == 0) return kLayout30s;
  for (const char* v : {"3.0a", "2.0d", "2.0c", "2.0b", "2.0a"}) {
    if (std::strcmp(version, v) == 0) return kLayout20;
  }
  if (std::strcmp(version, "1.8a") == 0 || std::strcmp(version, "0.0a") == 0) return kLayout18;
  return nullptr;
}

struct KeyDeleter {
  void operator()(DBKEY* key) const { DBKEY_Free(key); }
};
struct BufDeleter {
  void operator()(DBBUF* buffer) const { DBBUF_Free(buffer); }
};
using KeyPtr = std::unique_ptr<DBKEY, KeyDeleter>;
using BufPtr = std::unique_ptr<DBBUF, BufDeleter>;
using RulePtr = std::unique_ptr<DBREC, qv::DbRecDeleter>;

// The key holds nothing but the two-byte header type. Its position is filled by a search, or by
// write_header before the key is added.
KeyPtr header_key(DATABASE* db, std::uint16_t type) {
  KeyPtr key(DBKEY_New(db, HDB_KEY_HEADER, 2, true, false));
  qv::put_le16(key->data, type);  // machine order, not swapped
  return key;
}

// Reads the record of a header type into a new buffer.
ERRREC* read_header(DATABASE* db, std::uint16_t type, int file, int capacity, BufPtr* out) {
  // The key search supplies the position the buffer is read from. On any error *out keeps its
  // former value, so callers may use it only after a null return.
  KeyPtr key = header_key(db, type);
  if (ERRREC* chain = DBKEY_Find(key.get())) return chain;
  BufPtr buffer(DBBUF_New(db, 1, file, capacity));
  if (ERRREC* chain = DBBUF_Read(buffer.get(), key->position)) return chain;
  *out = std::move(buffer);
  return nullptr;
}

// Writes a header record of data file 26: rewrite, or new record and key.
ERRREC* write_header(HDB* db, std::uint16_t type, const char* text, int capacity) {
  // A failed search and a failed read are treated alike: the error is dropped and a new record is
  // written. Only errors from the write or from adding the key reach the caller.
  KeyPtr key = header_key(db, type);
  BufPtr buffer(DBBUF_New(db, 1, HDB_HEADER_FILE, capacity));
  bool found = false;
  if (ERRREC* chain = DBKEY_Find(key.get())) {
    EH_Delete(chain);
  } else if (ERRREC* chain = DBBUF_Read(buffer.get(), key->position)) {
    EH_Delete(chain);
  } else {
    found = true;
  }
  if (!found) DBBUF_Release(buffer.get());
  // The whole width is zeroed and written, so nothing of a longer old text survives. "4.0a" in a
  // 6-byte record becomes four characters and two zeros; a text that fills the width has no
  // terminator, so readers must go by the record length.
  std::memset(buffer->data, 0, capacity);
  std::strncpy(reinterpret_cast<char*>(buffer->data), text, capacity);
  buffer->length = static_cast<std::uint16_t>(capacity);
  if (ERRREC* chain = DBBUF_Write(buffer.get())) return chain;
  if (found) return nullptr;
  // The add has to follow the write, because the position the key must point to is known only once
  // the new record is stored. A rewritten record returns earlier, as its key already exists.
  key = header_key(db, type);
  key->position = buffer->position;
  return DBKEY_Add(key.get());
}

// The length is tested first, so a record shorter than the marker is rejected without comparing
// bytes beyond its end.
bool has_marker(const std::uint8_t* data, std::size_t length) {
  return length >= sizeof HDB_IDENTITY_MARKER &&
         std::memcmp(data, HDB_IDENTITY_MARKER, sizeof HDB_IDENTITY_MARKER) == 0;
}

// Step 3 of the identity search: a record of the path file that starts
// with the marker, reached through the entries of key 33.
ERRREC* search_marker(HDB* db, std::uint8_t* identity) {
  // Returns null only when an identity was copied. Otherwise the result is the error with which
  // DBKEY_First or DBKEY_Next ended the walk; unreadable records are skipped, not reported.
  KeyPtr key(DBKEY_New(db, HDB_KEY_HEADER, 2, true, false));
  BufPtr buffer(DBBUF_New(db, 1, HDB_PATH_FILE, 258));
  ERRREC* chain = DBKEY_First(key.get());
  while (!chain) {
    ERRREC* read = DBBUF_Read(buffer.get(), key->position);
    // Here the identity begins at offset 0 with the marker itself, whereas the header record read
    // by HDB_ReadIdentity has two bytes in front of it.
    if (!read && has_marker(buffer->data, buffer->length) && buffer->length >= HDB_IDENTITY_SIZE) {
      std::memcpy(identity, buffer->data, HDB_IDENTITY_SIZE);
      return nullptr;
    }
    EH_Delete(read);
    chain = DBKEY_Next(key.get());
  }
  return chain;
}

// A missing hook and a hook that returns null give the same not-found error. The text returned by
// the hook belongs to this function, which copies it and releases it with MEM_Free.
std::string text_of(std::uint32_t id, ERRREC** error) {
  char* text = g_text_lookup ? g_text_lookup(1, id) : nullptr;
  if (!text) {
    *error = EH_New(DB_ERR_NOT_FOUND, nullptr, "%hu%s%s", std::uint16_t{1}, "Message catalog",
                    std::to_string(id).c_str());
    return {};
  }
  std::string result(text);
  MEM_Free(text);
  return result;
}

// *error must be null on entry, since an older error also makes the result false. False can
// therefore mean "no match" or "no pattern", and callers have to look at *error to tell them
// apart.
bool matches(const char* text, std::uint32_t id, ERRREC** error) {
  const std::string pattern = text_of(id, error);
  return !*error && STR_WildcardMatch(text, pattern.c_str());
}

// HDB_ClassifyResource passes this error code on but swallows other lookup errors, so the code
// must stay reserved for the case where no control database is open.
ERRREC* no_installation(const char* what) {
  return EH_New(DB_ERR_NO_INSTALLATION, nullptr, "%s", what);
}

// The process's current System Control Database (CDB_GetCurrent), which is
// what a program that has opened its installation reaches. Used unless a
// caller installs another.
class CurrentControlDatabase final : public qv::HdbInstallation {
 public:
  ERRREC* DirectoryText(std::string* text) override {
    CDB* cdb = CDB_GetCurrent();
    if (!cdb) return no_installation("File History Database");
    *text = qv::cdb_directory_text(cdb);
    return nullptr;
  }
  ERRREC* FindVolume(const char* resource_name, bool* is_volume) override {
    *is_volume = false;
    CDB* cdb = CDB_GetCurrent();
    if (!cdb) return no_installation("File History Database");
    // The smart pointer owns the record on every return path. A volume that has no record comes
    // back as an error chain, not as is_volume false; false with a null return means the record
    // exists but its flag byte is not 1.
    qv::CdbRecordPtr volume(DBVOLUME_New(cdb, CDB_KEY_VOLUME_ID));
    RESNAME name;
    RESNAME_Init(&name);
    RESNAME_Parse(&name, resource_name);
    if (ERRREC* chain = DBVOLUME_FindByResource(static_cast<DBVOLUME*>(volume.get()), &name)) {
      return chain;
    }
    *is_volume = volume->current->data[dbvolume::kIsVolume] == 1;
    return nullptr;
  }
};

CurrentControlDatabase g_current_control;

// An installation set by a caller takes precedence; setting null brings back the process's current
// control database.
qv::HdbInstallation* installation() { return g_installation ? g_installation : &g_current_control; }

// The directory of the System Control Database, mapped to a local
// directory when it is a share of this machine.
ERRREC* installation_directory(qv::PathPtr* out) {
  // The path is handed over only after the text was accepted and the share mapping applied, so
  // *out is untouched on error.
  std::string text;
  if (ERRREC* chain = installation()->DirectoryText(&text)) return chain;
  qv::PathPtr path(PATH_New(PATH_DEFAULT_CAPACITY));
  if (PATH_SetText(path.get(), text.c_str()) != 0) {
    return EH_New(DB_ERR_MISSING, nullptr, "%s%s", "System Control Database", text.c_str());
  }
  PATH_MapLocalShare(path.get());
  *out = std::move(path);
  return nullptr;
}

}  // namespace

namespace qv {

// Each of these setters returns the previous value, so that a caller can put it back afterwards.
// The variables are plain globals without locking.
HdbNameSpaceLookup hdb_set_name_space_lookup(HdbNameSpaceLookup lookup) {
  HdbNameSpaceLookup old = g_name_space_lookup;
  g_name_space_lookup = lookup;
  return old;
}
DbTextLookup hdb_set_text_lookup(DbTextLookup lookup) {
  DbTextLookup old = g_text_lookup;
  g_text_lookup = lookup;
  return old;
}
// Only the pointer is kept: the object stays the caller's and must live until another one, or
// null, is set.
HdbInstallation* hdb_set_installation(HdbInstallation* installation) {
  HdbInstallation* old = g_installation;
  g_installation = installation;
  return old;
}
// The cast gives null both for a null pointer and for a database that is not an HDB, so either
// yields 0, the same value as an HDB whose name space is 0.
std::int32_t hdb_name_space_of(DATABASE* db) {
  auto* hdb = dynamic_cast<HDB*>(db);
  return hdb ? hdb->nameSpace : 0;
}

}  // namespace qv

// ---------------------------------------------------------------------------
// The default rules

namespace {
// Ages in seconds: 7 days are 7 * 86400 = 604800, and the next two are 42 and 84 days worked out
// the same way.
constexpr std::int32_t k7 = 604800;
constexpr std::int32_t k42 = 3628800;
constexpr std::int32_t k84 = 7257600;
// The two top values of this list, the largest signed 32-bit number less 2 and that number itself,
// lie far above the day ages. They are handed to SetAges unchanged, so adding to them would
// overflow.
constexpr std::int32_t kS = 2147483645;
constexpr std::int32_t kM = 2147483647;
}  // namespace

// This array, not the numeric value, sets the order in which kinds are handled: 0x8 comes after
// 0x10 and 0x20. A kind left out here gets no rules even if its bit is in the mask.
const std::uint32_t HDB_KindOrder[11] = {0x1,  0x2,  0x4,   0x10,  0x20, 0x8,
                                         0x40, 0x80, 0x100, 0x200, 0x400};

// Rows of one kind are added in table order, and the row with kind 0 ends the scan. Wildcards
// belong in the name or path text; whether a row counts as a wildcard rule is decided by its flags
// alone.
const HDB_DEFAULT_RULE HDB_DefaultRules[] = {
    {0x1, 0x1, "\\", "*", 0, k42, k84},
    {0x2, 0x1, "\\", "*", 0, kM, kS},
    {0x4, 0x5, "", "kh*.kvb", kS, kS, kS},
    {0x4, 0x5, "", "tmp*", kS, kS, kS},
    {0x4, 0x6, "", "commands", kS, kS, kS},
    {0x10, 0x2, "\\", "config.sys", 0, k42, kS},
    {0x10, 0x2, "\\", "command.com", 0, k42, kS},
    {0x10, 0x2, "\\", "autoexec.bat", 0, k42, kS},
    {0x10, 0x1, "\\", "*.sys", 0, k42, kS},
    {0x10, 0x1, "\\", "ibm*.com", 0, k42, kS},
    {0x20, 0x2, "\\", "config.sys", 0, k42, kS},
    {0x20, 0x2, "\\", "ea data. sf", kS, kS, kS},
    {0x20, 0x2, "\\", "wp root. sf", 0, k42, kS},
    {0x20, 0x2, "\\", "startup.cmd", 0, k42, kS},
    {0x20, 0x2, "\\", "os2ldr", 0, k42, kS},
    {0x20, 0x2, "\\", "os2ldr.msg", 0, k42, kS},
    {0x20, 0x2, "\\", "os2krnl", 0, k42, kS},
    {0x20, 0x2, "\\", "os2boot", 0, k42, kS},
    {0x20, 0x2, "\\", "net.cfg", 0, k42, kS},
    {0x20, 0x1, "\\", "swapper.dat", kS, kS, kS},
    {0x20, 0x2, "\\os2", "cmd.exe", 0, k42, kS},
    {0x20, 0x1, "\\os2", "*.ini", 0, k42, kS},
    {0x8, 0x5, "", "*.exe", 0, k42, kS},
    {0x8, 0x5, "", "*.hlp", 0, k42, kS},
    {0x8, 0x5, "", "*.rsf", kS, kS, kS},
    {0x8, 0x5, "", "KW??.*", kS, kS, kS},
    {0x8, 0x5, "", "st??.kvb", kS, kS, kS},
    {0x8, 0x5, "", "JQ??.*", kS, kS, kS},
    {0x8, 0x5, "\\tmpdb", "*", kS, kS, kS},
    {0x40, 0x2, "\\", "dirstamp.sys", kS, kS, kS},
    {0x40, 0x1, "\\", "trash can usage map", kS, kS, kS},
    {0x80, 0x1, "\\system", "*", 0, k7, kM},
    {0x80, 0x1, "\\", "*.q", kS, kS, kS},
    {0x80, 0x1, "\\", "q_*", kS, kS, kS},
    {0x80, 0x1, "\\", "q$*", kS, kS, kS},
    {0x80, 0x2, "\\system", "sys$log.err", 0, k7, kM},
    {0x80, 0x1, "\\system\\tsa", "*.der", kS, kS, kS},
    {0x80, 0x2, "\\", "backout.tts", kS, kS, kS},
    {0x80, 0x1, "\\public", "*", 0, k7, kM},
    {0x80, 0x1, "\\login", "*", 0, k42, kM},
    {0x80, 0x1, "\\mail", "*", 0, k42, kM},
    {0x100, 0x5, "*", "*", 0, k7, kS},
    {0x100, 0x4, "\\system32\\config", "default", kS, kS, kS},
    {0x100, 0x4, "\\system32\\config", "SYSTEM", kS, kS, kS},
    {0x100, 0x4, "\\system32\\config", "SOFTWARE", kS, kS, kS},
    {0x100, 0x5, "\\system32\\config", "*.LOG", kS, kS, kS},
    {0x100, 0x4, "\\system32\\config", "SECURITY", kS, kS, kS},
    {0x100, 0x4, "\\system32\\config", "SYSTEM.ALT", kS, kS, kS},
    {0x100, 0x4, "\\system32\\config", "SAM", kS, kS, kS},
    {0x200, 0x5, "*", "*", 0, k7, kS},
    {0x200, 0x2, "\\", "system.dat", kS, kS, kS},
    {0x200, 0x2, "\\", "user.dat", kS, kS, kS},
    {0x400, 0x1, "\\HKEY_LOCAL_MACHINE\\Config", "*", kS, kS, kS},
    {0x400, 0x1, "\\HKEY_LOCAL_MACHINE\\Enum", "*", kS, kS, kS},
    {0x400, 0x1, "\\HKEY_LOCAL_MACHINE\\Hardware", "*", kS, kS, kS},
    {0x400, 0x1, "\\HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "*", kS, kS,
     kS},
    {0x400, 0x1, "\\HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\IDConfigDB", "*", kS,
     kS, kS},
    {0x400, 0x1, "\\HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Class", "*", kS, kS,
     kS},
    {0x400, 0x1, "\\HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Vxd", "*", kS, kS, kS},
    {0x400, 0x1, "\\HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\MSNP32", "*", kS, kS,
     kS},
    {0x400, 0x1, "\\HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\NWNP32", "*", kS, kS,
     kS},
    {0x400, 0x1, "\\HKEY_LOCAL_MACHINE\\System\\Network", "*", kS, kS, kS},
    {0, 0, nullptr, nullptr, 0, 0, 0},
};

// ---------------------------------------------------------------------------
// HDB

HDB* HDB_New(PATH* directory, const char* resource_name, const char* expected_version,
             int base_file_number, const char* extension) {
  // A null resource name is stored as an empty one. If construction fails the object is deleted
  // here and null is returned, so a caller owns the database only when the result is not null.
  auto* db = new HDB;
  // The first HDB_RESOURCE_SIZE bytes of a longer name.
  std::strncpy(db->resourceName, resource_name ? resource_name : "", HDB_RESOURCE_SIZE);
  if (!DB_Construct(db, directory, expected_version, base_file_number, extension,
                    "File History Database", "TMPHD")) {
    delete db;
    return nullptr;
  }
  return db;
}

ERRREC* HDB::Destroy() {
  // The semaphore goes before the base teardown, and the pointer is cleared so that DB_Destroy
  // does not meet a stale handle.
  if (semaphore) {
    SEMA_Delete(semaphore);
    semaphore = nullptr;
  }
  return DB_Destroy(this);
}

ERRREC* HDB::Create() { return HDB_Create(this); }

// The expected version decides, not the stored one: the tables are those the caller asked for,
// whatever the files say about themselves.
const DBFILEDEF* HDB::Layout() { return layout_for(expectedVersion); }

// The name space is stored even when the lookup fails; in that case nameCase stays 0 and the error
// is reported rather than returned. Any nonzero flag becomes 1.
void HDB_SetNameSpace(HDB* db, RSC* catalog, std::int32_t name_space) {
  db->nameSpace = name_space;
  db->nameCase = 0;
  std::int32_t flag = 0;
  ERRREC* chain = g_name_space_lookup ? g_name_space_lookup(catalog, name_space, &flag)
                                      : EH_New(DB_ERR_NOT_FOUND, nullptr, "%hu%s%s",
                                               std::uint16_t{11}, "Message catalog", "name space");
  if (chain) {
    qv::db_report(chain);
    return;
  }
  db->nameCase = flag != 0 ? 1 : 0;
}

// Tries three sources in turn: the identity header in the path file, the version header of data
// file 26, and a record starting with the marker. On an error return the identity is all zeros.
ERRREC* HDB_ReadIdentity(HDB* db, std::uint8_t* identity) {
  BufPtr record;
  ERRREC* chain = read_header(db, HDB_HEADER_IDENTITY, HDB_PATH_FILE, 258, &record);
  if (!chain) {
    if (record->length < 2 + HDB_IDENTITY_SIZE) {
      std::memset(identity, 0, HDB_IDENTITY_SIZE);
      return EH_New(DB_ERR_TOO_LONG, nullptr, "%hu%s%hu%hu", std::uint16_t{20}, db->name,
                    record->length, std::uint16_t{2 + HDB_IDENTITY_SIZE});
    }
    std::memcpy(identity, record->data + 2, HDB_IDENTITY_SIZE);
    return nullptr;
  }
  EH_Delete(chain);
  chain = nullptr;
  // Without a third table the chain stays null, which leads to the not-found error further down
  // without a marker search.
  DBFILE* third = db->tables && db->tables[0] && db->tables[1] ? db->tables[2] : nullptr;
  if (third) {
    chain = DBFILE_Open(third);
    if (!chain) {
      BufPtr version;
      chain = read_header(db, HDB_HEADER_VERSION, HDB_HEADER_FILE, 6, &version);
      if (!chain) {
        char text[DB_VERSION_SIZE] = {};
        std::memcpy(text, version->data, std::min<std::size_t>(version->length, 6));
        // The version header holds no identity, so one is made up of zeros with the packed version
        // at offset 14, the place from which ReadVersion takes it.
        std::memset(identity, 0, HDB_IDENTITY_SIZE);
        qv::put_le16(identity + 14, DB_PackVersion(db, text));
      }
      // The table is closed whether or not the header was read. A close error alone is enough to
      // reject the version just obtained and go on to the marker search.
      EH_Append(&chain, DBFILE_Close(third));
      if (!chain) return nullptr;
    } else if (EH_Contains(chain, EH_ErrnoCode(ENOENT))) {
      EH_Delete(chain);
      return nullptr;  // the caller's identity stands
    }
  }
  if (chain) {
    // A hit clears the earlier error. If the search fails too, its own error is dropped and the
    // earlier one, which tells why the headers were unusable, is returned.
    ERRREC* found = search_marker(db, identity);
    if (!found) {
      EH_Delete(chain);
      return nullptr;
    }
    EH_Delete(found);
  } else {
    chain =
        EH_New(DB_ERR_NOT_FOUND, nullptr, "%hu%s%s", std::uint16_t{HDB_KEY_HEADER}, db->name, "");
  }
  std::memset(identity, 0, HDB_IDENTITY_SIZE);
  return chain;
}

// After an error storedVersion is empty, so no version from an earlier read remains.
ERRREC* HDB::ReadVersion() {
  std::uint8_t identity[HDB_IDENTITY_SIZE] = {};
  if (ERRREC* chain = HDB_ReadIdentity(this, identity)) {
    storedVersion[0] = '\0';
    return chain;
  }
  DB_VersionText(this, storedVersion, qv::get_le16(identity + 14));
  return nullptr;
}

ERRREC* HDB_WriteVersionHeader(HDB* db) {
  return write_header(db, HDB_HEADER_VERSION, db->storedVersion, 6);
}
ERRREC* HDB_WriteResourceName(HDB* db) {
  return write_header(db, HDB_HEADER_RESOURCE, db->storedResourceName, HDB_RESOURCE_SIZE);
}
// Both headers are taken from the stored fields, not from the expected version or the requested
// name, so those fields must be filled first.
ERRREC* HDB::WriteVersion() {
  if (ERRREC* chain = HDB_WriteVersionHeader(this)) return chain;
  return HDB_WriteResourceName(this);
}

ERRREC* HDB::Verify() {
  ERRREC* chain = DB_Verify(this);
  // The resource header lives in data file 26, which the layouts before 3.0s do not have; the name
  // is therefore compared only when both versions are at least 3.0s.
  if (!chain && DB_CompareVersion(this, expectedVersion, "3.0s") >= 0 &&
      DB_CompareVersion(this, storedVersion, "3.0s") >= 0) {
    chain = DB_OpenTables(this);
    if (!chain) {
      BufPtr record;
      chain = read_header(this, HDB_HEADER_RESOURCE, HDB_HEADER_FILE, HDB_RESOURCE_SIZE, &record);
      if (!chain) {
        // The field is cleared first because the record may be shorter than it, and the copy is
        // bounded by the record length.
        std::memset(storedResourceName, 0, sizeof storedResourceName);
        std::memcpy(storedResourceName, record->data,
                    std::min<std::size_t>(record->length, HDB_RESOURCE_SIZE));
        if (qv::compare_name_text(false, resourceName, storedResourceName) != 0) {
          chain = EH_New(DB_ERR_OTHER_RESOURCE, nullptr, "%s%s", resourceName, storedResourceName);
        }
      }
      // Runs after every successful open, also when the names differ, and adds a close error to
      // the chain. Any error at all then withdraws the verified state.
      EH_Append(&chain, DB_Close(this));
    }
  }
  if (chain) verified = false;
  return chain;
}

// HDB_Create calls this once the default rules are in place; an error returned here would make it
// remove the new database.
ERRREC* HDB_PostCreateHook(HDB*) { return nullptr; }

// Adds one rule for each table row whose kind is in the mask, using the same rule record
// throughout. It stops at the first error and leaves the rules already added, which HDB_Create
// deals with by removing the database.
ERRREC* HDB_AddDefaultRules(DBBACKUP_RULE* rules, const PATH* base, std::uint32_t mask) {
  qv::PathPtr base_copy(PATH_Clone(base));
  const std::string base_text = base ? PATH_GetPathText(base_copy.get()) : "";
  for (std::uint32_t kind : HDB_KindOrder) {
    if (!(mask & kind)) continue;
    for (const HDB_DEFAULT_RULE* row = HDB_DefaultRules; row->kind != 0; ++row) {
      if (row->kind != kind) continue;
      std::string text;
      if (row->flags & HDB_RULE_BASE) {
        text = base_text;
        // One separator between the base and a row path that starts with one.
        if (!text.empty() && text.back() == '\\' && row->path[0] == '\\') text.pop_back();
        text += row->path;
      } else {
        text = row->path;
      }
      qv::PathPtr path(PATH_New(PATH_DEFAULT_CAPACITY));
      if (base) PATH_SetNameSpace(path.get(), base->name_space);
      // An empty text means the root. The comma expression yields 0 there, so that branch counts
      // as success and only SetPath or Append can raise the error.
      if ((text.empty() ? (PATH_SetRoot(path.get()), 0) : PATH_SetPath(path.get(), text.c_str())) !=
              0 ||
          PATH_Append(path.get(), row->name) != 0) {
        return EH_New(DB_ERR_PATH_TOO_LONG, nullptr, "%s", (text + "\\" + row->name).c_str());
      }
      // The record is reused from row to row, so it is zeroed each time; otherwise the wildcard
      // and inherited marks of one row would carry over to the next.
      std::memset(rules->current->data, 0, DBBACKUP_RULE_SIZE);
      if (row->flags & HDB_RULE_WILDCARD) {
        rules->SetWildcard(true);
        rules->SetInherited(true);
      }
      rules->SetAges(row->checkpointAge, row->saveAge, row->migrateAge);
      rules->SetDefaultRule(true);
      rules->SetDeletable(false);
      if (ERRREC* chain = DBBACKUP_RULE_AddForPath(rules, path.get())) return chain;
    }
  }
  return nullptr;
}

// Reads the SystemRoot value from the registry of the server named in the path and rewrites it as
// a path on that server. An unavailable or unusable value gives an empty out path and a null
// return, so callers have to test the text.
ERRREC* HDB_FindSystemRoot(const PATH* unc, PATH* out) {
  RESNAME name;
  RESNAME_Init(&name);
  PATH_GetResource(unc, &name);
  char server[RESNAME_SERVER_SIZE] = {};
  RESNAME_GetServer(&name, server);
  std::uint32_t size = 0;
  void* value =
      PATH_QueryRemoteValue(server, HKEY_LOCAL_MACHINE,
                            "Software\\Microsoft\\Windows NT\\CurrentVersion", "SystemRoot", &size);
  // The registry data need not end in a zero, so its length is bounded by the size returned. The
  // copy is made before the value is freed.
  std::string text = value ? std::string(static_cast<const char*>(value),
                                         strnlen(static_cast<const char*>(value), size))
                           : "";
  MEM_Free(value);
  // Fewer than two characters cannot hold a drive letter and its colon.
  if (text.size() < 2) {
    PATH_SetText(out, "");
    return nullptr;
  }
  // \\SERVER\<drive>$-style prefixes are the machine's drive share: the
  // volume part becomes the drive of the value, the path its rest.
  if (PATH_Copy(unc, out) != 0) return EH_New(DB_ERR_PATH_TOO_LONG, nullptr, "%s", text);
  RESNAME drive = name;
  // "C:\WINNT" splits into volume "C:" and path "\WINNT"; a bare "C:" gets the path "\".
  const std::string letter = text.substr(0, 2);
  if (RESNAME_Set(&drive, server, letter.c_str(), nullptr, name.kind) != 0 ||
      PATH_SetResource(out, &drive) != 0 ||
      PATH_SetPath(out, text.size() > 2 ? text.substr(2).c_str() : "\\") != 0) {
    PATH_SetText(out, "");
  }
  return nullptr;
}

ERRREC* HDB_ClassifyResource(HDB* db, std::uint32_t* mask) {
  *mask = 0;
  RESNAME resource;
  RESNAME_Init(&resource);
  RESNAME_Parse(&resource, db->storedResourceName);
  char tsa[RESNAME_TREE_SIZE] = {};
  RESNAME_GetTree(&resource, tsa);
  bool is_volume = false;
  if (ERRREC* chain = installation()->FindVolume(db->storedResourceName, &is_volume)) {
    // Without an installation there is nothing to classify against: that is
    // an error of its own, not a resource without a volume record.
    if (chain->code == DB_ERR_NO_INSTALLATION) return chain;
    // Any other lookup failure means the resource has no usable volume record: the mask stays 0,
    // no kind applies, and the call still succeeds.
    EH_Delete(chain);
    return nullptr;
  }
  ERRREC* error = nullptr;
  if (is_volume) {
    *mask |= HDB_KIND_VOLUME;
    // The server pattern is tried only when the NetWare one did not match, so at most one of the
    // two flags is true.
    const bool netware = matches(tsa, HDB_PATTERN_NETWARE, &error);
    bool server = false;
    if (!error && !netware) server = matches(tsa, HDB_PATTERN_SERVER, &error);
    if (!error && (netware || server)) {
      *mask |= HDB_KIND_DATABASES;
      qv::PathPtr dir;
      if (ERRREC* chain = installation_directory(&dir)) return chain;
      RESNAME dir_name;
      RESNAME_Init(&dir_name);
      PATH_GetResource(dir.get(), &dir_name);
      char server_part[RESNAME_SERVER_SIZE] = {};
      char volume_part[RESNAME_VOLUME_SIZE] = {};
      RESNAME_GetServer(&dir_name, server_part);
      RESNAME_GetVolume(&dir_name, volume_part);
      RESNAME install;
      RESNAME_Init(&install);
      // The volume holding the control database's directory is rebuilt as a resource name and
      // compared with this one. If the name cannot be built, the bit is merely left out.
      if (RESNAME_Set(&install, server_part, volume_part, nullptr, 1) == 0 &&
          RESNAME_SameResource(&resource, &install)) {
        *mask |= HDB_KIND_INSTALL_VOLUME;
      }
      if (netware) {
        *mask |= HDB_KIND_NETWARE_SPECIAL;
        char volume[RESNAME_VOLUME_SIZE] = {};
        RESNAME_GetVolume(&resource, volume);
        if (qv::compare_name_text(false, volume, "SYS:") == 0) *mask |= HDB_KIND_SYS_VOLUME;
      }
      return nullptr;
    }
    // The error has to be cleared before the next patterns, because matches returns false while
    // one is pending. The two tests that follow are independent, so both boot bits can be set.
    EH_Delete(error);
    error = nullptr;
    if (matches(tsa, HDB_PATTERN_OS2, &error)) *mask |= HDB_KIND_OS2_BOOT;
    if (error) return error;
    if (matches(tsa, HDB_PATTERN_DOS, &error)) *mask |= HDB_KIND_DOS_BOOT;
    return error;
  }
  *mask |= HDB_KIND_NOT_VOLUME;
  // Both conditions are needed: the tree part must match the catalog pattern and the stored name
  // must end in "Registry".
  if (matches(tsa, HDB_PATTERN_REGISTRY, &error) &&
      STR_WildcardMatch(db->storedResourceName, "*Registry")) {
    *mask |= HDB_KIND_WIN95_REGISTRY;
  }
  return error;
}

ERRREC* HDB_Create(HDB* db) {
  // WriteVersion writes the stored name and HDB_ClassifyResource parses it, so it is filled before
  // either can run.
  std::memcpy(db->storedResourceName, db->resourceName, HDB_RESOURCE_SIZE);
  // A failure here returns at once. Failures after this point go through the cleanup at the end,
  // which removes the files just created.
  if (ERRREC* chain = DB_Create(db)) return chain;
  std::uint32_t mask = 0;
  ERRREC* chain = HDB_ClassifyResource(db, &mask);
  RulePtr owner;
  qv::PathPtr base;
  if (!chain) {
    owner.reset(DBBACKUP_RULE_New(db, HDB_KEY_RULE));
    chain = installation_directory(&base);
  }
  if (!chain)
    chain = HDB_AddDefaultRules(static_cast<DBBACKUP_RULE*>(owner.get()), base.get(), mask);
  // The remaining kinds may lie on a Windows NT machine. For server ALPHA and volume C$ the path
  // \\ALPHA\C$ is built and that machine is asked for its system directory.
  if (!chain && !(mask & (HDB_KIND_DOS_BOOT | HDB_KIND_OS2_BOOT | HDB_KIND_NETWARE_SPECIAL))) {
    RESNAME resource;
    RESNAME_Init(&resource);
    RESNAME_Parse(&resource, db->storedResourceName);
    char server[RESNAME_SERVER_SIZE] = {};
    char volume[RESNAME_VOLUME_SIZE] = {};
    RESNAME_GetServer(&resource, server);
    RESNAME_GetVolume(&resource, volume);
    const std::string unc_text = std::string("\\\\") + server + "\\" + volume;
    qv::PathPtr unc(PATH_New(PATH_DEFAULT_CAPACITY));
    qv::PathPtr system(PATH_New(PATH_DEFAULT_CAPACITY));
    if (PATH_SetText(unc.get(), unc_text.c_str()) == 0) {
      RESNAME compare;
      RESNAME_Init(&compare);
      PATH_GetResource(unc.get(), &compare);
      // Failing to find a system directory is not an error for the creation; the system rules are
      // just not added.
      EH_Delete(HDB_FindSystemRoot(unc.get(), system.get()));
      // The system rules are added only when the system directory is on the very resource this
      // database describes, not on another volume of the same server.
      if (PATH_GetPathText(system.get())[0] != '\0' &&
          PATH_CompareResource(system.get(), &compare) == 0) {
        chain = HDB_AddDefaultRules(static_cast<DBBACKUP_RULE*>(owner.get()), system.get(),
                                    HDB_KIND_NT_SYSTEM);
      }
    }
  }
  if (!chain) chain = HDB_PostCreateHook(db);
  // The rule record was made for this database, so it is released before the database may be
  // removed below.
  owner.reset();
  if (chain) {
    EH_Append(&chain, DB_Remove(db));
    db->verified = false;
  }
  return chain;
}
