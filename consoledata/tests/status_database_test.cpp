// The Status Database: chains stored through the error manager and read
// back, the message limit, attachments, damage and its recovery.
#include "consoledata/status_database.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "database/system_control.h"
#include "database/system_records.h"
#include "database/testing/db_testing.h"
#include "foundation/clock.h"
#include "foundation/debug_file.h"
#include "foundation/error_record.h"
#include "foundation/job_id.h"
#include "foundation/path.h"
#include "platform/byte_codec.h"
#include "platform/testing/scoped_home.h"
#include "services/error_manager.h"

namespace {

namespace st = dbstatus;

// Each test works on a status database of its own, opened through an error manager whose
// application name and operation number are fixed, since the expected record bytes and file names
// depend on both.
class StatusDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    dir_ = home_.sub("inst");
    std::filesystem::create_directories(dir_);
    manager_ = EHMGR_New(qv::testing::dir_path(home_.sub("debug")), nullptr, nullptr);
    manager_->printEnabled = 0;
    EHMGR_SetApplicationName(manager_, "BRASTEL");
    OPID id{};
    // The number comes back whole in the stored operation field, and its last six digits begin the
    // attachment names: 1234567 gives "234567" and then a two-digit counter.
    id.job.number = 1234567;
    id.step = 1;
    EHMGR_SetOperationId(manager_, &id);
    open();
  }
  void TearDown() override {
    EHMGR_CloseStatusDatabase(manager_);
    EHMGR_Delete(manager_);
  }
  // The path stays the property of this helper and is deleted here once the database is open. A
  // failed ASSERT leaves only this function, not the test that called it.
  void open() {
    PATH* path = qv::testing::dir_path(dir_);
    ASSERT_EQ(EH_Consume(EHMGR_OpenStatusDatabase(manager_, path)), 0u);
    PATH_Delete(path);
  }
  // Fetched from the manager at each call, so a test that closes and reopens the database does not
  // go on using an earlier pointer.
  STATUSDB* db() { return static_cast<STATUSDB*>(manager_->database); }

  // Every stored link, oldest chain first, each chain from its highest link.
  std::vector<std::vector<std::uint8_t>> links() {
    // The bytes of each record are copied out because every search reads into the same current
    // record. The walk ends at the first search that returns a chain, which is how running past
    // the last key shows; that chain is freed here.
    std::vector<std::vector<std::uint8_t>> out;
    EXPECT_EQ(EH_Consume(db()->OpenTables()), 0u);
    DBSTATUS* r = DBSTATUS_New(db(), STATUSDB_KEY_LINK);
    ERRREC* e = DBREC_Search(r, DBKEY_First, nullptr);
    while (!e) {
      out.emplace_back(r->current->data, r->current->data + r->current->length);
      e = DBREC_Search(r, DBKEY_Next, nullptr);
    }
    EH_Delete(e);
    DBREC_Free(r);
    EXPECT_EQ(EH_Consume(db()->Close()), 0u);
    return out;
  }
  std::uint32_t count() {
    EXPECT_EQ(EH_Consume(db()->OpenTables()), 0u);
    std::uint32_t n = db()->recordCount;
    EXPECT_EQ(EH_Consume(db()->Close()), 0u);
    return n;
  }
  // Makes one chain with the first code at its head, as the first cause. Every link has the same
  // format and arguments, so only the codes tell links apart. The manager takes the chain over,
  // and the tests do not touch it afterwards.
  void report(std::vector<std::uint32_t> codes) {
    ERRREC* chain = nullptr;
    for (std::uint32_t c : codes) EH_Append(&chain, EH_New(c, nullptr, "%d%s", 7, "seven"));
    EHMGR_ReportAndFree(manager_, chain);
  }

  // TearDown runs before the members are destroyed, so this directory still exists while the
  // database in it is closed.
  qv::testing::ScopedHome home_;
  std::string dir_;
  EHMGR* manager_ = nullptr;
};

