/*
 * Exercises a database made of ISAM tables plus a lock file: version numbers, file-number
 * allocation, opening, locking, copying, creating and removing. Most tests build a two-table
 * database, index first and data second, in a temporary directory. Creation leaves the database
 * locked, so a successful DB_Create is followed by DB_Unlock before others use it. Locking takes
 * the lock file first and then the tables, and a busy handler decides between retries whether to
 * go on. The failure tests check that open counts, lock state and the files on disk are back where
 * they were.
 */
#include "database/database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "database/db_path.h"
#include "database/isam/isam.h"
#include "database/isam/isam_internal.h"
#include "database/table_file.h"
#include "database/tests/engine_support.h"
#include "foundation/clock.h"
#include "foundation/error_record.h"
#include "platform/os/share_file.h"

namespace {

using qv::testing::consume;
using qv::testing::dir_path;
using qv::testing::ScopedHome;

// Sleeps of the lock retries are counted instead of slept.
std::vector<unsigned> g_sleeps;
// Stands in for the real sleep and returns at once, so a test can check a long wait by its
// recorded steps. The list is shared by all tests and is cleared in SetUp.
void record_sleep(unsigned ms) { g_sleeps.push_back(ms); }

// Gives each test its own directory and swaps in the recording sleep. dir_ is only a path at
// first; DB_Create makes the directory, which lets tests delete it and start over within one test.
class Database : public ::testing::Test {
 protected:
  void SetUp() override {
    g_sleeps.clear();
    old_sleep_ = qv::set_sleep_hook(record_sleep);
    dir_ = home_.sub("db");
  }
  // Puts the former hook back, so tests outside this fixture don't go on recording.
  void TearDown() override { qv::set_sleep_hook(old_sleep_); }

  // Builds the object only and puts no file on disk. The path is handed over to the database: the
  // tests don't delete it, unlike the paths they pass to the copy calls.
  EFDB* make(const char* ext = ".KVB") { return EFDB_New(dir_path(dir_), "4.0a", -1, ext); }
  // Creates the files and releases the lock that DB_Create leaves, so the result is closed and
  // unlocked.
  EFDB* created(const char* ext = ".KVB") {
    EFDB* db = make(ext);
    EXPECT_EQ(consume(DB_Create(db)), 0u);
    EXPECT_EQ(consume(DB_Unlock(db)), 0u);
    return db;
  }

  ScopedHome home_;
  std::string dir_;
  qv::SleepHook old_sleep_ = nullptr;
};

// The major number sits above bit 11 and the letter, counted from a = 0, in the low bits: 4 << 11
// is 0x2000 and 2 << 11 is 0x1000. z adds 25 (0x19); c adds 2 and the S suffix 0x20, giving
// 0x1022.
TEST(DatabaseVersion, PacksAndUnpacksTheExamples) {
  struct Case {
    const char* text;
    std::uint16_t packed;
    const char* back;
  };
  const Case cases[] = {
      {"4.0a", 0x2000, "4.0a"},
      {"2.0cS", 0x1022, "2.0cS"},
      {"2.0z", 0x1019, "2.0z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DB_PackVersion(nullptr, c.text), c.packed) << c.text;
    char buffer[DB_VERSION_SIZE];
    EXPECT_STREQ(DB_VersionText(nullptr, buffer, c.packed), c.back) << c.text;
  }
}

// 2.0z and 2.0c compare as equal although their letters differ, while between 4.0b and 4.0a the
// letter decides.
TEST(DatabaseVersion, ComparesOnFourCharactersWithTheOldName) {
  EXPECT_EQ(DB_CompareVersion(nullptr, "2.0z", "2.0c"), 0);
  EXPECT_LT(DB_CompareVersion(nullptr, "2.0z", "4.0a"), 0);
  EXPECT_EQ(DB_CompareVersion(nullptr, "4.0a", "4.0a"), 0);
  EXPECT_GT(DB_CompareVersion(nullptr, "4.0b", "4.0a"), 0);
}

TEST(DatabaseFileNumbers, FreeRunsAreTakenInOrderAndReleased) {
  // A layout spanning relative numbers 20 to 33.
  int first = DB_AllocFileNumbers(-1, 20, 14);
  int second = DB_AllocFileNumbers(-1, 20, 14);
  // The result is a base to which the relative numbers are added: 47 + 20 = 67, the first free
  // number, up to 47 + 33 = 80. The second run takes 81 to 94, so its base is 61.
  EXPECT_EQ(first, 47);
  EXPECT_EQ(second, 61);
  EXPECT_TRUE(qv::db_file_number_used(67));
  EXPECT_TRUE(qv::db_file_number_used(94));
  EXPECT_FALSE(qv::db_file_number_used(95));
  DB_FreeFileNumbers(first, 20, 14);
  EXPECT_FALSE(qv::db_file_number_used(67));
  // The released run is the lowest one that fits and is handed out again, although the second run
  // is still taken.
  EXPECT_EQ(DB_AllocFileNumbers(-1, 20, 14), 47);
  DB_FreeFileNumbers(47, 20, 14);
  DB_FreeFileNumbers(second, 20, 14);
  // Fixed bases are marked but never released.
  EXPECT_EQ(DB_AllocFileNumbers(0, 49, 2), 0);
  EXPECT_TRUE(qv::db_file_number_used(49));
  DB_FreeFileNumbers(0, 49, 2);
  EXPECT_TRUE(qv::db_file_number_used(49));
}

// The name is the prefix, the extension without its dot, and ".lck": ".MIG" gives TMPEDMIG.lck.
// Databases with different extensions in one directory therefore have separate lock files.
TEST_F(Database, LockFileNameFollowsPrefixAndExtension) {
  EFDB* db = make(".MIG");
  EXPECT_NE(qv::db_path_text(db->lockPath.get()).find("TMPEDMIG.lck"), std::string::npos);
  DB_Free(db);
}

// Creation ends with the lock held one level deep, so a single unlock closes the lock file and
// sets its descriptor back to -1.
TEST_F(Database, CreateLeavesItLockedOnceAndVerified) {
  EFDB* db = make();
  ASSERT_EQ(consume(DB_Create(db)), 0u);
  EXPECT_TRUE(db->verified);
  EXPECT_EQ(db->lockCount, 1);
  EXPECT_GE(db->lockDescriptor, 0);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/TMPEDBNX.KVB"));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/TMPEDBDT.KVB"));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/TMPEDKVB.lck"));
  EXPECT_EQ(consume(DB_Unlock(db)), 0u);
  EXPECT_EQ(db->lockDescriptor, -1);
  DB_Free(db);

