/*
 * Handles a database as a group of table files that are created, checked, opened, locked, copied
 * and removed together. A class supplies its layout; DB_Construct turns it into a null-ended table
 * array, a block of file numbers and the path of a lock file, and the virtual operations lead by
 * default to the DB_ functions. Errors travel as chains owned by the caller, null meaning success,
 * and decisions are made by looking for codes such as DB_ERR_LOCKED in them. Locks are counted:
 * the first level takes the lock file and then the tables, and the last gives them back.
 */
#include "database/database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "database/db_path.h"
#include "database/isam/isam.h"
#include "foundation/clock.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "platform/os/share_file.h"

namespace {

// One flag for each file number, shared by all databases of the process. DB_AllocFileNumbers sets
// the flags and DB_FreeFileNumbers clears them.
bool g_numbers[DB_FILE_NUMBERS];

std::string dir_text(const DATABASE* db) { return qv::db_path_text(db->directory); }

ERRREC* db_error(std::uint32_t code, const DATABASE* db) {
  std::string dir = dir_text(db);
  return EH_New(code, nullptr, "%s%s", db->name, dir.c_str());
}

// The array ends with a null pointer. A database whose tables were never allocated, or are already
// freed, counts as having none.
std::size_t table_count(const DATABASE* db) {
  std::size_t n = 0;
  while (db->tables && db->tables[n]) ++n;
  return n;
}

// These wrappers give the table operations the one signature that the DB_ForEachTable family
// takes.
ERRREC* open_table(DBFILE* t) { return DBFILE_Open(t); }
ERRREC* close_table(DBFILE* t) { return DBFILE_Close(t); }
ERRREC* force_close_table(DBFILE* t) { return DBFILE_ForceClose(t); }
ERRREC* create_table(DBFILE* t) { return DBFILE_Create(t); }
ERRREC* remove_table(DBFILE* t) { return DBFILE_Remove(t); }
ERRREC* unlock_table(DBFILE* t) { return DBFILE_Unlock(t); }
ERRREC* lock_table_wait(DBFILE* t) { return DBFILE_LockWait(t); }
ERRREC* lock_table_once(DBFILE* t) { return DBFILE_Lock(t); }

ERRREC* exists_test(DBFILE* t, int* flag) { return DBFILE_Exists(t, flag); }
ERRREC* open_test(DBFILE* t, int* flag) { return DBFILE_IsOpen(t, flag); }

// Table functions with the lock-file step around them (DB_Lock and
// DB_LockNoWait differ only in the attempts they make).
ERRREC* lock_with(DATABASE* db, bool wait) {
  // Only the outermost level touches files. Two calls to DB_Lock leave lockCount at 2; the first
  // DB_Unlock then merely makes it 1.
  if (db->lockCount == 0) {
    ERRREC* err = wait ? DB_AcquireLockFile(db) : DB_OpenLockFile(db);
    if (err) {
      DB_CloseLockFile(db);
      return err;
    }
    // The lock file comes before the table locks. If a table refuses, the ones before it are
    // unlocked again and the lock file is closed, so a failed call holds nothing and the count
    // stays 0.
    err = DB_ForEachTableUndo(db, wait ? lock_table_wait : lock_table_once, unlock_table);
    if (err) {
      DB_CloseLockFile(db);
      return err;
    }
  }
  ++db->lockCount;
  return nullptr;
}

}  // namespace

namespace qv {

// DB_AcquireLockFile counts attempts from 1: nine waits of a millisecond, then sixty of a second,
// then ten seconds each. A short lock is thus hardly noticed, and a long one is polled rarely
// after about a minute.
unsigned db_backoff_ms(unsigned attempt) {
  if (attempt < 10) return 1;
  if (attempt < 70) return 1000;
  return 10000;
}

bool db_file_number_used(int number) {
  return number >= 0 && number < DB_FILE_NUMBERS && g_numbers[number];
}

}  // namespace qv