TEST_F(StatusDatabaseTest, AReportedChainIsStoredAsLinksAndReadBackInOrder) {
  EXPECT_EQ(count(), 0u);
  ERRREC* chain = EH_New(0x170001, nullptr, "%d%s", 70000, "first");
  EH_Append(&chain, EH_New(0x170002, nullptr, "%l%c", 123456789, 'x'));
  EH_Append(&chain, EH_New(0x170003, nullptr, "%g", 2.5));
  EHMGR_ReportAndFree(manager_, chain);

  auto stored = links();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(count(), 3u);
  // Key order: link 2 (the first cause) first, link 0 (the outermost) last.
  EXPECT_EQ(stored[0][st::kLink], 2);
  // Links are numbered from the outermost error: of three, the one created first gets 2 and the
  // one appended last gets 0.
  EXPECT_EQ(stored[2][st::kLink], 0);
  const std::vector<std::uint8_t>& first = stored[0];
  EXPECT_EQ(qv::get_le32(first.data() + st::kCode), 0x170001u);
  EXPECT_EQ(qv::get_le16(first.data() + st::kChainId), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.data() + st::kApplication)), "BRASTEL");
  EXPECT_EQ(qv::get_le32(first.data() + st::kOperation), 1234567u);
  EXPECT_EQ(first[st::kFormatLength], 4);
  EXPECT_STREQ(reinterpret_cast<const char*>(first.data() + 93), "%d%s");
  // "%d" keeps its low 16 bits; "%s" a length, the text and a zero.
  const std::uint8_t* args = first.data() + 93 + 5;
  // 70000 does not fit in 16 bits: 70000 - 65536 leaves 4464, which is also what the chain read
  // back must show.
  EXPECT_EQ(qv::get_le16(args), 70000 & 0xFFFF);
  EXPECT_EQ(qv::get_le16(args + 2), 5);
  EXPECT_EQ(std::memcmp(args + 4, "first", 6), 0);
  // Two bytes for "%d", two for the length word of "%s", and six for "first" with its zero, which
  // the length word of 5 leaves out.
  EXPECT_EQ(qv::get_le16(first.data() + st::kArgLength), 2 + 2 + 6);
  // The record length counts 96 bytes, the 4 characters of the format and the 10 argument bytes,
  // 110 in all.
  EXPECT_EQ(first.size(), 96u + 4 + 10);
  std::uint8_t key[7];
  DBSTATUS_GetKey(key, stored[2].data());
  // Link 0 ends its key with 0xFF and so sorts after the higher links of its chain. The chain
  // number is big-endian in the key, though little-endian in the record, so that comparing bytes
  // also compares numbers.
  EXPECT_EQ(key[6], 0xFF);
  EXPECT_EQ(qv::get_be16(key + 4), 1);

  // Reading back from link 0 gives the chain as it was reported.
  ASSERT_EQ(EH_Consume(db()->OpenTables()), 0u);
  DBSTATUS* r = DBSTATUS_New(db(), STATUSDB_KEY_LINK);
  // With a single chain stored, the last key is its link 0, the position from which the whole
  // chain is read.
  ASSERT_EQ(EH_Consume(DBREC_Search(r, DBKEY_Last, nullptr)), 0u);
  ERRREC* back = nullptr;
  EXPECT_EQ(EH_Consume(STATUSDB_ReadChain(db(), r, &back)), 0u);
  std::vector<std::uint32_t> codes;
  for (ERRREC* e = back; e; e = e->next) codes.push_back(e->code);
  EXPECT_EQ(codes, (std::vector<std::uint32_t>{0x170001, 0x170002, 0x170003}));
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->packedCount, 2);
  EXPECT_EQ(back->packedArgs[0].i, static_cast<std::int16_t>(70000 & 0xFFFF));
  EXPECT_STREQ(back->packedArgs[1].s, "first");
  EXPECT_STREQ(back->appName, "BRASTEL");
  ASSERT_NE(back->next, nullptr);
  EXPECT_EQ(back->next->packedArgs[0].i, 123456789);
  EXPECT_EQ(back->next->packedArgs[1].i, 'x');
  // 2.5 has an exact binary form, so the comparison needs no tolerance.
  EXPECT_EQ(back->next->next->packedArgs[0].g, 2.5);
  EH_Delete(back);
  DBREC_Free(r);
  EXPECT_EQ(EH_Consume(db()->Close()), 0u);
}