  // A new object knows nothing of the creation, so it has to find out from the files that they
  // verify.
  EFDB* again = make();
  EXPECT_EQ(consume(again->Verify()), 0u);
  EXPECT_TRUE(again->verified);
  DB_Free(again);
}

TEST_F(Database, VerifyOfAMissingTableSaysSo) {
  EFDB* db = created();
  DB_Free(db);
  std::filesystem::remove(dir_ + "/TMPEDBDT.KVB");
  EFDB* again = make();
  // The chain is looked through for the code, since the missing table need not be its first entry,
  // and is then deleted by the test.
  ERRREC* err = again->Verify();
  EXPECT_TRUE(EH_Contains(err, DB_ERR_MISSING));
  EXPECT_FALSE(again->verified);
  EH_Delete(err);
  DB_Free(again);
}

TEST_F(Database, MessagesShowALinuxDirectorysFilesWithItsOwnSeparator) {
  EFDB* db = EFDB_New(dir_path(home_.sub("no-such-database")), "4.0a", -1, ".KVB");
  ERRREC* err = db->Verify();
  ASSERT_NE(err, nullptr);
  bool named = false;
  // Looks at every text argument of every error in the chain: none may have a backslash, and one
  // must be the full path of the index file.
  for (ERRREC* r = err; r; r = r->next) {
    for (std::uint16_t i = 0; i < r->packedCount; ++i) {
      // Only a text argument has its value in s, so other kinds are skipped before it is read.
      if (r->packedArgs[i].kind != qv::ArgKind::kText) continue;
      const std::string text = r->packedArgs[i].s;
      EXPECT_EQ(text.find('\\'), std::string::npos) << text;
      named |= text == home_.sub("no-such-database/TMPEDBNX.KVB");
    }
  }
  EXPECT_TRUE(named);
  EH_Delete(err);
  DB_Free(db);
}

// A sharing violation has the same code as a permission error, and both can carry system number
// 32. The test for sharing must therefore rest on something other than these two values.
TEST(DatabaseSharing, APermissionErrorIsNeverReadAsASharingViolation) {
  ERRREC* sharing = qv::db_sharing_error();
  EXPECT_TRUE(qv::db_chain_has_sharing(sharing));
  EXPECT_EQ(sharing->code, EH_ErrnoCode(EACCES));
  EXPECT_EQ(sharing->sysError, 32);
  // A permission error raised while errno happens to hold 32 (EPIPE here),
  // or given the system's number by hand, stays a permission error.
  errno = 32;
  ERRREC* denied = EH_New(EH_ErrnoCode(EACCES), nullptr, nullptr);
  // EH_New takes the system number from errno, which is how an ordinary permission error ends up
  // with 32.
  EXPECT_EQ(denied->sysError, 32);
  ERRREC* by_hand = EH_New(EH_ErrnoCode(EACCES), nullptr, nullptr);
  by_hand->sysError = 32;
  EH_Append(&denied, by_hand);
  EXPECT_FALSE(qv::db_chain_has_sharing(denied));
  // Appending passes the record on to the chain, so the one EH_Delete at the end disposes of all
  // three.
  EH_Append(&denied, sharing);
  EXPECT_TRUE(qv::db_chain_has_sharing(denied));
  EH_Delete(denied);
}

// Each OpenTables adds a level to every table and each Close takes one off; the files stay open
// until the count is 0.
TEST_F(Database, OpenLevelsNestAndUnlockOfAnUnlockedDatabaseCloses) {
  EFDB* db = created();
  ASSERT_EQ(consume(db->OpenTables()), 0u);
  ASSERT_EQ(consume(db->OpenTables()), 0u);
  EXPECT_EQ(db->tables[0]->openCount, 2);
  ASSERT_EQ(consume(DB_Unlock(db)), 0u);  // not locked: closes one level
  EXPECT_EQ(db->tables[0]->openCount, 1);
  ASSERT_EQ(consume(db->Close()), 0u);
  EXPECT_EQ(db->tables[1]->openCount, 0);
  DB_Free(db);
}

