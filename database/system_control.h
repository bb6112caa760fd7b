// The System Control Database: the installation-wide inventory and settings
// of one installation (devices, media, media sets, protected volumes, target
// services, media libraries, system settings, users to notify, scheduled
// jobs) and the console's own record types, which share its files and keys.
//
// Files (stems "KW", extension normally ".KVB", lock file "TMPCD" + the
// extension without its dot + ".lck"). Layout of version "4.0a", in order:
//
// | rel. file | stem | kind | record / key length | holds |
// |---|---|---|---|---|
// | 5 | KWNX | index, 13 members | key 5: 2 | keys of the records of files 1-3 |
// | 1 | KWDB | variable data | minimum 2 | version record and most record types |
// | 2 | KWMD | fixed data | 248 | DBMEDIA |
// | 3 | KWMS | fixed data | 192 | the console's DBSESSION |
// | 19 | KWJN | index | key 19: 4 | key of DBJOB |
// | 4 | KWJB | variable data | minimum 84 | DBJOB |
//
// Key map (numbers in keys big-endian; members of KWNX are keys 6 to 18):
//
// | key | length | record type | content |
// |---|---|---|---|
// | 5 | 2 | DBVOLUME | identifier |
// | 6 | 2 | DBVOLUME | sequence |
// | 7 | 2 | DBMEDIA_SET | sequence |
// | 8 | 2 | DBMEDIA_SET | identifier |
// | 9 | 2 | DBMEDIA | identifier |
// | 10 | 4 | DBSESSION (console) | |
// | 11 | 36 | DBMEDIA | label |
// | 12 | 33 + 4 (duplicates) | DBMEDIA | bar code |
// | 13 | 2 | DBCENTRAL 6, DBMAIL_VOLUME 7 (console), DBSYSTEM 8, DBNOTIFY 100-1000, DBACCESS >
// 10000 (console) | type or identifier | | 14 | 32 | DBDEVICE | logical name | | 15 | 4 | DBTS |
// identifier | | 16 | 20 | DBMEDIA_LIB 0, DBROTATION 1, DBBACKUP 2 (console), DBARCHIVE 3,
// DBRESTORE 4 (console), DBHSM 5 | type, 17-byte library name, 0 | | 17 | 2 | reserved | | | 18 | 2
// | DBSESSION (console) | | | 19 | 4 | DBJOB | identifier |
//
// Older versions ("3.0s", "3.0a", "2.0d", "2.0c", "2.0b", "2.0a", "1.8a",
// "0.0c", "0.0b", "0.0a") have two files, KWNX with 10 member numbers
// reserved and KWDB; they are recognised (Verify succeeds on a database of
// the version expected) but their records are not read by this code:
// OpenTables refuses such a database (DB-110) until it has been translated.
//
// Version record: 4 bytes at record position 518 of KWDB (where the first
// record of a new variable data file lands, so it is written first):
//
// | offset | width | field |
// |---|---|---|
// | 0 | u16 LE | zero when created, kept on rewrite |
// | 2 | u16 LE | packed version (DB_PackVersion) |
//
// Verify (CDB_Open) runs DB_Verify and, for "4.0a" and later, finds the
// active media library (the named one, or the first active one) and moves
// the process's error log next to the database, but only when the database
// is the current installation's (see cdb_set_installation_check).
//
// Files are created owner read/write only; when the database directory
// itself is group-readable (an installation shared by a group), group read
// is added. They are never readable by others: they hold logins.
//
// Threads: one thread per process, as the database layer. The current
// database and the hooks are process-wide and set at start-up or by the
// installation model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>

#include "database/database.h"
#include "database/db_record.h"

struct ERRREC;
struct PATH;
struct SEMA;

// No active media library was found ("%s": the database directory).
constexpr std::uint32_t DB_ERR_NO_ACTIVE_LIBRARY = DB_MODULE << 16 | 55;
// Our own: the records of an older stored version cannot be read before the
// database is translated ("%s%s%s": database name, directory, version).
constexpr std::uint32_t DB_ERR_OLD_RECORDS = DB_MODULE << 16 | 110;
// Our own: a job label longer than its field ("%lu%lu": length, maximum).
constexpr std::uint32_t DB_ERR_LABEL_TOO_LONG = DB_MODULE << 16 | 111;
// Our own: every job identifier is in use up to the largest ("%s%s": name,
// directory).
constexpr std::uint32_t DB_ERR_NO_JOB_ID = DB_MODULE << 16 | 112;

// Relative file numbers.
constexpr int CDB_FILE_RECORDS = 1;   // KWDB
constexpr int CDB_FILE_MEDIA = 2;     // KWMD
constexpr int CDB_FILE_SESSIONS = 3;  // KWMS
constexpr int CDB_FILE_JOBS = 4;      // KWJB
constexpr std::uint32_t CDB_VERSION_POSITION = 518;
constexpr std::size_t CDB_VERSION_RECORD_SIZE = 4;
constexpr std::size_t CDB_LIBRARY_NAME_SIZE = 17;

