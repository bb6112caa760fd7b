// Databases: named sets of ISAM table files in one directory, with their
// write lock, their version and their ISAM file numbers.
//
// Every database class (the System Control Database, the file histories, the
// installation database, the job queue, the message catalog, the Eligible
// File Database) derives from DATABASE and fills in its operations; the
// defaults are the DB_ functions below.
//
// Order of use: construct, Verify (or DB_Create for a new database),
// OpenTables, then any number of [DB_Lock, writes, DB_Unlock], Close, DB_Free.
// Reading needs no lock.
//
// Write lock: holding the lock file "<prefix><EXT>.lck" of the directory open
// with deny-write sharing is holding the database's write lock; every table
// is then reopened read-write with deny-write sharing. A second writer's
// attempts fail with a sharing violation and wait with the back-off 1 ms
// (attempts 1-9), 1 s (10-69), 10 s (from 70), until the busy handler ends
// the wait with an error. Only a real conflict counts as locked: any other
// failure to open the lock file (a permission error, say) is returned at
// once. Locks nest within a process; they end with the process.
//
// Threads: the database layer serves one thread per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "database/table_file.h"
#include "foundation/path.h"

struct ERRREC;
struct PATH;

// Codes of module DB (8).
constexpr std::uint32_t DB_MODULE = 8;
constexpr std::uint32_t DB_ERR_CLOSE = DB_MODULE << 16 | 17;         // "%s%s" name, file name
constexpr std::uint32_t DB_ERR_COPY = DB_MODULE << 16 | 18;          // "%s%s%s" name, from, to
constexpr std::uint32_t DB_ERR_CREATE = DB_MODULE << 16 | 19;        // "%s%s" name, path
constexpr std::uint32_t DB_ERR_OPEN = DB_MODULE << 16 | 21;          // "%s%s" name, path
constexpr std::uint32_t DB_ERR_REMOVE = DB_MODULE << 16 | 22;        // "%s%s" name, path
constexpr std::uint32_t DB_ERR_MISSING = DB_MODULE << 16 | 24;       // "%s%s" name, directory
constexpr std::uint32_t DB_ERR_LOCKED = DB_MODULE << 16 | 25;        // "%s%s" name, directory
constexpr std::uint32_t DB_ERR_VERSION = DB_MODULE << 16 | 26;       // "%s%s%s%s"
constexpr std::uint32_t DB_ERR_NO_OPERATION = DB_MODULE << 16 | 90;  // "%s%s" name, operation
constexpr std::uint32_t DB_ERR_SAME_PLACE = DB_MODULE << 16 | 91;    // "%s%s" name, directory
// A table file whose header does not have its layout's record or key length.
constexpr std::uint32_t DB_ERR_LAYOUT = DB_MODULE << 16 | 92;  // "%s%s" name, path

constexpr std::size_t DB_VERSION_SIZE = 7;  // 6 characters and a zero
constexpr int DB_FILE_NUMBERS = 133;        // 0 to 132
constexpr int DB_FIRST_FREE_NUMBER = 67;    // free runs lie in 67 to 132

using DB_BUSY_HANDLER = ERRREC* (*)(void* data);

struct DATABASE {
  DATABASE() = default;
  DATABASE(const DATABASE&) = delete;
  DATABASE& operator=(const DATABASE&) = delete;
  virtual ~DATABASE() = default;

  // The operations table; the defaults are DB_Destroy, DB_Close, ...
  [[nodiscard]] virtual ERRREC* Destroy();
  [[nodiscard]] virtual ERRREC* Close();
  [[nodiscard]] virtual ERRREC* Shutdown();
  [[nodiscard]] virtual ERRREC* Create();  // none by default: a clear error
  // The class's layout for the expected version, ended by an entry whose
  // stem is null; null for a version the class does not know.
  virtual const DBFILEDEF* Layout() = 0;
  [[nodiscard]] virtual ERRREC* Verify();
  [[nodiscard]] virtual ERRREC* OpenTables();
  [[nodiscard]] virtual ERRREC* ReadVersion();
  [[nodiscard]] virtual ERRREC* WriteVersion();