// A lock adds an open level and changes the mode of the whole table; unlocking takes both back. On
// a table that wasn't open, the lock has to open it and remember that in openedByLock, so that the
// unlock closes it again.
TEST_F(Database, TableLockAndUnlockKeepTheLevels) {
  EFDB* db = created();
  DBFILE* t = db->tables[0];
  ASSERT_EQ(consume(DBFILE_Open(t)), 0u);
  ASSERT_EQ(consume(DBFILE_Open(t)), 0u);
  ASSERT_EQ(consume(DBFILE_Lock(t)), 0u);
  // Two opens and the lock make three levels. openedByLock stays false because the table was open
  // already.
  EXPECT_EQ(t->openCount, 3);
  EXPECT_EQ(t->mode, 0x102);
  EXPECT_FALSE(t->openedByLock);
  ASSERT_EQ(consume(DBFILE_Unlock(t)), 0u);
  EXPECT_EQ(t->openCount, 2);
  EXPECT_EQ(t->mode, 0x13);
  ASSERT_EQ(consume(DBFILE_Close(t)), 0u);
  ASSERT_EQ(consume(DBFILE_Close(t)), 0u);
  EXPECT_EQ(t->openCount, 0);

  DBFILE* v = db->tables[1];
  ASSERT_EQ(consume(DBFILE_Lock(v)), 0u);
  EXPECT_EQ(v->openCount, 1);
  EXPECT_EQ(v->mode, 0x106);
  EXPECT_TRUE(v->openedByLock);
  ASSERT_EQ(consume(DBFILE_Unlock(v)), 0u);
  EXPECT_EQ(v->openCount, 0);
  DB_Free(db);
}

TEST_F(Database, RemovingATableWhoseFileIsGoneSucceeds) {
  EFDB* db = created();
  std::filesystem::remove(dir_ + "/TMPEDBDT.KVB");
  // The aim is that the file is gone, so its absence counts as success. Removing the whole
  // database then still clears the index and the lock file.
  EXPECT_EQ(consume(DBFILE_Remove(db->tables[1])), 0u);
  EXPECT_EQ(consume(DB_Remove(db)), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/TMPEDBNX.KVB"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/TMPEDKVB.lck"));
  DB_Free(db);
}

// A refused lock must give the second object back exactly what it had: one open level on each
// table, no lock level and no open lock file.
TEST_F(Database, SecondWriterIsRefusedAndKeepsItsOpenLevels) {
  EFDB* writer = created();
  ASSERT_EQ(consume(DB_Lock(writer)), 0u);

  EFDB* other = make();
  ASSERT_EQ(consume(other->OpenTables()), 0u);
  ERRREC* err = DB_LockNoWait(other);
  EXPECT_TRUE(EH_Contains(err, DB_ERR_LOCKED));
  EH_Delete(err);
  EXPECT_EQ(other->lockCount, 0);
  EXPECT_EQ(other->lockDescriptor, -1);
  EXPECT_EQ(other->tables[0]->openCount, 1);
  EXPECT_EQ(other->tables[1]->openCount, 1);
  // Readers go on reading while the writer holds the lock.
  std::uint8_t header[64];
  // Asks the ISAM engine itself. The open count alone would not show whether the file behind it is
  // still usable.
  EXPECT_EQ(CT_GetHeader(DBFILE_Number(other->tables[0]), header), 0);

  ASSERT_EQ(consume(DB_Unlock(writer)), 0u);
  EXPECT_EQ(consume(DB_LockNoWait(other)), 0u);
  EXPECT_EQ(consume(DB_Unlock(other)), 0u);
  EXPECT_EQ(other->tables[0]->openCount, 1);
  DB_Free(other);
  DB_Free(writer);
}

// DB_Lock without a busy handler retries for as long as another writer is the cause. This failure
// has another cause, so it must come back with its own error and without a single sleep.
TEST_F(Database, ALockFileThatCannotBeOpenedIsNotWaitedFor) {
  EFDB* db = created();
  // A directory in the lock file's place: no other writer holds it, so the
  // failure is said at once instead of being retried for ever.
  std::filesystem::remove(dir_ + "/TMPEDKVB.lck");
  std::filesystem::create_directory(dir_ + "/TMPEDKVB.lck");
  ERRREC* err = DB_Lock(db);
  ASSERT_NE(err, nullptr);
  EXPECT_FALSE(EH_Contains(err, DB_ERR_LOCKED));
  EXPECT_TRUE(EH_Contains(err, EH_ErrnoCode(EISDIR)));
  EH_Delete(err);
  EXPECT_TRUE(g_sleeps.empty());
  EXPECT_EQ(db->lockCount, 0);
  DB_Free(db);
}

// Called between lock attempts. Null means keep waiting; an error ends the wait and becomes the
// result of the lock call. The counter behind the data pointer belongs to the test.
ERRREC* give_up_after_three(void* data) {
  int* calls = static_cast<int*>(data);
  if (++*calls < 3) return nullptr;
  return EH_New(0x12345, nullptr, nullptr);
}

TEST_F(Database, BusyHandlerEndsTheWait) {
  EFDB* writer = created();
  ASSERT_EQ(consume(DB_Lock(writer)), 0u);
  EFDB* other = make();
  int calls = 0;
  other->busyHandler = give_up_after_three;
  other->busyData = &calls;
  EXPECT_EQ(consume(DB_Lock(other)), 0x12345u);
  EXPECT_EQ(calls, 3);
  // Calls 1 and 2 are each followed by a sleep of 1 ms. The third gives up, so no sleep follows
  // it.
  EXPECT_EQ((std::vector<unsigned>{1, 1}), g_sleeps);
  EXPECT_EQ(other->lockCount, 0);
  DB_Free(other);
  DB_Free(writer);
}

