// Parameter sets parsed once and from option files, the restore settings of
// the current media library, record-walk callbacks, and the purge of old
// system messages at job start.
#include "jobproc/parameter_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "consoledata/console_records.h"
#include "consoledata/status_database.h"
#include "database/system_control.h"
#include "database/testing/db_testing.h"
#include "foundation/clock.h"
#include "foundation/path.h"
#include "jobproc/connection_cache.h"
#include "jobproc/job_logins.h"
#include "jobproc/status_purge.h"
#include "platform/byte_codec.h"
#include "platform/testing/scoped_home.h"
#include "services/error_manager.h"

namespace {

// Called without arguments it gives a set with no switch given, which the tests then fill from a
// file or by hand.
std::unique_ptr<JOBPARM_RESTORE> restore_set(int argc = 0, char** argv = nullptr) {
  return std::unique_ptr<JOBPARM_RESTORE>(CMD_NewRestoreParams(argc, argv));
}

TEST(OptionLines, RefusedThirdLineIsNumberedAndEarlierLinesStayApplied) {
  qv::testing::ScopedHome home;
  const std::string file = home.sub("options.txt");
  std::ofstream(file) << "/PA\n\n/BOGUS\n/VN\n";
  auto set = restore_set();
  EXPECT_EQ(CMD_ReadOptionLines(set.get(), file.c_str()), 0);
  ASSERT_NE(set->error, nullptr);
  // The chain can hold other errors besides the line error, so it is walked to find the record
  // that carries the line number as its first packed argument.
  const ERRREC* line = nullptr;
  for (const ERRREC* e = set->error; e; e = e->next)
    if (e->code == CMD_ERR_LINE) line = e;
  ASSERT_NE(line, nullptr) << "CMD-19 names the refused line";
  ASSERT_NE(line->packedArgs, nullptr);
  EXPECT_EQ(line->packedArgs[0].i, 3) << "the line number";
  EXPECT_EQ(set->pGiven, 1u);
  EXPECT_EQ(set->switches->pMode, 1) << "/PA before the refused line stays";
  EXPECT_EQ(set->vGiven, 0u) << "nothing after the refused line is read";
}

TEST(OptionLines, MissingFileIsAnOpenError) {
  qv::testing::ScopedHome home;
  auto set = restore_set();
  const std::string file = home.sub("absent.txt");
  // The return value is 0 for a file that cannot be opened just as for a refused line; the two
  // cases are told apart by the codes in the set's error chain.
  EXPECT_EQ(CMD_ReadOptionLines(set.get(), file.c_str()), 0);
  EXPECT_TRUE(EH_Contains(set->error, CMD_ERR_OPEN));
}

TEST(ParseOnce, SecondCallGivesTheFirstChainWithoutParsingAgain) {
  // /PA and /PN set the same mode, so giving both is refused as a switch given twice.
  char w0[] = "brastel", w1[] = "/PA", w2[] = "/PN";
  char* argv[] = {w0, w1, w2};
  auto set = restore_set(3, argv);
  ERRREC* first = CMD_ParseOnce(set.get());
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(EH_Contains(first, CMD_ERR_TWICE));
  // The pointers are compared, not the codes: a second parse would build a new chain. The test
  // does not free the chain, since the set still hands it out.
  EXPECT_EQ(CMD_ParseOnce(set.get()), first);
  EXPECT_EQ(CMD_IsValid(set.get()), 0);
}

TEST(ParseOnce, NameSpaceIdOnlyWhenGiven) {
  auto set = restore_set();
  // 77 is a marker: a failed call must return -1 and leave the caller's variable as it was.
  std::int32_t id = 77;
  EXPECT_EQ(CMD_GetNameSpaceId(set.get(), &id), -1);
  EXPECT_EQ(id, 77);
  set->snGiven = set->nameSpaceKnown = 1;
  set->nameSpaceId = 4;
  EXPECT_EQ(CMD_GetNameSpaceId(set.get(), &id), 0);
  EXPECT_EQ(id, 4);
}

// Gives each test a new control database in its own home directory, with its tables open and MAIN
// as the current media library. Restore settings are looked up under that library name.
class ControlDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory has to exist before CDB_Create puts the database files there, and the tables
    // can be opened only after they are created.
    std::filesystem::create_directories(home_.sub("inst"));
    db_ = CDB_New(qv::testing::dir_path(home_.sub("inst")), "4.0a", -1, ".KVB");
    ASSERT_NE(db_, nullptr);
    ASSERT_EQ(EH_Consume(CDB_Create(db_)), 0u);
    ASSERT_EQ(EH_Consume(db_->OpenTables()), 0u);
    std::strcpy(db_->currentMediaLibrary, "MAIN");
  }
  // The order matters: the lock is released and the tables are closed while db_ is still valid,
  // and the object is freed last.
  void TearDown() override {
    EH_Delete(DB_Unlock(db_));
    EH_Delete(db_->Close());
    DB_Free(db_);
  }
  // Stores a restore record under the library name. The record is zeroed first, so the name ends
  // in a zero byte and the bytes not set here are 0. The name starts at byte 0, where the searches
  // put it too.
  void store_restore(const char* library, std::uint8_t crc, std::uint8_t level) {
    qv::CdbRecordPtr r(DBRESTORE_New(db_, CDB_KEY_LIBRARY));
    std::memset(r->current->data, 0, dbrestore::kSize);
    std::memcpy(r->current->data, library, std::strlen(library));
    r->current->data[dbrestore::kUseCrc] = crc;
    r->current->data[dbrestore::kOverwrite] = level;
    ASSERT_EQ(EH_Consume(DBREC_Write(r.get())), 0u);
  }
  qv::testing::ScopedHome home_;
  CDB* db_ = nullptr;
};