  bool verified = false;
  char storedVersion[DB_VERSION_SIZE] = {};
  char expectedVersion[DB_VERSION_SIZE] = {};
  PATH* directory = nullptr;  // owned
  DBFILE** tables = nullptr;  // null-terminated, layout order; owned
  std::int16_t baseFileNumber = 0;
  const char* extension = "";  // referred to, not copied
  char* name = nullptr;        // owned copy
  std::int16_t lowestRelative = 0;
  std::int16_t fileNumberSpan = 0;
  std::int16_t lockCount = 0;
  std::uint32_t nameCase = 0;
  DB_BUSY_HANDLER busyHandler = nullptr;
  void* busyData = nullptr;
  qv::PathPtr lockPath;
  int lockDescriptor = -1;
  bool constructed = false;  // DB_Construct ran (Destroy undoes it once)
};

// The Eligible File Database: every default operation.
struct EFDB : DATABASE {
  const DBFILEDEF* Layout() override;
};

// Construction. Takes ownership of the directory. Returns false (and builds
// nothing) when the class has no layout for the expected version.
bool DB_Construct(DATABASE* db, PATH* directory, const char* expected_version, int base_file_number,
                  const char* extension, const char* name, const char* lock_prefix);
EFDB* EFDB_New(PATH* directory, const char* expected_version, int base_file_number,
               const char* extension);
void DB_Free(DATABASE* db);

// Creates the database on disk and leaves it verified and locked once (the
// caller ends with DB_Unlock). A failed creation keeps no lock level and
// removes the table files it made, and only those.
[[nodiscard]] ERRREC* DB_Create(DATABASE* db);
[[nodiscard]] ERRREC* DB_Verify(DATABASE* db);
[[nodiscard]] ERRREC* DB_OpenTables(DATABASE* db);
[[nodiscard]] ERRREC* DB_Close(DATABASE* db);
[[nodiscard]] ERRREC* DB_Shutdown(DATABASE* db);
[[nodiscard]] ERRREC* DB_Destroy(DATABASE* db);
[[nodiscard]] ERRREC* DB_CopyExpectedVersion(DATABASE* db);
[[nodiscard]] ERRREC* DB_NoVersionRecord(DATABASE* db);

[[nodiscard]] ERRREC* DB_Lock(DATABASE* db);
[[nodiscard]] ERRREC* DB_LockNoWait(DATABASE* db);
[[nodiscard]] ERRREC* DB_Unlock(DATABASE* db);
[[nodiscard]] ERRREC* DB_AcquireLockFile(DATABASE* db);
[[nodiscard]] ERRREC* DB_OpenLockFile(DATABASE* db);
void DB_CloseLockFile(DATABASE* db);
[[nodiscard]] ERRREC* DB_CallBusyHandler(DATABASE* db);

// Copies every table file into another directory; refused, before anything
// is written, when the target is the database's own directory.
[[nodiscard]] ERRREC* DB_CopyTo(DATABASE* db, const PATH* target);
[[nodiscard]] ERRREC* DB_Remove(DATABASE* db);

using DB_TABLE_FUNCTION = ERRREC* (*)(DBFILE* table);
using DB_TABLE_TEST = ERRREC* (*)(DBFILE* table, int* flag);
[[nodiscard]] ERRREC* DB_ForEachTable(DATABASE* db, DB_TABLE_FUNCTION function);
[[nodiscard]] ERRREC* DB_ForEachTableUndo(DATABASE* db, DB_TABLE_FUNCTION function,
                                          DB_TABLE_FUNCTION undo);
[[nodiscard]] ERRREC* DB_ForAllTables(DATABASE* db, DB_TABLE_TEST function, int* flag);
[[nodiscard]] ERRREC* DB_ForAnyTable(DATABASE* db, DB_TABLE_TEST function, int* flag);

std::uint16_t DB_PackVersion(DATABASE* db, const char* text);
char* DB_VersionText(DATABASE* db, char* buffer, std::uint16_t packed);
int DB_CompareVersion(DATABASE* db, const char* a, const char* b);

int DB_AllocFileNumbers(int base, int lowest_relative, int count);
void DB_FreeFileNumbers(int base, int lowest_relative, int count);

namespace qv {

// The lock back-off: the sleep before attempt i + 1 after attempt i failed.
unsigned db_backoff_ms(unsigned attempt);
// The lock retries sleep through the process's clock (foundation/clock.h).

// Owning pointer to a database object (DB_Free).
struct DbDeleter {
  void operator()(DATABASE* db) const { DB_Free(db); }
};
using DbPtr = std::unique_ptr<DATABASE, DbDeleter>;

// Whether a file number is in use (for tests).
bool db_file_number_used(int number);

}  // namespace qv