// The limit counts links, but room is made by whole chains. Here 2 + 1 + 2 links fill the limit of
// 5 exactly; two more would make 7, and dropping the oldest chain of two brings the count back to
// 5.
TEST_F(StatusDatabaseTest, TheLimitDropsTheOldestChainsAndALargeChainIsWrittenWhole) {
  manager_->statusRecordLimit = 5;
  report({0x170001, 0x170002});
  report({0x170003});
  report({0x170004, 0x170005});
  EXPECT_EQ(count(), 5u);
  report({0x170006, 0x170007});  // the oldest chain (two links) makes room
  auto stored = links();
  EXPECT_EQ(stored.size(), 5u);
  std::set<std::uint32_t> codes;
  for (const auto& link : stored) codes.insert(qv::get_le32(link.data() + st::kCode));
  EXPECT_EQ(codes, (std::set<std::uint32_t>{0x170003, 0x170004, 0x170005, 0x170006, 0x170007}))
      << "the first chain reported made room";
  report({1, 2, 3, 4, 5, 6, 7});  // larger than the limit: alone, whole
  stored = links();
  EXPECT_EQ(stored.size(), 7u);
  EXPECT_EQ(count(), 7u);
}

TEST_F(StatusDatabaseTest, TheLimitsComeFromTheInstallationsSystemRecord) {
  std::filesystem::create_directories(home_.sub("scdb"));
  CDB* cdb = CDB_New(qv::testing::dir_path(home_.sub("scdb")), "4.0a", -1, ".KVB");
  ASSERT_EQ(EH_Consume(CDB_Create(cdb)), 0u);
  ASSERT_EQ(EH_Consume(cdb->OpenTables()), 0u);
  CDB_SetCurrent(cdb);
  // The settings are taken over when the status database is opened, so each change to the
  // installation's record shows only after closing and opening again.
  auto reopen = [&] {
    EHMGR_CloseStatusDatabase(manager_);
    open();
  };
  // Without its system record: the defaults and the database's directory.
  manager_->statusRecordLimit = 7;
  // Without a system record the two limits go back to their defaults, although one was set to 7
  // just before, while this flag has to stay as it was.
  manager_->logEnabled = 1;
  reopen();
  EXPECT_EQ(manager_->statusRecordLimit, EHMGR_DEFAULT_STATUS_RECORDS);
  EXPECT_EQ(manager_->statusAgeLimit, EHMGR_DEFAULT_STATUS_AGE);
  EXPECT_EQ(manager_->logEnabled, 1);  // kept
  EXPECT_EQ(std::string(manager_->sourceText), qv::cdb_directory_text(cdb));

  qv::CdbRecordPtr system(DBSYSTEM_New(cdb, CDB_KEY_TYPED));
  std::uint8_t* r = system->current->data;
  // Clears the buffer first, so that the fields not set below are written as zeros and not as
  // whatever the buffer held.
  std::memset(r, 0, dbsystem::kSize);
  qv::put_le16(r + dbsystem::kMaxExceptions, 3);
  qv::put_le16(r + dbsystem::kMaxExceptionAge, 9);
  // The stored flag has the opposite sense of the manager's: 1 here must turn logEnabled to 0.
  r[dbsystem::kDisableTextLog] = 1;
  std::strcpy(reinterpret_cast<char*>(r + dbsystem::kQueueDescription), "Main queue");
  ASSERT_EQ(EH_Consume(DBREC_Write(system.get())), 0u);
  ASSERT_EQ(EH_Consume(DB_Unlock(cdb)), 0u);
  reopen();
  EXPECT_EQ(manager_->statusRecordLimit, 3);
  EXPECT_EQ(manager_->statusAgeLimit, 9);
  EXPECT_EQ(manager_->logEnabled, 0);
  EXPECT_STREQ(manager_->sourceText, "Main queue");
  // The installation's tables stay open for the program that opened them.
  qv::CdbRecordPtr again(DBSYSTEM_New(cdb, CDB_KEY_TYPED));
  EXPECT_EQ(EH_Consume(DBREC_Search(again.get(), DBKEY_Find, qv::cdb_no_next)), 0u);
  // Four chains of one link each against the limit of 3 from the record: the count after them
  // shows that the limit read is really applied.
  for (std::uint32_t code : {0x170001u, 0x170002u, 0x170003u, 0x170004u}) report({code});
  EXPECT_EQ(count(), 3u);

  // The current database is withdrawn before it is closed and freed, so that nothing run later,
  // such as the closing in TearDown, can reach it through the current pointer.
  CDB_SetCurrent(nullptr);
  EXPECT_EQ(EH_Consume(cdb->Close()), 0u);
  DB_Free(cdb);
}