// Operations table defaults.
ERRREC* DATABASE::Destroy() { return DB_Destroy(this); }
ERRREC* DATABASE::Close() { return DB_Close(this); }
ERRREC* DATABASE::Shutdown() { return DB_Shutdown(this); }
// There is no default creation; a class that does not override this gets an error instead. The
// name is tested for null because DB_Construct sets it only after the object exists.
ERRREC* DATABASE::Create() {
  return EH_New(DB_ERR_NO_OPERATION, nullptr, "%s%s", name ? name : "", "Create");
}
ERRREC* DATABASE::Verify() { return DB_Verify(this); }
ERRREC* DATABASE::OpenTables() { return DB_OpenTables(this); }
ERRREC* DATABASE::ReadVersion() { return DB_CopyExpectedVersion(this); }
ERRREC* DATABASE::WriteVersion() { return DB_NoVersionRecord(this); }

// Takes ownership of the directory in every case: without a layout it is deleted here and the
// object is not marked as constructed, so DB_Destroy has nothing to undo.
bool DB_Construct(DATABASE* db, PATH* directory, const char* expected_version, int base_file_number,
                  const char* extension, const char* name, const char* lock_prefix) {
  std::snprintf(db->expectedVersion, DB_VERSION_SIZE, "%s",
                expected_version ? expected_version : "");
  db->storedVersion[0] = '\0';
  // Only the pointer is kept, so the caller's extension text must outlive the database.
  db->extension = extension ? extension : "";
  const DBFILEDEF* layout = db->Layout();
  if (!layout) {
    PATH_Delete(directory);
    return false;
  }
  db->directory = directory;
  int lowest = 66;
  int highest = 0;
  std::size_t n = 0;
  for (const DBFILEDEF* d = layout; d->stem; ++d, ++n) {
    if (d->relativeNumber < lowest) lowest = d->relativeNumber;
    // An index takes its own number and memberCount more above it. Data at 52 and an index at 53
    // with a memberCount of 1, for instance, give lowest 52, highest 54 and a span of 3.
    int top = d->relativeNumber + (d->kind == DBFILE_KIND_INDEX ? d->memberCount : 0);
    if (top > highest) highest = top;
  }
  db->lowestRelative = static_cast<std::int16_t>(lowest);
  db->fileNumberSpan = static_cast<std::int16_t>(highest - lowest + 1);
  db->baseFileNumber =
      static_cast<std::int16_t>(DB_AllocFileNumbers(base_file_number, lowest, db->fileNumberSpan));
  db->tables = static_cast<DBFILE**>(MEM_Alloc((n + 1) * sizeof(DBFILE*)));
  for (std::size_t i = 0; i < n; ++i) db->tables[i] = DBFILE_New(db, &layout[i]);
  db->tables[n] = nullptr;
  db->name = qv::mem_strdup(name ? name : "");
  // The dot of the extension is dropped for the lock name: prefix "TMPED" with ".KVB" gives
  // "TMPEDKVB.lck".
  std::string ext = db->extension[0] == '.' ? db->extension + 1 : db->extension;
  std::string lock_name = std::string(lock_prefix ? lock_prefix : "") + ext + ".lck";
  db->lockPath.reset(PATH_New(1024));
  if (ERRREC* err = qv::db_path_join(directory, lock_name.c_str(), db->lockPath.get()))
    EH_Delete(err);
  db->lockDescriptor = -1;
  db->constructed = true;
  return true;
}