// Key numbers.
constexpr int CDB_KEY_VOLUME_ID = 5;
constexpr int CDB_KEY_VOLUME_SEQUENCE = 6;
constexpr int CDB_KEY_SET_SEQUENCE = 7;
constexpr int CDB_KEY_SET_ID = 8;
constexpr int CDB_KEY_MEDIA_ID = 9;
constexpr int CDB_KEY_SESSION = 10;
constexpr int CDB_KEY_MEDIA_LABEL = 11;
constexpr int CDB_KEY_BAR_CODE = 12;
constexpr int CDB_KEY_TYPED = 13;
constexpr int CDB_KEY_DEVICE_NAME = 14;
constexpr int CDB_KEY_TS_ID = 15;
constexpr int CDB_KEY_LIBRARY = 16;
constexpr int CDB_KEY_RESERVED = 17;
constexpr int CDB_KEY_SESSION_2 = 18;
constexpr int CDB_KEY_JOB_ID = 19;

// Types of the typed keys 13 and 16.
constexpr std::int16_t CDB_TYPE_CENTRAL = 6;
constexpr std::int16_t CDB_TYPE_MAIL_VOLUME = 7;
constexpr std::int16_t CDB_TYPE_SYSTEM = 8;
constexpr std::int16_t CDB_TYPE_NOTIFY_LOW = 100;
constexpr std::int16_t CDB_TYPE_NOTIFY_HIGH = 1000;
constexpr std::int16_t CDB_LIB_MEDIA_LIB = 0;
constexpr std::int16_t CDB_LIB_ROTATION = 1;
constexpr std::int16_t CDB_LIB_BACKUP = 2;
constexpr std::int16_t CDB_LIB_ARCHIVE = 3;
constexpr std::int16_t CDB_LIB_RESTORE = 4;
constexpr std::int16_t CDB_LIB_HSM = 5;

struct CDB : DATABASE {
  ~CDB() override;
  ERRREC* Destroy() override;
  const DBFILEDEF* Layout() override;
  ERRREC* Verify() override;
  ERRREC* OpenTables() override;
  ERRREC* ReadVersion() override;
  ERRREC* WriteVersion() override;

  char currentMediaLibrary[CDB_LIBRARY_NAME_SIZE] = {};
  SEMA* semaphore = nullptr;  // owned when set
};

// Constructs a CDB; takes the directory over. Null (and the directory freed)
// for an expected version without a layout.
[[nodiscard]] CDB* CDB_New(PATH* directory, const char* expected_version, int base_file_number,
                           const char* extension);
// The layout of an expected version (ended by a null stem), or null.
const DBFILEDEF* CDB_LayoutOf(const char* expected_version);
const DBFILEDEF* CDB_Layout(CDB* db);
[[nodiscard]] ERRREC* CDB_Open(CDB* db);
[[nodiscard]] ERRREC* CDB_ReadVersion(CDB* db);
[[nodiscard]] ERRREC* CDB_WriteVersion(CDB* db);
[[nodiscard]] ERRREC* CDB_Destroy(CDB* db);
// DB_Create, then the files' modes as above.
[[nodiscard]] ERRREC* CDB_Create(CDB* db);

// The process's current System Control Database (none at start).
CDB* CDB_GetCurrent();
void CDB_SetCurrent(CDB* db);

namespace qv {

// Moves the process's error log: called by Verify with the new log path
// (database directory + "ZOR_LOG"). The error manager installs it when it
// keeps a log; without it nothing moves. Returns the previous hook.
using CdbLogMover = void (*)(const char* log_path);
CdbLogMover cdb_set_log_mover(CdbLogMover mover);
// Tells whether a database directory is the process's current
// installation's. The installation model installs it; without it (a job
// program, which opens only its own installation) every verified database
// counts as the current installation's. Returns the previous hook.
using CdbInstallationCheck = bool (*)(const char* directory);
CdbInstallationCheck cdb_set_installation_check(CdbInstallationCheck check);

// The database directory as text.
std::string cdb_directory_text(const DATABASE* db);
// Whether a stored version is older than "4.0a" (its records are not read).
bool cdb_is_old_version(DATABASE* db, const char* version);

// Field helpers shared by the record types.
std::string cdb_text(const std::uint8_t* record, std::size_t offset, std::size_t width);
// Copies at most width - 1 characters and zero-pads the field.
void cdb_put_text(std::uint8_t* record, std::size_t offset, std::size_t width, const char* text);
const char* cdb_bool(std::uint32_t flag);
// "%m/%d/%y %H:%M:%S" of a stored time (raised to the time floor).
std::string cdb_time_text(std::uint32_t seconds, const char* format = "%m/%d/%y %H:%M:%S");
// Key 16: type, 17 name bytes, 0.
void cdb_library_key(std::uint8_t* key, std::int16_t type, const std::uint8_t* name);
// Fills the key's position and in-database flag from the image.
void cdb_key_from_image(DBKEY* key, const DBBUF* image);
// Sets a record type up: its keys, a buffer of its data file, the key.
void cdb_init_record(DBREC* record, DATABASE* db, std::initializer_list<DBKEY*> keys, int data_file,
                     std::size_t capacity, int key_number);
using CdbRecordFree = RecordFree;
using CdbRecordPtr = std::unique_ptr<DBREC, CdbRecordFree>;
// printf into a stream with our own literal formats.
void cdb_print(std::FILE* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace qv