// The steps change at attempts 10 and 70: 9 sleeps of 1 ms, 60 of one second, then 10 seconds each
// without further growth.
TEST(DatabaseBackoff, SleepsOneMillisecondThenOneSecondThenTen) {
  for (unsigned i = 1; i <= 9; ++i) EXPECT_EQ(qv::db_backoff_ms(i), 1u) << i;
  for (unsigned i = 10; i <= 69; ++i) EXPECT_EQ(qv::db_backoff_ms(i), 1000u) << i;
  EXPECT_EQ(qv::db_backoff_ms(70), 10000u);
  EXPECT_EQ(qv::db_backoff_ms(500), 10000u);
}

// Copying a file onto itself could empty it before it is read, so the target is compared with the
// source's own directory first.
TEST_F(Database, CopyGoesToAnotherDirectoryButNeverOntoItself) {
  EFDB* db = created();
  PATH* self = dir_path(dir_);
  ERRREC* err = DB_CopyTo(db, self);
  EXPECT_TRUE(EH_Contains(err, DB_ERR_SAME_PLACE));
  EH_Delete(err);
  // Another name for the same directory is the same place.
  std::filesystem::create_directory_symlink(dir_, home_.sub("alias"));
  PATH* alias = dir_path(home_.sub("alias"));
  err = DB_CopyTo(db, alias);
  // The two paths differ as text, so the comparison has to follow the symbolic link to the real
  // directory.
  EXPECT_TRUE(EH_Contains(err, DB_ERR_SAME_PLACE));
  EH_Delete(err);
  EXPECT_GT(std::filesystem::file_size(dir_ + "/TMPEDBNX.KVB"), 0u);

  PATH* other = dir_path(home_.sub("copy"));
  // The target directory doesn't exist yet; the copy makes it. Size and modification time must
  // then match the source.
  EXPECT_EQ(consume(DB_CopyTo(db, other)), 0u);
  EXPECT_EQ(std::filesystem::file_size(home_.sub("copy/TMPEDBNX.KVB")),
            std::filesystem::file_size(dir_ + "/TMPEDBNX.KVB"));
  EXPECT_EQ(std::filesystem::last_write_time(home_.sub("copy/TMPEDBDT.KVB")),
            std::filesystem::last_write_time(dir_ + "/TMPEDBDT.KVB"));
  PATH_Delete(self);
  PATH_Delete(alias);
  PATH_Delete(other);
  DB_Free(db);
}

// The index is made first and has to be taken away again when the data table fails, and the lock
// must not stay behind.
TEST_F(Database, FailedCreateRemovesWhatItMade) {
  // The second table's name is taken by a directory, so its creation fails.
  std::filesystem::create_directories(dir_ + "/TMPEDBDT.KVB");
  EFDB* db = make();
  ERRREC* err = DB_Create(db);
  EXPECT_TRUE(EH_Contains(err, DB_ERR_CREATE));
  EH_Delete(err);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/TMPEDBNX.KVB"));
  EXPECT_EQ(db->lockCount, 0);
  DB_Free(db);
}

// A write through the engine into the data file of an EFDB: 0 or the engine's
// error number.
int write_a_record(DATABASE* db) {
  const int file = DBFILE_Number(db->tables[1]);
  // A position of 0 means no space was given, and the reason is in CT_Errno. Writing needs the
  // tables in the mode that a lock gives them, so callers hold the lock.
  std::uint32_t position = CT_NewVarRecord(file, 24);
  if (position == 0) return CT_Errno;
  std::uint8_t record[24] = {1, 2, 3};
  return CT_WriteVarRecord(file, position, record, sizeof record);
}

// The index is already locked when the data table refuses. That half-done step has to be undone,
// table by table and then the lock file, leaving each table open in its normal mode.
TEST_F(Database, AFailedTableLockLeavesEveryTableUsable) {
  EFDB* holder = created();
  // Another opener holds the data table read-write, deny-write, without the
  // lock file: the lock file is taken, then the second table refuses.
  ASSERT_EQ(consume(DBFILE_Lock(holder->tables[1])), 0u);

  EFDB* db = make();
  ASSERT_EQ(consume(db->OpenTables()), 0u);
  ERRREC* err = DB_LockNoWait(db);
  EXPECT_TRUE(EH_Contains(err, DB_ERR_LOCKED));
  EH_Delete(err);
  EXPECT_EQ(db->lockCount, 0);
  EXPECT_EQ(db->lockDescriptor, -1);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(db->tables[i]->openCount, 1) << i;
    // The definition's mode is the shared one used before the attempt. A table left in the lock's
    // mode would differ here.
    EXPECT_EQ(db->tables[i]->mode, db->tables[i]->def->mode) << i;
    std::uint8_t header[64];
    EXPECT_EQ(CT_GetHeader(DBFILE_Number(db->tables[i]), header), 0) << i;
  }
  // Closed and opened again: no ISAM file was left open behind a count of 0.
  ASSERT_EQ(consume(db->Close()), 0u);
  EXPECT_EQ(consume(db->OpenTables()), 0u);
  EXPECT_EQ(consume(db->Close()), 0u);

  ASSERT_EQ(consume(DBFILE_Unlock(holder->tables[1])), 0u);
  // With the holder gone the same object can lock and write, so the failed attempt left nothing
  // behind that stands in its way.
  EXPECT_EQ(consume(DB_LockNoWait(db)), 0u);
  EXPECT_EQ(write_a_record(db), 0);
  EXPECT_EQ(consume(DB_Unlock(db)), 0u);
  DB_Free(db);
  DB_Free(holder);
}