TEST_F(StatusDatabaseTest, DeletingAChainFromItsLinkTwoRemovesThatChainOnly) {
  report({0x170001});
  report({0x170002, 0x170003, 0x170004});
  report({0x170005});
  ASSERT_EQ(EH_Consume(STATUSDB_Lock(db())), 0u);
  DBSTATUS* r = DBSTATUS_New(db(), STATUSDB_KEY_LINK);
  auto stored = links();
  // The chains have 1, 3 and 1 links. Index 0 is the first chain, so index 1 is the highest link
  // of the middle one, where its deletion has to start.
  ASSERT_EQ(stored.size(), 5u);
  // Position on link 2 of the middle chain.
  std::uint8_t key[7];
  DBSTATUS_GetKey(key, stored[1].data());
  ASSERT_EQ(stored[1][st::kLink], 2);
  DBSTATUS_SetKey(r, key);
  ASSERT_EQ(EH_Consume(DBREC_Search(r, DBKEY_Find, nullptr)), 0u);
  EXPECT_EQ(EH_Consume(STATUSDB_DeleteChain(r)), 0u);
  EXPECT_EQ(EH_Consume(STATUSDB_Unlock(db())), 0u);
  DBREC_Free(r);
  stored = links();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(qv::get_le32(stored[0].data() + st::kCode), 0x170001u);
  EXPECT_EQ(qv::get_le32(stored[1].data() + st::kCode), 0x170005u);
  // The record counter and the walk over the keys are checked separately, since a deletion has to
  // keep both in step.
  EXPECT_EQ(count(), 2u);
}

TEST_F(StatusDatabaseTest, AttachmentsAreCopiedAndComeBackWithoutBeingDeleted) {
  std::string debug = home_.sub("debug.txt");
  std::string attached = home_.sub("report.txt");
  std::ofstream(debug) << "stack";
  std::ofstream(attached) << "report";
  ERRREC* e = EH_New(0x170001, EH_NewExtraData("\x01\x02\x03", 3), nullptr);
  // Set so that the read below can show that the kind of dump is stored along with its bytes.
  e->extraData->dumpKind = EH_DUMP_HEX;
  e->debugFile = qv::testing::dir_path(debug);
  e->keepDebugFile = 1;
  ASSERT_EQ(EH_AttachFile(e, attached.c_str(), 0), 0);
  EHMGR_ReportAndFree(manager_, e);

  auto stored = links();
  ASSERT_EQ(stored.size(), 1u);
  const char* dump = reinterpret_cast<const char*>(stored[0].data() + st::kDump);
  const char* stack = reinterpret_cast<const char*>(stored[0].data() + st::kStack);
  const char* att = reinterpret_cast<const char*>(stored[0].data() + st::kAttached);
  // The three files share the stem 23456700, six digits of the operation number and the counter
  // 00, and differ only in extension.
  EXPECT_STREQ(dump, "23456700.DMP");
  EXPECT_STREQ(stack, "23456700.STK");
  EXPECT_STREQ(att, "23456700.ATT");
  std::string attach_dir = dir_ + "/ATTACH/";
  for (const char* name : {dump, stack, att}) {
    EXPECT_TRUE(std::filesystem::exists(attach_dir + name)) << name;
  }

  ASSERT_EQ(EH_Consume(db()->OpenTables()), 0u);
  DBSTATUS* r = DBSTATUS_New(db(), STATUSDB_KEY_LINK);
  ASSERT_EQ(EH_Consume(DBREC_Search(r, DBKEY_First, nullptr)), 0u);
  ERRREC* back = nullptr;
  EXPECT_EQ(EH_Consume(STATUSDB_ReadRecord(db(), r, &back)), 0u);
  ASSERT_NE(back->extraData, nullptr);
  EXPECT_EQ(back->extraData->length, 3);
  EXPECT_EQ(back->extraData->dumpKind, EH_DUMP_HEX);
  EXPECT_EQ(std::memcmp(back->extraData->data, "\x01\x02\x03", 3), 0);
  ASSERT_NE(back->debugFile, nullptr);
  ASSERT_NE(back->attachment, nullptr);
  EH_Delete(back);
  DBREC_Free(r);
  EXPECT_EQ(EH_Consume(db()->Close()), 0u);
  // The dump came back as bytes in memory, but the stack file and the attachment came back as
  // paths. Deleting the chain that names them must leave the stored files for the next reader.
  for (const char* name : {stack, att}) {
    EXPECT_TRUE(std::filesystem::exists(attach_dir + name)) << "still there: " << name;
  }
}