TEST_F(ControlDatabase, RestoreSettingsMapEveryOverwriteLevel) {
  struct Case {
    // The mapping is not in numeric order: level 0 gives mode 4, while levels 2 and 3 give modes 3
    // and 2. Level 9 lies beyond the known levels and falls back to mode 0, the same as level 4.
    std::uint8_t level, mode;
  } cases[] = {{0, 4}, {1, 1}, {2, 3}, {3, 2}, {4, 0}, {9, 0}};
  store_restore("MAIN", 1, 0);
  for (const Case& c : cases) {
    qv::CdbRecordPtr r(DBRESTORE_New(db_, CDB_KEY_LIBRARY));
    // Five bytes take in the terminating zero, so the key matches the stored name in full. The
    // record is found first so that the write below changes the stored one.
    std::memcpy(r->current->data, "MAIN", 5);
    ASSERT_EQ(EH_Consume(DBREC_Search(r.get(), DBKEY_Find, nullptr)), 0u);
    r->current->data[dbrestore::kOverwrite] = c.level;
    ASSERT_EQ(EH_Consume(DBREC_Write(r.get())), 0u);
    // 7 is neither an expected mode nor the CRC value, so a setting that was not filled in shows
    // up.
    std::uint8_t settings[2] = {7, 7};
    ASSERT_EQ(EH_Consume(VQ_ReadRestoreSettings(settings, db_)), 0u);
    EXPECT_EQ(settings[0], 1);
    EXPECT_EQ(settings[1], c.mode) << "level " << int{c.level};
  }
}

TEST_F(ControlDatabase, RestoreSettingsOfAnotherLibraryAreNotRead) {
  // The database holds a record, but under OTHER, while the fixture's current library is MAIN. The
  // read must fail with not-found rather than take whatever record is there.
  store_restore("OTHER", 1, 1);
  std::uint8_t settings[2] = {7, 7};
  ERRREC* err = VQ_ReadRestoreSettings(settings, db_);
  EXPECT_TRUE(EH_Contains(err, DB_ERR_NOT_FOUND));
  EH_Delete(err);
  EXPECT_EQ(settings[0], 7);
  EXPECT_EQ(settings[1], 7);
}

TEST(RestoreSettings, FillOnlyWhatTheSetLeftOpen) {
  // The first byte is the CRC setting and the second the overwrite mode, in the order
  // VQ_ReadRestoreSettings fills them.
  const std::uint8_t settings[2] = {1, 4};
  auto open = restore_set();
  CMD_ApplyRestoreSettings(open.get(), settings);
  EXPECT_EQ(open->switches->vSetting, 1);
  EXPECT_EQ(open->switches->pMode, 4);

  char w0[] = "brastel", w1[] = "/VN", w2[] = "/PA";
  char* argv[] = {w0, w1, w2};
  auto given = restore_set(3, argv);
  ASSERT_EQ(CMD_IsValid(given.get()), 1);
  CMD_ApplyRestoreSettings(given.get(), settings);
  // /VN gives an explicit 0, which must not be taken for a setting left open: the library's 1 may
  // not replace it. In the same way /PA keeps mode 1 against the library's 4.
  EXPECT_EQ(given->switches->vSetting, 0);
  EXPECT_EQ(given->switches->pMode, 1);
}