// The entry with a null stem ends the layout. The order of the entries matters, since DB_Verify
// opens the first two tables to get at the version.
const DBFILEDEF* EFDB::Layout() {
  static const DBMEMBERDEF members[] = {{8, 0, 1, 1}, {8, 0, 1, 2}, {0, 0, 0, 0}};
  static const DBFILEDEF layout[] = {
      {DBFILE_KIND_INDEX, 53, "TMPEDBNX", 8, 1048, 0x13, 0, 1, 2, members},
      {DBFILE_KIND_DATA, 52, "TMPEDBDT", 24, 1048, 0x17, 0, 0, 0, nullptr},
      {0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
  };
  return layout;
}

EFDB* EFDB_New(PATH* directory, const char* expected_version, int base_file_number,
               const char* extension) {
  // DB_Construct fails only when there is no layout, and EFDB always has one, so its result is not
  // looked at.
  auto* db = new EFDB();
  DB_Construct(db, directory, expected_version, base_file_number, extension,
               "Eligible File Database", "TMPED");
  return db;
}

void DB_Free(DATABASE* db) {
  if (!db) return;
  // Destroy is called while the object is still whole, so a derived class's version of it runs;
  // from the base destructor the call would no longer reach it.
  if (ERRREC* err = db->Destroy()) EH_Delete(err);
  delete db;
}

ERRREC* DB_Destroy(DATABASE* db) {
  // The flag is cleared at the end, so a second call does nothing.
  if (!db->constructed) return nullptr;
  // After a fatal error in the engine, nothing more is unlocked or shut down through it; only the
  // memory, the lock file and the file numbers are given back.
  if (!CT_InFatal()) {
    // This gives up one lock level. Shutdown deals with the levels that remain, so nested locks do
    // not keep the tables open.
    if (db->lockCount > 0) {
      if (ERRREC* err = DB_Unlock(db)) EH_Delete(err);
    }
    if (ERRREC* err = db->Shutdown()) EH_Delete(err);
  }
  for (std::size_t i = 0; db->tables && db->tables[i]; ++i) DBFILE_Free(db->tables[i]);
  MEM_Free(db->tables);
  db->tables = nullptr;
  MEM_Free(db->name);
  db->name = nullptr;
  PATH_Delete(db->directory);
  db->directory = nullptr;
  db->lockPath.reset();
  DB_CloseLockFile(db);
  DB_FreeFileNumbers(db->baseFileNumber, db->lowestRelative, db->fileNumberSpan);
  db->constructed = false;
  return nullptr;
}

// Goes on after a failure, so every table gets its turn and the chain gathers the errors of all of
// them.
ERRREC* DB_ForEachTable(DATABASE* db, DB_TABLE_FUNCTION function) {
  ERRREC* chain = nullptr;
  for (std::size_t i = 0; db->tables && db->tables[i]; ++i)
    EH_Append(&chain, function(db->tables[i]));
  return chain;
}

ERRREC* DB_ForEachTableUndo(DATABASE* db, DB_TABLE_FUNCTION function, DB_TABLE_FUNCTION undo) {
  const std::size_t n = table_count(db);
  for (std::size_t i = 0; i < n; ++i) {
    ERRREC* chain = function(db->tables[i]);
    if (!chain) continue;
    // The undo starts with the table that failed and runs back to the first: a failure at index 2
    // undoes 2, 1, 0. The undo function must therefore cope with a table on which the step did not
    // succeed.
    for (std::size_t j = i + 1; j-- > 0;) EH_Append(&chain, undo(db->tables[j]));
    return chain;
  }
  return nullptr;
}

// Stops at the first table that clears the flag. A database without tables leaves it at 1, whereas
// DB_ForAnyTable below leaves it at 0.
ERRREC* DB_ForAllTables(DATABASE* db, DB_TABLE_TEST function, int* flag) {
  *flag = 1;
  ERRREC* chain = nullptr;
  for (std::size_t i = 0; *flag == 1 && db->tables && db->tables[i]; ++i) {
    EH_Append(&chain, function(db->tables[i], flag));
  }
  return chain;
}

ERRREC* DB_ForAnyTable(DATABASE* db, DB_TABLE_TEST function, int* flag) {
  *flag = 0;
  ERRREC* chain = nullptr;
  for (std::size_t i = 0; *flag == 0 && db->tables && db->tables[i]; ++i) {
    EH_Append(&chain, function(db->tables[i], flag));
  }
  return chain;
}

namespace {

// A creation holds a mark file beside the lock file ("<lock name>.new"),
// exclusively, from before its first table until its version is written. A
// creation killed in between leaves the mark behind and no one holding it:
// the next creation then knows the tables there are an unfinished creation's.
struct CreationMark {
  std::string path;
  int fd = -1;
  bool left_behind = false;  // a mark that an earlier creation did not remove

  // Closes the mark but does not delete it. A creation that returns without calling remove()
  // leaves the file for the next one to find.
  ~CreationMark() {
    if (fd >= 0) ::close(fd);
  }
  int take(const DATABASE* db) {
    std::string lock;
    if (int rc = qv::db_path_resolve(db->lockPath.get(), &lock)) return rc;
    const std::string suffix = ".lck";
    // The mark replaces the ".lck" ending: "TMPEDKVB.lck" gives "TMPEDKVB.new".
    if (lock.size() > suffix.size() &&
        lock.compare(lock.size() - suffix.size(), suffix.size(), suffix) == 0)
      lock.resize(lock.size() - suffix.size());
    path = lock + ".new";
    struct stat st {};
    // Must be looked up before the open below, which creates the file when it is missing and would
    // make every mark look left behind.
    left_behind = ::stat(path.c_str(), &st) == 0;
    qv::os::ShareOpenResult r =
        qv::os::share_open(path.c_str(), qv::os::ShareAccess::ReadWrite,
                           qv::os::ShareMode::Exclusive, qv::os::ShareCreate::OpenOrCreate);
    if (!r.ok()) return r.error;
    fd = r.fd;
    return 0;
  }
  // The creation finished (or gave up and removed what it made).
  void remove() {
    ::unlink(path.c_str());
    ::close(fd);
    // Keeps the destructor from closing the same descriptor again, by which time its number could
    // belong to another file.
    fd = -1;
  }
};

}  // namespace

// The steps are the mark, the tables, the lock, the version and the removal of the mark. On
// success DB_Create does not give back the lock level it took, so the database is still locked for
// the caller.
ERRREC* DB_Create(DATABASE* db) {
  std::string dir;
  int rc = qv::db_path_resolve_dir(db->directory, &dir);
  if (rc == 0) rc = qv::db_make_dirs(dir);
  CreationMark mark;
  // Held by another process: that one is creating the database right now.
  if (rc == 0) rc = mark.take(db);
  if (rc != 0) {
    ERRREC* chain = EH_New(EH_ErrnoCode(rc), nullptr, nullptr);
    EH_Append(&chain, db_error(DB_ERR_CREATE, db));
    return chain;
  }
  if (mark.left_behind) {
    // An earlier creation was killed. Unless it got as far as its version
    // (only the mark's removal missing), what it made goes.
    ERRREC* finished = DB_Verify(db);
    // Any failure of the check except a lock means an unfinished creation, and its tables are
    // removed. If the check succeeds, nothing is removed.
    if (finished && !EH_Contains(finished, DB_ERR_LOCKED)) {
      EH_Delete(finished);
      if (ERRREC* gone = DB_ForEachTable(db, remove_table)) EH_Delete(gone);
    } else if (finished) {
      // The tables are in use elsewhere and stay untouched. The mark also stays on disk, so a
      // later creation makes this check again.
      return finished;
    }
  }
  // Every table is created; when one fails, the ones this call made go again,
  // newest first. The failing one is not removed: a file that stood there
  // already is another's (an index whose member failed removes itself).
  const std::size_t n = table_count(db);
  for (std::size_t i = 0; i < n; ++i) {
    ERRREC* chain = create_table(db->tables[i]);
    if (!chain) continue;
    // Unlike DB_ForEachTableUndo, this starts below the failing table: a failure at index 2
    // removes 1 and then 0.
    for (std::size_t j = i; j-- > 0;) EH_Append(&chain, remove_table(db->tables[j]));
    mark.remove();
    return chain;
  }
  std::memcpy(db->storedVersion, db->expectedVersion, DB_VERSION_SIZE);
  ERRREC* chain = DB_Lock(db);
  if (!chain) {
    chain = db->WriteVersion();
    if (!chain) {
      mark.remove();
      db->verified = true;
      return nullptr;
    }
    // A creation that fails keeps no lock level and none of its tables.
    EH_Append(&chain, DB_Unlock(db));
  }
  // By now this call has created every table itself, so all of them can be removed.
  EH_Append(&chain, DB_ForEachTable(db, remove_table));
  mark.remove();
  return chain;
}

ERRREC* DB_Verify(DATABASE* db) {
  db->verified = false;
  ERRREC* chain = nullptr;
  const std::size_t n = table_count(db);
  // At most two tables are opened, for reading the version; the others are only tested for
  // existence further down.
  const std::size_t first = n < 2 ? n : 2;
  std::size_t opened = 0;
  for (; opened < first; ++opened) {
    ERRREC* err = DBFILE_Open(db->tables[opened]);
    if (err) {
      EH_Append(&chain, err);
      break;
    }
  }
  // The version is read only when these tables all opened, and compared only when reading it
  // succeeded, so one failure does not bring a misleading version error with it.
  if (opened == first) {
    ERRREC* err = db->ReadVersion();
    if (!err && std::strcmp(db->storedVersion, db->expectedVersion) != 0) {
      std::string dir = dir_text(db);
      err = EH_New(DB_ERR_VERSION, nullptr, "%s%s%s%s", db->name, dir.c_str(), db->storedVersion,
                   db->expectedVersion);
    }
    EH_Append(&chain, err);
  }
  // Closes only what was opened, newest first; the table whose open failed is not among them.
  for (std::size_t i = opened; i-- > 0;) EH_Append(&chain, DBFILE_Close(db->tables[i]));

  int all = 1;
  EH_Append(&chain, DB_ForAllTables(db, exists_test, &all));
  if (!all) {
    EH_Append(&chain, db_error(DB_ERR_MISSING, db));
  } else if (chain && EH_Contains(chain, DB_ERR_LOCKED)) {
    // Already said; a sharing violation on the first tables is a lock by
    // another writer.
  } else if (chain && qv::db_chain_has_sharing(chain)) {
    EH_Append(&chain, db_error(DB_ERR_LOCKED, db));
  }
  // One error anywhere, even from the existence test, leaves the database unverified.
  if (!chain) db->verified = true;
  return chain;
}

ERRREC* DB_OpenTables(DATABASE* db) {
  ERRREC* chain = DB_ForEachTableUndo(db, open_table, force_close_table);
  if (!chain) return nullptr;
  // The detailed errors stay in front and one summary code is added behind them. Sharing is tested
  // first, so a chain with both causes is reported as locked, not as missing.
  if (qv::db_chain_has_sharing(chain)) {
    EH_Append(&chain, db_error(DB_ERR_LOCKED, db));
  } else if (EH_Contains(chain, EH_ErrnoCode(ENOENT))) {
    EH_Append(&chain, db_error(DB_ERR_MISSING, db));
  }
  return chain;
}

ERRREC* DB_Close(DATABASE* db) {
  ERRREC* chain = DB_ForEachTable(db, close_table);
  DB_CloseLockFile(db);
  int all = 1;
  EH_Append(&chain, DB_ForAllTables(db, open_test, &all));
  // The lock levels are forgotten once at least one table is no longer open; while all of them
  // still report open, the count stays.
  if (!all) db->lockCount = 0;
  return chain;
}

ERRREC* DB_Shutdown(DATABASE* db) {
  ERRREC* chain = nullptr;
  if (db->lockCount != 0) {
    // Brings nested levels down to one, so that the single DB_Unlock really releases: from 3 it
    // would only go to 2. The test for 0 is needed because DB_Unlock without a level closes the
    // database instead.
    db->lockCount = 1;
    EH_Append(&chain, DB_Unlock(db));
  }
  EH_Append(&chain, DB_ForEachTable(db, force_close_table));
  return chain;
}

// The default for a database that stores no version: the stored text becomes the expected one, so
// the comparison in DB_Verify always matches.
ERRREC* DB_CopyExpectedVersion(DATABASE* db) {
  std::memcpy(db->storedVersion, db->expectedVersion, DB_VERSION_SIZE);
  return nullptr;
}

ERRREC* DB_NoVersionRecord(DATABASE*) { return nullptr; }

// The open descriptor is the lock, not the existence of the file. While it is held, another open
// for writing meets a sharing violation, which is reported as DB_ERR_LOCKED; an object that
// already holds it returns at once.
ERRREC* DB_OpenLockFile(DATABASE* db) {
  if (db->lockDescriptor >= 0) return nullptr;
  std::string path;
  int rc = qv::db_path_resolve(db->lockPath.get(), &path);
  if (rc == 0) {
    qv::os::ShareOpenResult r =
        qv::os::share_open(path, qv::os::ShareAccess::ReadWrite, qv::os::ShareMode::DenyWrite,
                           qv::os::ShareCreate::OpenOrCreate, 0600);
    if (r.ok()) {
      db->lockDescriptor = r.fd;
      return nullptr;
    }
    rc = r.error;
  }
  if (rc == qv::os::kSharingViolation) {
    ERRREC* chain = qv::db_sharing_error();
    EH_Append(&chain, db_error(DB_ERR_LOCKED, db));
    return chain;
  }
  // Anything else (a permission error, a missing directory) is no lock held
  // by another writer: it is said at once and never waited for.
  return EH_New(EH_ErrnoCode(rc), nullptr, nullptr);
}

void DB_CloseLockFile(DATABASE* db) {
  if (db->lockDescriptor >= 0) {
    qv::os::share_close(db->lockDescriptor);
    db->lockDescriptor = -1;
  }
}

// Null, also the answer when no handler is set, means keep waiting; a chain without DB_ERR_LOCKED
// ends the wait and becomes the caller's error.
ERRREC* DB_CallBusyHandler(DATABASE* db) {
  return db->busyHandler ? db->busyHandler(db->busyData) : nullptr;
}

ERRREC* DB_AcquireLockFile(DATABASE* db) {
  ERRREC* err = DB_OpenLockFile(db);
  // There is no limit on attempts: the loop ends when the file opens, when another kind of error
  // comes up or when the busy handler gives up. The attempt number grows only with a sleep, so
  // repeated answers from the handler do not lengthen the waits.
  for (unsigned attempt = 1; err && EH_Contains(err, DB_ERR_LOCKED);) {
    EH_Delete(err);
    ERRREC* busy = DB_CallBusyHandler(db);
    if (busy) {
      if (EH_Contains(busy, DB_ERR_LOCKED)) {
        // The handler says "still locked": ask it again, without sleeping.
        err = busy;
        continue;
      }
      return busy;
    }
    qv::sleep_ms(qv::db_backoff_ms(attempt++));
    err = DB_OpenLockFile(db);
  }
  return err;
}

ERRREC* DB_Lock(DATABASE* db) { return lock_with(db, true); }
ERRREC* DB_LockNoWait(DATABASE* db) { return lock_with(db, false); }

ERRREC* DB_Unlock(DATABASE* db) {
  // Without a lock level, unlocking means closing, and it goes through the virtual Close so that a
  // derived class's version runs.
  if (db->lockCount == 0) return db->Close();
  if (--db->lockCount > 0) return nullptr;
  // The reverse of locking: the tables are released while the lock file is still held, and the
  // lock file goes last.
  ERRREC* chain = DB_ForEachTable(db, unlock_table);
  DB_CloseLockFile(db);
  return chain;
}

ERRREC* DB_CopyTo(DATABASE* db, const PATH* target) {
  std::string from;
  std::string to;
  int rc = qv::db_path_resolve_dir(db->directory, &from);
  if (rc == 0) rc = qv::db_path_resolve_dir(target, &to);
  // The target directory is made before the comparison, so both directories exist when they are
  // compared.
  if (rc == 0) rc = qv::db_make_dirs(to);
  if (rc == 0 && qv::db_same_directory(from, to)) {
    std::string dir = dir_text(db);
    return EH_New(DB_ERR_SAME_PLACE, nullptr, "%s%s", db->name, dir.c_str());
  }
  const auto copy_error = [&](int error) {
    ERRREC* chain = EH_New(EH_ErrnoCode(error), nullptr, nullptr);
    std::string source = dir_text(db);
    std::string dest = qv::db_path_text(target);
    EH_Append(&chain,
              EH_New(DB_ERR_COPY, nullptr, "%s%s%s", db->name, source.c_str(), dest.c_str()));
    return chain;
  };
  if (rc != 0) return copy_error(rc);
  // Every table is copied beside its target first and the copies put in
  // place together: a copy that fails leaves the target as it was.
  qv::os::FileCopy copy;
  const std::size_t n = table_count(db);
  for (std::size_t i = 0; i < n; ++i) {
    // An error here returns before install(), so no copy has taken its place in the target yet.
    if (ERRREC* err = qv::dbfile_stage_copy(db->tables[i], target, &copy)) return err;
  }
  qv::os::CopyResult r = copy.install();
  return r.ok() ? nullptr : copy_error(r.error);
}

ERRREC* DB_Remove(DATABASE* db) {
  ERRREC* chain = DB_ForEachTable(db, remove_table);
  // The lock file is deleted only when every table is gone. It is closed first, and a failure to
  // delete it is not reported.
  if (!chain) {
    DB_CloseLockFile(db);
    std::string path;
    if (qv::db_path_resolve(db->lockPath.get(), &path) == 0) std::remove(path.c_str());
  }
  return chain;
}

// Packs the major digit from bit 11, the minor digit from bit 6, the "S" in bit 5 and the letter,
// counted from 'a', in the low five bits. "4.1bS" gives 8192 + 64 + 32 + 1 = 8289; null or fewer
// than four characters give 0.
std::uint16_t DB_PackVersion(DATABASE*, const char* text) {
  if (!text || std::strlen(text) < 4) return 0;
  unsigned v = static_cast<unsigned>((text[0] - '0') & 0x1F) << 11;
  v |= static_cast<unsigned>((text[2] - '0') & 0x1F) << 6;
  if (text[4] == 'S') v |= 1u << 5;
  v |= static_cast<unsigned>((text[3] - 'a') & 0x1F);
  return static_cast<std::uint16_t>(v);
}

// Undoes DB_PackVersion, so 8289 becomes "4.1bS" again. The buffer needs room for six characters,
// the ending zero included.
char* DB_VersionText(DATABASE*, char* buffer, std::uint16_t packed) {
  buffer[0] = static_cast<char>(((packed >> 11) & 0x1F) + '0');
  buffer[1] = '.';
  buffer[2] = static_cast<char>(((packed >> 6) & 0x1F) + '0');
  buffer[3] = static_cast<char>((packed & 0x1F) + 'a');
  if (packed & (1u << 5)) {
    buffer[4] = 'S';
    buffer[5] = '\0';
  } else {
    buffer[4] = '\0';
  }
  return buffer;
}

int DB_CompareVersion(DATABASE*, const char* a, const char* b) {
  // "2.0z" ranks as "2.0c", so it comes before "2.0d" despite its letter. Only four characters are
  // compared, so a trailing "S" makes no difference.
  auto norm = [](const char* t) { return std::strcmp(t, "2.0z") == 0 ? "2.0cS" : t; };
  int r = std::strncmp(norm(a), norm(b), 4);
  return (r > 0) - (r < 0);
}

int DB_AllocFileNumbers(int base, int lowest_relative, int count) {
  // A base given by the caller is used as it is: its numbers are marked without asking whether
  // they are taken, and those outside the table are passed over.
  if (base != -1) {
    for (int i = 0; i < count; ++i) {
      int n = base + lowest_relative + i;
      if (n >= 0 && n < DB_FILE_NUMBERS) g_numbers[n] = true;
    }
    return base;
  }
  int run = 0;
  for (int n = DB_FIRST_FREE_NUMBER; n < DB_FILE_NUMBERS; ++n) {
    run = g_numbers[n] ? 0 : run + 1;
    if (run == count) {
      int start = n - count + 1;
      for (int i = start; i <= n; ++i) g_numbers[i] = true;
      // The base is what must be added to a relative number, so it can be negative: a run starting
      // at 10 with a lowest relative number of 52 returns -42, and -42 + 52 is 10 again.
      return start - lowest_relative;
    }
  }
  // No free run: a base whose numbers all lie above the table, so that the
  // engine refuses them (CT-22) rather than meet another database's files.
  return DB_FILE_NUMBERS - lowest_relative;
}

void DB_FreeFileNumbers(int base, int lowest_relative, int count) {
  int start = base + lowest_relative;
  // Blocks that start below the first free number stay marked. The base returned when no run was
  // free starts at DB_FILE_NUMBERS, so the loop then clears nothing.
  if (start < DB_FIRST_FREE_NUMBER) return;
  for (int i = start; i < start + count && i < DB_FILE_NUMBERS; ++i) g_numbers[i] = false;
}