// Unlocking a table that isn't locked must not take a level from its reader. Only the Close that
// follows ends access, after which the engine refuses the file number.
TEST_F(Database, UnlockingATableThatIsOpenReadOnlyKeepsItOpen) {
  EFDB* db = created();
  DBFILE* t = db->tables[0];
  ASSERT_EQ(consume(DBFILE_Open(t)), 0u);
  ASSERT_EQ(consume(DBFILE_Unlock(t)), 0u);
  EXPECT_EQ(t->openCount, 1);
  std::uint8_t header[64];
  EXPECT_EQ(CT_GetHeader(DBFILE_Number(t), header), 0);
  ASSERT_EQ(consume(DBFILE_Close(t)), 0u);
  EXPECT_NE(CT_GetHeader(DBFILE_Number(t), header), 0);
  DB_Free(db);
}

// Closing the last level while locked must also clear the lock and the table's lock mode. If the
// mode stayed, a later open or lock would start from the wrong one.
TEST_F(Database, ALockAfterACloseWhileLockedWritesAgain) {
  struct Case {
    const char* what;
    bool open_first;
  };
  for (const Case c : {Case{"tables opened by the lock", false}, Case{"tables open", true}}) {
    std::filesystem::remove_all(dir_);
    EFDB* db = created();
    if (c.open_first) {
      ASSERT_EQ(consume(db->OpenTables()), 0u);
    }
    ASSERT_EQ(consume(DB_Lock(db)), 0u) << c.what;
    // Closing every level while locked ends the lock.
    while (db->tables[0]->openCount > 0) ASSERT_EQ(consume(db->Close()), 0u) << c.what;
    EXPECT_EQ(db->lockCount, 0) << c.what;
    EXPECT_EQ(db->tables[1]->mode, 0x17) << c.what;
    // Readers open the tables shared again, and the next lock writes.
    ASSERT_EQ(consume(db->OpenTables()), 0u) << c.what;
    EXPECT_EQ(db->tables[1]->mode, 0x17) << c.what;
    ASSERT_EQ(consume(DB_Lock(db)), 0u) << c.what;
    EXPECT_EQ(db->tables[1]->mode, 0x106) << c.what;
    EXPECT_EQ(write_a_record(db), 0) << c.what;
    EXPECT_EQ(consume(DB_Unlock(db)), 0u) << c.what;
    // Takes off the level from OpenTables, so the tables are fully closed and the next lock has to
    // open them itself.
    EXPECT_EQ(consume(db->Close()), 0u) << c.what;
    // Locked, closed, and locked again without opening in between.
    ASSERT_EQ(consume(DB_Lock(db)), 0u) << c.what;
    ASSERT_EQ(consume(db->Close()), 0u) << c.what;
    ASSERT_EQ(consume(DB_Lock(db)), 0u) << c.what;
    EXPECT_EQ(db->tables[1]->mode, 0x106) << c.what;
    EXPECT_EQ(write_a_record(db), 0) << c.what;
    EXPECT_EQ(consume(DB_Unlock(db)), 0u) << c.what;
    DB_Free(db);
  }
}

// Creation may clean up only what it made in this run. Each case leaves a different set of old
// files in place, and exactly that set must still be there afterwards.
TEST_F(Database, CreateOverAnExistingDatabaseLeavesItsFilesAlone) {
  struct Case {
    const char* what;
    const char* missing;  // a table file removed first, or null
  };
  const Case cases[] = {
      {"both tables there", nullptr},
      {"first table missing", "TMPEDBNX.KVB"},
      {"second table missing", "TMPEDBDT.KVB"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir_);
    EFDB* old = created();
    ASSERT_EQ(consume(DB_Lock(old)), 0u);
    ASSERT_EQ(write_a_record(old), 0);
    ASSERT_EQ(consume(DB_Unlock(old)), 0u);
    DB_Free(old);
    if (c.missing) std::filesystem::remove(dir_ + "/" + c.missing);
    // Noted after the removal and before the attempt, so it lists just the files that creation
    // must leave alone.
    std::vector<std::string> present;
    for (const char* name : {"TMPEDBNX.KVB", "TMPEDBDT.KVB"}) {
      if (std::filesystem::exists(dir_ + "/" + name)) present.push_back(name);
    }

    EFDB* db = make();
    ERRREC* err = DB_Create(db);
    EXPECT_TRUE(EH_Contains(err, DB_ERR_CREATE)) << c.what;
    EH_Delete(err);
    EXPECT_EQ(db->lockCount, 0) << c.what;
    DB_Free(db);
    // What stood before the failed creation stands after it; what the
    // creation made is gone again.
    for (const std::string& name : present) {
      EXPECT_TRUE(std::filesystem::exists(dir_ + "/" + name)) << c.what << " " << name;
    }
    if (c.missing) {
      // A table that was absent before must be absent again, even if creation got as far as making
      // it.
      EXPECT_FALSE(std::filesystem::exists(dir_ + "/" + c.missing)) << c.what;
    }
  }
}