// A drive letter matches in either case and with its colon, while a device name must match in
// full: TAPE does not find TAPE0. The record is built in memory and never written, because the
// match looks just at the current data.
TEST_F(ControlDatabase, MatchDeviceByLetterOrByName) {
  qv::CdbRecordPtr r(DBACCESS_New(db_, CDB_KEY_TYPED));
  std::uint8_t* d = r->current->data;
  r->current->length = 40;
  struct Case {
    const char* stored;  // one letter, or a name after byte 8 = 255
    bool byName;
    const char* asked;
    int found;
  } cases[] = {{"C", false, "C:", 1},       {"C", false, "c:", 1},      {"C", false, "D:", 0},
               {"TAPE0", true, "TAPE0", 1}, {"TAPE0", true, "TAPE", 0}, {"TAPE0", true, "C:", 0}};
  for (const Case& c : cases) {
    // Clearing the record removes the 255 marker and the name of the case before, which would
    // otherwise turn a letter case into a name case.
    std::memset(d, 0, 40);
    if (c.byName) {
      d[8] = 255;
      std::memcpy(d + 9, c.stored, std::strlen(c.stored));
    } else {
      d[0] = static_cast<std::uint8_t>(c.stored[0]);
    }
    int found = 0;
    VQ_MatchDevice(r.get(), &found, c.asked);
    EXPECT_EQ(found, c.found) << c.stored << " " << c.asked;
  }
}

TEST_F(ControlDatabase, LookupLinkedFindsByIdentifierAndHonoursTheOverride) {
  qv::CdbRecordPtr stored(DBACCESS_New(db_, CDB_KEY_TYPED));
  std::uint8_t* s = stored->current->data;
  // The stored record holds its identifier in bytes 0 and 1, low byte first, its type in byte 2
  // and its name from byte 4. With the terminating zero the name takes 10 bytes, hence the length
  // 14.
  qv::put_le16(s, 10001);
  s[2] = 2;  // group
  std::memcpy(s + 4, "OPERATORS", 10);
  stored->current->length = 14;
  ASSERT_EQ(EH_Consume(DBREC_Write(stored.get())), 0u);

  qv::CdbRecordPtr first(DBACCESS_New(db_, CDB_KEY_TYPED));
  qv::CdbRecordPtr second(DBACCESS_New(db_, CDB_KEY_TYPED));
  // 16 bytes are enough to include byte 11, the override that is set further down.
  first->current->length = 16;
  std::memset(first->current->data, 0, 16);
  qv::put_le16(first->current->data, 10001);
  std::uint8_t byte = 9;
  int found = 0;
  ASSERT_EQ(EH_Consume(VQ_LookupLinked(first.get(), second.get(), &byte, &found)), 0u);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(byte, 2);
  // The stored type is still 2, but with byte 11 set the lookup must give 0.
  first->current->data[11] = 1;
  ASSERT_EQ(EH_Consume(VQ_LookupLinked(first.get(), second.get(), &byte, &found)), 0u);
  EXPECT_EQ(byte, 0) << "byte 11 of the first record overrides";
  qv::put_le16(first->current->data, 10002);
  // The marker goes back to 9 so that a lookup that finds nothing can be seen to leave the byte
  // alone. Identifier 10002 was never stored.
  byte = 9;
  ASSERT_EQ(EH_Consume(VQ_LookupLinked(first.get(), second.get(), &byte, &found)), 0u);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(byte, 9);
}

// A clock fixed at one wall time.
class FixedClock : public qv::Clock {
 public:
  explicit FixedClock(std::uint64_t seconds) : ms_(seconds * 1000) {}
  std::uint64_t monotonic_ms() override { return ms_; }
  std::uint64_t wall_ms() override { return ms_; }
  // Returns at once and does not move the time, so code that waits by sleeping until a time is
  // reached would never finish under this clock.
  void sleep_ms(std::uint32_t) override {}

 private:
  std::uint64_t ms_;
};