TEST_F(StatusDatabaseTest, AttachmentNamesFollowTheirExtensionRules) {
  DBSTATUS* r = DBSTATUS_New(db(), STATUSDB_KEY_LINK);
  // The number is put straight into the record buffer; the names are worked out from it, and this
  // record is never written.
  qv::put_le32(r->current->data + st::kOperation, 1234567);
  EXPECT_EQ(STATUSDB_AttachName(r, "ATTACH"), "23456700.ATT");
  // A leading dot is dropped and the extension is cut to three characters; an empty extension,
  // below, leaves out the dot as well.
  EXPECT_EQ(STATUSDB_AttachName(r, ".ABCDE"), "23456700.ABC");
  EXPECT_EQ(STATUSDB_AttachName(r, ""), "23456700");
  std::filesystem::create_directories(dir_ + "/ATTACH");
  // Takes every value the two-digit counter can have, 00 to 99, for one extension. No name is left
  // then, and the answer is an empty string.
  for (int i = 0; i < 100; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/ATTACH/234567%02d.DMP", i);
    std::ofstream(dir_ + name) << "";
  }
  EXPECT_EQ(STATUSDB_AttachName(r, "DMP"), "") << "all 100 taken";
  DBREC_Free(r);
}

// Packing stops at the first argument that does not fit, and the "%d" after it is left out too,
// though it is small: the packed arguments are then always the leading ones of the format.
TEST_F(StatusDatabaseTest, AnArgumentBeyondTheLimitEndsThePacking) {
  std::string big(1020, 'b');
  ERRREC* e = EH_New(0x170001, nullptr, "%d%s%d", 1, big.c_str(), 2);
  DBSTATUS* r = DBSTATUS_New(db(), STATUSDB_KEY_LINK);
  EXPECT_EQ(DBSTATUS_SetMessage(r, e), 1);
  EXPECT_EQ(qv::get_le16(r->current->data + st::kArgLength), 2) << "only the first %d";
  ERRREC* plain = EH_New(0x170001, nullptr, "no arguments");
  // The same record is filled a second time, so this also shows that the earlier format and
  // arguments no longer count. A format without arguments is not stored: its length is 0 and the
  // record is the bare 96 bytes.
  EXPECT_EQ(DBSTATUS_SetMessage(r, plain), 0);
  EXPECT_EQ(r->current->length, 96);
  EXPECT_EQ(r->current->data[st::kFormatLength], 0);
  DBREC_Free(r);
  EH_Delete(e);
  EH_Delete(plain);
}

TEST_F(StatusDatabaseTest, ADamagedDatabaseIsKeptAsideAndANewOneBegins) {
  report({0x170001});
  EHMGR_CloseStatusDatabase(manager_);
  // The second round finds the .BAD files of the first already there, so setting the damaged files
  // aside must also work when those names are taken.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Garbage over the index header.
    std::ofstream(dir_ + "/STNX.KVB", std::ios::binary | std::ios::trunc)
        << std::string(600, '\x5A');
    open();
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/STNX.BAD"));
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/STDT.BAD"));
    auto stored = links();
    ASSERT_EQ(stored.size(), 1u);
    // The new database is not empty: its one record reports the renaming, and the chain stored
    // before the damage is no longer in it.
    EXPECT_EQ(qv::get_le32(stored[0].data() + st::kCode), EHMGR_ERR_STATUS_RENAMED);
    EHMGR_CloseStatusDatabase(manager_);
  }
  open();
}