TEST_F(Database, AFailedCreateDoesNotCloseAnotherDatabasesFile) {
  // Two databases with the same fixed base: the second one's file numbers
  // are those of the first one's open tables.
  EFDB* first = EFDB_New(dir_path(dir_), "4.0a", 0, ".KVB");
  // A base of 0 is fixed and not searched for, so two databases that use it share file numbers
  // even in different directories.
  ASSERT_EQ(consume(DB_Create(first)), 0u);
  ASSERT_EQ(consume(DB_Unlock(first)), 0u);
  ASSERT_EQ(consume(first->OpenTables()), 0u);
  EFDB* second = EFDB_New(dir_path(home_.sub("second")), "4.0a", 0, ".KVB");
  ERRREC* err = DB_Create(second);
  // The engine refuses a number that is in use. The clean-up after this error must not close that
  // number, because it belongs to the first database.
  EXPECT_TRUE(EH_Contains(err, EH_Code(2, CT_FILE_IN_USE)));
  EH_Delete(err);
  DB_Free(second);
  for (int i = 0; i < 2; ++i) {
    std::uint8_t header[64];
    EXPECT_EQ(CT_GetHeader(DBFILE_Number(first->tables[i]), header), 0) << i;
  }
  EXPECT_EQ(consume(first->Close()), 0u);
  DB_Free(first);
}

// When no run is left, the base given back must keep every number of the layout outside the table.
// A base that landed inside would let this database close or use the files of another.
TEST(DatabaseFileNumbers, WithoutAFreeRunNoNumberOfTheTableIsGiven) {
  // Every number from 67 up is taken.
  const int all = DB_AllocFileNumbers(-1, 0, DB_FILE_NUMBERS - DB_FIRST_FREE_NUMBER);
  ASSERT_EQ(all, DB_FIRST_FREE_NUMBER);
  bool before[DB_FILE_NUMBERS];
  // A snapshot, so the failed request can be shown to have marked and released nothing.
  for (int n = 0; n < DB_FILE_NUMBERS; ++n) before[n] = qv::db_file_number_used(n);
  const int base = DB_AllocFileNumbers(-1, 20, 14);
  // None of the 14 numbers lies in the table, so none can meet another
  // database's file: the engine refuses them.
  for (int i = 0; i < 14; ++i) {
    const int number = base + 20 + i;
    EXPECT_TRUE(number < 0 || number >= DB_FILE_NUMBERS) << number;
  }
  for (int n = 0; n < DB_FILE_NUMBERS; ++n) EXPECT_EQ(qv::db_file_number_used(n), before[n]) << n;
  // Releasing the unusable base comes before releasing the big run, as a caller that frees
  // whatever it was given would do.
  DB_FreeFileNumbers(base, 20, 14);
  DB_FreeFileNumbers(all, 0, DB_FILE_NUMBERS - DB_FIRST_FREE_NUMBER);
  EXPECT_FALSE(qv::db_file_number_used(DB_FIRST_FREE_NUMBER));
}