// Stores four chains of two records each, aged 30, 15, 13 and 1 days, and purges with a limit of
// 14. The first two chains go and the other two stay, which leaves four records.
TEST(StatusPurge, ChainsOlderThanTheAgeLimitGoOldestFirst) {
  qv::testing::ScopedHome home;
  std::filesystem::create_directories(home.sub("inst"));
  EHMGR* manager = EHMGR_New(qv::testing::dir_path(home.sub("debug")), nullptr, nullptr);
  manager->printEnabled = 0;
  PATH* dir = qv::testing::dir_path(home.sub("inst"));
  ASSERT_EQ(EH_Consume(EHMGR_OpenStatusDatabase(manager, dir)), 0u);
  // The path is freed right after the call, so opening the database must not depend on the
  // caller's object.
  PATH_Delete(dir);
  const std::uint32_t now = 2'000'000'000;
  const std::uint32_t day = 86400;
  for (std::uint32_t age_days : {30u, 15u, 13u, 1u}) {
    ERRREC* chain = EH_New(0x170009, nullptr, nullptr);
    EH_Append(&chain, EH_New(0x17000F, nullptr, nullptr));
    // Both records of a chain get the same time, so the chain ages as one.
    for (ERRREC* e = chain; e; e = e->next) e->time = now - age_days * day;
    EHMGR_ReportAndFree(manager, chain);
  }
  auto* db = static_cast<STATUSDB*>(manager->database);
  FixedClock clock(now);
  // The clock is replaced just around the purge and put back afterwards, because the fixed one
  // lives on this function's stack.
  qv::Clock* previous = qv::set_clock(&clock);
  manager->statusAgeLimit = 14;
  EXPECT_EQ(EH_Consume(VQ_PurgeStatusDatabase(manager)), 0u);
  qv::set_clock(previous);

  // The purge is followed by a fresh opening of the tables, so the check reads what was really
  // stored.
  ASSERT_EQ(EH_Consume(db->OpenTables()), 0u);
  std::vector<std::uint32_t> times;
  qv::RecordPtr<DBSTATUS> r(DBSTATUS_New(db, STATUSDB_KEY_LINK));
  ERRREC* e = DBREC_Search(r.get(), DBKEY_First, nullptr);
  // The walk ends when a search returns an error, normally at the end of the link order; that last
  // error is freed below.
  while (!e) {
    times.push_back(qv::get_le32(r->current->data + dbstatus::kChainTime));
    e = DBREC_Search(r.get(), DBKEY_Next, nullptr);
  }
  EH_Delete(e);
  // Read before Close, while the tables are still open.
  const std::uint32_t count = db->recordCount;
  EXPECT_EQ(EH_Consume(db->Close()), 0u);
  // Each time appears twice, once for each record of a chain, and the older chain comes first in
  // link order.
  const std::vector<std::uint32_t> expected = {now - 13 * day, now - 13 * day, now - day,
                                               now - day};
  EXPECT_EQ(times, expected);
  EXPECT_EQ(count, 4u) << "the record count follows the deletes";
  EHMGR_CloseStatusDatabase(manager);
  EHMGR_Delete(manager);
}

TEST(StatusPurge, WithoutStatusDatabaseNothingHappens) {
  EHMGR* manager = EHMGR_New(nullptr, nullptr, nullptr);
  // A null result means no error: a manager without a database is a normal case.
  EXPECT_EQ(VQ_PurgeStatusDatabase(manager), nullptr);
  EHMGR_Delete(manager);
}

}  // namespace

namespace {

// The shares of one server, as the network browse walker lists them.
class Shares : public NATV_BROWSER {
 public:
  // Without a server it lists just the server itself; with one it lists the server's name followed
  // by its shares. It already stands on the first name, so RemoteName may be called before
  // FindNext.
  int FindFirst(const char* server) override {
    names_ = server ? std::vector<std::string>{"\\\\FILES", "\\\\FILES\\DATA", "\\\\FILES\\HOME"}
                    : std::vector<std::string>{"\\\\FILES"};
    at_ = 0;
    return 0;
  }
  // Moves on before it tests, so the name given by FindFirst is not repeated. Past the last name
  // it returns a nonzero code, and RemoteName must not be called then.
  int FindNext() override { return ++at_ < names_.size() ? 0 : 259; }
  std::string RemoteName() override { return names_[at_]; }

 private:
  std::vector<std::string> names_;
  std::size_t at_ = 0;
};

TEST(ResourceExists, AShareIsLookedUpAmongItsServersNames) {
  // The earlier factory is kept and put back at the end, because this setting outlasts the test.
  NATV_BROWSER_FACTORY old = NATV_SetBrowser([]() -> NATV_BROWSER* { return new Shares; });
  VQ_JOBLOGINS logins;
  struct Case {
    const char* name;
    // The lower-case name must be found too, so names are compared without regard to case.
    int exists;
  } cases[] = {{"\\\\FILES\\DATA", 1},
               {"\\\\files\\home", 1},
               {"\\\\FILES\\OTHER", 0},
               {"SRV/SYS:", 0}};  // not a share: no connection, no error
  for (const Case& c : cases) {
    RESNAME name;
    RESNAME_Init(&name);
    RESNAME_Parse(&name, c.name);
    // 7 shows whether the call set the result, also for the name that is not a share.
    int exists = 7;
    EXPECT_EQ(EH_Consume(VQ_ResourceExists(&logins, &name, &exists)), 0u) << c.name;
    EXPECT_EQ(exists, c.exists) << c.name;
  }
  // The cache pointer can be null, so it is tested before the entries are looked at.
  if (logins.cache) {
    EXPECT_TRUE(logins.cache->entries.empty() || logins.cache->entries.front().uses == 0)
        << "each connection is released again";
  }
  NATV_SetBrowser(old);
}

}  // namespace