TEST_F(StatusDatabaseTest, ADatabaseAnotherProcessHoldsLockedIsNeverReplaced) {
  report({0x170001});
  // Two pipes order the processes: "ready" tells the parent whether the child has the lock, and
  // "go" keeps the child holding it until the parent has finished its checks.
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  pid_t child = ::fork();
  // The child leaves through _exit, so no destructor or exit handler of the copied test process
  // runs, and the test directory is not removed under the parent.
  if (child == 0) {
    STATUSDB* other = STATUSDB_New(qv::testing::dir_path(dir_), "4.0a", -1, ".KVB");
    ERRREC* err = DB_Lock(other);
    char c = err ? 'n' : 'y';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(go[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  // The next open and the next report meet the lock: nothing is renamed.
  EHMGR_CloseStatusDatabase(manager_);
  // Replaces the real sleeping between attempts at a lock, so the test does not sit through the
  // waits.
  qv::set_sleep_hook([](unsigned) {});
  PATH* path = qv::testing::dir_path(dir_);
  ERRREC* err = EHMGR_OpenStatusDatabase(manager_, path);
  PATH_Delete(path);
  // Whether the open returns an error is not judged here; what counts is that a locked database is
  // not taken for a damaged one.
  EH_Delete(err);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/STNX.BAD"));
  (void)!::write(go[1], "x", 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  qv::set_sleep_hook(nullptr);
  // The child has been waited for by now, so its lock is gone and the database can be opened
  // normally.
  EHMGR_CloseStatusDatabase(manager_);
  open();
  EXPECT_EQ(links().size(), 1u) << "the stored message is still there";
}

TEST_F(StatusDatabaseTest, ARecordWhoseLengthsDoNotFitItsBytesIsReportedNotRead) {
  DBSTATUS* r = DBSTATUS_New(db(), STATUSDB_KEY_LINK);
  std::uint8_t* d = r->current->data;
  qv::put_le32(d + st::kCode, 0x170001);
  d[st::kFormatLength] = 200;
  // The two lengths claim 200 + 900 bytes in a record of 96. The reader must report the damage and
  // still return a link with its code, but without a format.
  qv::put_le16(d + st::kArgLength, 900);
  r->current->length = 96;
  ERRREC* back = nullptr;
  ERRREC* problem = STATUSDB_ReadRecord(db(), r, &back);
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ(problem->code, STATUSDB_ERR_DAMAGED);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->code, 0x170001u);
  EXPECT_EQ(back->format, nullptr);
  EH_Delete(problem);
  EH_Delete(back);
  DBREC_Free(r);
}

}  // namespace

namespace {

// A record shorter than the fixed part, read into a buffer that held a full
// record with a dump, a stack file and an attachment: the fields it does not
// hold come back absent, never the earlier record's; a name cut by the end
// of the record names no file.
TEST_F(StatusDatabaseTest, AShortRecordGivesItsMissingFieldsAsAbsent) {
  std::string debug = home_.sub("debug.txt");
  std::string attached = home_.sub("report.txt");
  std::ofstream(debug) << "stack";
  std::ofstream(attached) << "report";
  ERRREC* e = EH_New(0x170001, EH_NewExtraData("\x01\x02\x03", 3), nullptr);
  e->debugFile = qv::testing::dir_path(debug);
  e->keepDebugFile = 1;
  ASSERT_EQ(EH_AttachFile(e, attached.c_str(), 0), 0);
  EHMGR_ReportAndFree(manager_, e);

  // The format text begins at byte 93, so each of these lengths, from an empty record up to 92,
  // ends inside the fixed part.
  for (std::uint16_t length : {0, 6, 23, 36, 53, 60, 65, 66, 72, 78, 79, 91, 92}) {
    SCOPED_TRACE(length);
    ASSERT_EQ(EH_Consume(db()->OpenTables()), 0u);
    DBSTATUS* r = DBSTATUS_New(db(), STATUSDB_KEY_LINK);
    ASSERT_EQ(EH_Consume(DBREC_Search(r, DBKEY_First, nullptr)), 0u);
    // Only the length is reduced. The bytes beyond it still hold the full record, so a reader that
    // ignored the length would find the old names and fail the checks below.
    r->current->length = length;
    ERRREC* back = nullptr;
    ERRREC* problem = STATUSDB_ReadRecord(db(), r, &back);
    ASSERT_NE(problem, nullptr);
    EXPECT_EQ(problem->code, STATUSDB_ERR_DAMAGED);
    ASSERT_NE(back, nullptr);
    // The code counts only when all four of its bytes lie within the record; otherwise it reads as
    // 0.
    EXPECT_EQ(back->code, length >= st::kCode + 4 ? 0x170001u : 0u);
    // Each name is whole in the record or not there at all.
    EXPECT_EQ(back->appName != nullptr, length > st::kApplication);
    // A stored name such as "23456700.DMP" takes 8 + 1 + 3 = 12 characters, and all of them must
    // lie within the record for the file to be named.
    const auto holds = [&](std::size_t field) { return length >= field + 12; };  // 8.3 name
    EXPECT_EQ(back->extraData != nullptr, holds(st::kDump));
    EXPECT_EQ(back->debugFile != nullptr, holds(st::kStack));
    EXPECT_EQ(back->attachment != nullptr, holds(st::kAttached));
    EH_Delete(problem);
    EH_Delete(back);
    DBREC_Free(r);
    EXPECT_EQ(EH_Consume(db()->Close()), 0u);
  }
}

}  // namespace