// Every file of a directory with its bytes.
std::map<std::string, std::string> files_of(const std::string& dir) {
  // Maps each file name to its contents, so comparing two maps shows an added, missing or changed
  // file in one step.
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    out[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

// A copy replaces the target's tables together or not at all. Each refused or failed attempt is
// followed by a byte comparison with the earlier copy.
TEST_F(Database, ACopyNeverTouchesTablesAnotherHoldsNorACompleteEarlierCopy) {
  EFDB* db = created();
  PATH* target = dir_path(home_.sub("copy"));
  ASSERT_EQ(consume(DB_CopyTo(db, target)), 0u);
  const auto earlier = files_of(home_.sub("copy"));
  ASSERT_EQ(earlier.size(), files_of(dir_).size() - 1);  // all but the lock file
  // The source moves on, so that any copy now would change the target.
  for (const auto& [name, bytes] : earlier) {
    // The added bytes make source and target differ. Without them a wrongly replaced file would
    // look the same as the old one.
    std::ofstream(dir_ + "/" + name, std::ios::app | std::ios::binary) << "later";
  }

  // A reader of the target's index holds it: the copy is refused whole.
  {
    qv::os::ShareFile reader;
    // The reader denies nothing to others, and the copy must still be refused, since it would
    // replace a file in use.
    ASSERT_EQ(reader.open(home_.sub("copy/TMPEDBNX.KVB"), qv::os::ShareAccess::Read,
                          qv::os::ShareMode::DenyNone),
              0);
    ERRREC* err = DB_CopyTo(db, target);
    EXPECT_TRUE(EH_Contains(err, DB_ERR_COPY));
    EXPECT_TRUE(qv::db_chain_has_sharing(err));
    EH_Delete(err);
    EXPECT_EQ(files_of(home_.sub("copy")), earlier);
  }

  // A copy that fails on one table leaves the earlier copy as it was.
  std::filesystem::remove(dir_ + "/TMPEDBDT.KVB");
  // The index could still be copied and only the data table is gone. The target's index must stay
  // old too, or it would no longer belong to its data.
  ERRREC* err = DB_CopyTo(db, target);
  EXPECT_TRUE(EH_Contains(err, DB_ERR_COPY));
  EXPECT_TRUE(EH_Contains(err, EH_ErrnoCode(ENOENT)));
  EH_Delete(err);
  EXPECT_EQ(files_of(home_.sub("copy")), earlier);

  // One table onto a held one is refused too.
  qv::os::ShareFile reader;
  ASSERT_EQ(reader.open(home_.sub("copy/TMPEDBNX.KVB"), qv::os::ShareAccess::Read,
                        qv::os::ShareMode::DenyNone),
            0);
  // Copying a single table goes by the same rule as copying the database.
  err = DBFILE_CopyTo(db->tables[0], target);
  EXPECT_TRUE(qv::db_chain_has_sharing(err));
  EH_Delete(err);
  EXPECT_EQ(files_of(home_.sub("copy")), earlier);
  PATH_Delete(target);
  DB_Free(db);
}

// All missing levels of the target directory are made. Copying onto its own directory is refused,
// and the unchanged size shows the file wasn't emptied on the way.
TEST_F(Database, TableCopyMakesTheTargetAndNeverCopiesOntoItself) {
  EFDB* db = created();
  const auto size = std::filesystem::file_size(dir_ + "/TMPEDBNX.KVB");
  PATH* target = dir_path(home_.sub("deep/er/copy"));
  EXPECT_EQ(consume(DBFILE_CopyTo(db->tables[0], target)), 0u);
  EXPECT_EQ(std::filesystem::file_size(home_.sub("deep/er/copy/TMPEDBNX.KVB")), size);
  PATH* self = dir_path(dir_);
  ERRREC* err = DBFILE_CopyTo(db->tables[0], self);
  EXPECT_NE(err, nullptr);
  EXPECT_TRUE(EH_Contains(err, DB_ERR_SAME_PLACE));
  EH_Delete(err);
  EXPECT_EQ(std::filesystem::file_size(dir_ + "/TMPEDBNX.KVB"), size);
  PATH_Delete(target);
  PATH_Delete(self);
  DB_Free(db);
}

// The busy handler gives up after a set number of calls.
ERRREC* give_up_after(void* data) {
  // Counts down before comparing. Starting from 75, calls 1 to 74 return null and call 75 reaches
  // 0 and gives up.
  int* left = static_cast<int*>(data);
  return --*left > 0 ? nullptr : EH_New(0x12346, nullptr, nullptr);
}

// The wait may be for the lock file or for a table held by someone without it. Both must go
// through the same series of sleeps, and giving up must leave no lock behind in either case.
TEST_F(Database, LockWaitsBackOffOverTheLockFileAndOverATable) {
  struct Case {
    const char* what;
    bool hold_table;  // else the lock file
  };
  for (const Case c : {Case{"lock file", false}, Case{"table", true}}) {
    std::filesystem::remove_all(dir_);
    // Both cases run inside one test, so the sleeps of the first must not count for the second.
    g_sleeps.clear();
    EFDB* holder = created();
    if (c.hold_table) {
      ASSERT_EQ(consume(DBFILE_Lock(holder->tables[0])), 0u);
    } else {
      ASSERT_EQ(consume(DB_Lock(holder)), 0u);
    }
    EFDB* db = make();
    int left = 75;
    db->busyHandler = give_up_after;
    db->busyData = &left;
    EXPECT_EQ(consume(DB_Lock(db)), 0x12346u) << c.what;
    // Handler calls 1 to 74 each let one sleep follow.
    std::vector<unsigned> expected(9, 1);
    // 9 + 60 + 5 = 74 sleeps, one for each handler call that returned null.
    expected.insert(expected.end(), 60, 1000);
    expected.insert(expected.end(), 5, 10000);
    EXPECT_EQ(g_sleeps, expected) << c.what;
    EXPECT_EQ(db->lockCount, 0) << c.what;
    EXPECT_EQ(db->lockDescriptor, -1) << c.what;
    DB_Free(db);
    DB_Free(holder);
  }
}

// An Eligible File Database whose version cannot be written.
struct UnwritableVersion : EFDB {
  // Makes DB_Create fail at a late point, when both tables already exist and have to be removed
  // again.
  ERRREC* WriteVersion() override { return EH_New(0x12347, nullptr, nullptr); }
};

// Covers two late failures: the version can't be written, or the lock belongs to someone else.
// Either way no table, no lock and no verified mark may remain.
TEST_F(Database, ACreateThatFailsAfterItsTablesLeavesNoLockAndNoTables) {
  struct Case {
    const char* what;
    bool version_fails;  // else the lock is held by another writer
  };
  for (const Case c : {Case{"version not written", true}, Case{"lock held elsewhere", false}}) {
    std::filesystem::remove_all(dir_);
    EFDB* holder = nullptr;
    if (!c.version_fails) {
      // The lock file is opened before any creation has made the directory, so the directory has
      // to be made here.
      std::filesystem::create_directories(dir_);
      holder = make();
      ASSERT_EQ(consume(DB_OpenLockFile(holder)), 0u) << c.what;  // the lock file alone
    }
    // The object is built by hand and set up with DB_Construct, because EFDB_New would give a
    // plain EFDB without the override.
    EFDB* db = c.version_fails ? new UnwritableVersion() : new EFDB();
    ASSERT_TRUE(
        DB_Construct(db, dir_path(dir_), "4.0a", -1, ".KVB", "Eligible File Database", "TMPED"));
    int calls = 0;
    // Ends the wait when the lock is held elsewhere; without a handler the creation would go on
    // retrying.
    db->busyHandler = give_up_after_three;
    db->busyData = &calls;
    ERRREC* err = DB_Create(db);
    EXPECT_NE(err, nullptr) << c.what;
    EH_Delete(err);
    EXPECT_FALSE(db->verified) << c.what;
    EXPECT_EQ(db->lockCount, 0) << c.what;
    EXPECT_EQ(db->lockDescriptor, -1) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/TMPEDBNX.KVB")) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/TMPEDBDT.KVB")) << c.what;
    DB_Free(db);
    DB_Free(holder);
  }
}
}  // namespace

namespace {

// Writes a little-endian u16 into a file at an offset.
void patch16(const std::string& file, long offset, std::uint16_t value) {
  std::FILE* f = std::fopen(file.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  // The low byte comes first: 300 is 0x012C and is written as 2C 01.
  std::uint8_t b[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  ASSERT_EQ(std::fseek(f, offset, SEEK_SET), 0);
  ASSERT_EQ(std::fwrite(b, 1, 2, f), 2u);
  std::fclose(f);
}

// Opening compares the file header with the layout the program expects and refuses a difference.
// In the second case the index has opened well before the data table fails, so both counts at 0
// show it was closed again.
TEST_F(Database, TableWhoseHeaderIsNotItsLayoutIsNotOpened) {
  struct Case {
    const char* file;
    long offset;  // record length (4) or key length (58) of the file header
    std::uint16_t value;
  };
  const Case cases[] = {
      {"TMPEDBNX.KVB", 58, 40},  // index: key length
      {"TMPEDBDT.KVB", 4, 300},  // variable data file: minimum record length
  };
  for (const Case& c : cases) {
    EFDB* db = created();
    // The database is let go before its file is changed by hand, so the new object reads the
    // altered header from disk.
    DB_Free(db);
    patch16(dir_ + "/" + c.file, c.offset, c.value);
    EFDB* again = make();
    ERRREC* err = again->OpenTables();
    EXPECT_TRUE(EH_Contains(err, DB_ERR_LAYOUT)) << c.file;
    EXPECT_TRUE(EH_Contains(err, DB_ERR_OPEN)) << c.file;
    EH_Delete(err);
    EXPECT_EQ(again->tables[0]->openCount, 0) << c.file;
    EXPECT_EQ(again->tables[1]->openCount, 0) << c.file;
    DB_Free(again);
    std::filesystem::remove_all(dir_);
  }
}

}  // namespace

// A creation killed at any write of its tables (a write crossing a page cut
// at the boundary) leaves nothing the next creation refuses: it makes the
// database again, or finds it finished, and the database verifies.
int g_die_at_write = 0, g_create_writes = 0;
// Called before each engine write; only the chosen one ends the process. With position 4000 and
// 200 bytes the page ends at 4096, so 96 bytes are written and the rest is lost. A write that
// crosses no boundary leaves nothing. SIGKILL can't be caught, so no clean-up runs.
void die_at_write(int fd, std::uint64_t pos, const void* buf, std::size_t n) {
  if (++g_create_writes != g_die_at_write) return;
  const std::uint64_t boundary = (pos / 4096 + 1) * 4096;
  if (pos + n > boundary)
    (void)!pwrite(fd, buf, static_cast<std::size_t>(boundary - pos), static_cast<off_t>(pos));
  raise(SIGKILL);
}

// Round k kills a child process at its k-th write, then creates over what is left. The rounds go
// on until a child gets through the whole creation, so each write has been the point of death
// once.
TEST_F(Database, ACreationKilledAtAnyWriteIsMadeAgain) {
  bool finished = false;
  for (int k = 1; !finished && k < 400; ++k) {
    SCOPED_TRACE("killed at write " + std::to_string(k));
    // Flushed first, since the child would otherwise inherit buffered output and it could appear
    // twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      g_die_at_write = k;
      // Set in the child only. The parent's engine keeps writing normally, and its write counter
      // stays 0, so each child starts counting from 0.
      qv::isam::detail::g_before_write = die_at_write;
      EFDB* db = make();
      ERRREC* err = DB_Create(db);
      // _exit skips destructors, so the child doesn't remove the temporary directory that the
      // parent is about to examine.
      _exit(err ? 1 : 0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    // A normal exit means that creation needed fewer than k writes. Then it must have succeeded;
    // otherwise the only accepted end is the SIGKILL.
    finished = WIFEXITED(st);
    ASSERT_TRUE(finished ? WEXITSTATUS(st) == 0 : WTERMSIG(st) == SIGKILL) << "status " << st;
    EFDB* db = make();
    ERRREC* again = DB_Create(db);
    if (again) {
      // Only a creation that got as far as its version is found finished.
      EXPECT_TRUE(finished || k > 1) << "create again refused";
      consume(again);
    } else {
      EXPECT_EQ(consume(DB_Unlock(db)), 0u);
    }
    // Holds for both outcomes, whether the second creation made the database or found it finished.
    EXPECT_EQ(consume(DB_Verify(db)), 0u);
    DB_Free(db);
    std::filesystem::remove_all(dir_);
  }
  // Fails if the limit of 400 ended the loop before any creation ran to its end.
  EXPECT_TRUE(finished);
}
