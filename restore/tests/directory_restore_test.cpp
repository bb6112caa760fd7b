// The restores that take one data set from the end of a medium: the
// directory restore brings back only the directories of the volume's last
// backup data set; the history restore only the history database files of
// the newest history data set, flat into the location the volume's record
// names.
#include "restore/directory_restore.h"

#include <cstring>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "consoledata/console_records.h"
#include "consoledata/data_set.h"
#include "database/db_buffer.h"
#include "database/db_key.h"
#include "database/device_records.h"
#include "database/file_history.h"
#include "database/path_table.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "database/testing/db_testing.h"
#include "foundation/tests/scoped_tz.h"
#include "jobnet/testing/make_installation.h"
#include "restore/restore_codes.h"
#include "restore/restore_history.h"
#include "restore/restore_pass.h"
#include "restore/testing/catalog_records.h"
#include "restore/testing/protected_resource.h"
#include "restore/tests/one_pass_fixture.h"
#include "restore/tests/restore_test_support.h"
#include "restore/volume_recovery.h"

namespace {

using namespace qv::restore_testing;

// Shared base of the tests below. A test first lays its data sets on the medium, from the oldest
// to the newest, and then runs one operation, since the restores under test search from the
// medium's end.
class OneDataSet : public OnePass {
 protected:
  // Each call puts its data set behind those added before, so the order of the calls is the order
  // on the medium. The test keeps the returned object to read its restoredMarks after the run.
  std::shared_ptr<MemoryDataSet> data_set(
      const char* text, const char* resource,
      const std::vector<std::pair<std::string, std::string>>& items) {
    return add_data_set(&media_.medium, text, resource, items);
  }

  template <class Op>
  std::unique_ptr<Op> operation(std::uint16_t code, std::int32_t mode) {
    auto op = std::make_unique<Op>();
    // With the flag at 0 the data sets are chosen from the medium alone; VolumeSessions sets it to
    // 1 to bring in the installation's session records.
    op->useHistory = 0;
    set_home_source(op.get(), code, mode);
    return op;
  }
};

// Seen from the end of the medium, DH4 is a history data set and SV3 names another resource, so
// SV2 is the first that fits and the search ends there. SV1 would fit too, which is why its
// directory old must be absent.
TEST_F(OneDataSet, DirectoriesOnlyFromTheVolumesLastBackup) {
  auto first = data_set("SV1", "TESTHOST/HOME:", {{"old/", ""}, {"old/a.txt", "a"}});
  auto last = data_set("SV2", "TESTHOST/HOME:",
                       {{"docs/", ""}, {"docs/b.txt", "b"}, {"docs/sub/", ""}, {"top.txt", "t"}});
  auto other = data_set("SV3", "TESTHOST/OTHER:", {{"elsewhere/", ""}});
  auto history = data_set("DH4", "TESTHOST/HOME:", {{"KH01.KVB", "h"}});
  auto op = operation<DirectoryRestore>(RESTORE_OP_RD, RESTORE_OVERWRITE_NEVER);
  ASSERT_EQ(run(op.get()), nullptr);
  const std::string& r = target_.root();
  EXPECT_TRUE(std::filesystem::is_directory(r + "/docs"));
  EXPECT_TRUE(std::filesystem::is_directory(r + "/docs/sub"));
  EXPECT_FALSE(exists(r + "/docs/b.txt")) << "no file is restored";
  EXPECT_FALSE(exists(r + "/top.txt"));
  EXPECT_FALSE(exists(r + "/old")) << "only the last data set";
  EXPECT_FALSE(exists(r + "/elsewhere")) << "another volume's data set";
  EXPECT_EQ(run_.totals.dataSets, 1u);
  EXPECT_EQ(last->restoredMarks, 1);
  EXPECT_EQ(first->restoredMarks + other->restoredMarks + history->restoredMarks, 0);
}

TEST_F(OneDataSet, DirectoryRestoreRefusesPromptAndOlder) {
  struct Case {
    std::int32_t mode;
    std::uint32_t error;
    int noParentNames;
  } cases[] = {{RESTORE_OVERWRITE_OLDER, VQRS_ERR_MODE_REFUSED, 0},
               {RESTORE_OVERWRITE_PROMPT, VQRS_ERR_MODE_REFUSED, 0},
               {RESTORE_OVERWRITE_ALWAYS, 0, 1},
               {RESTORE_OVERWRITE_NEVER, 0, 0}};
  for (const Case& c : cases) {
    auto op = operation<DirectoryRestore>(RESTORE_OP_RD, c.mode);
    // A path other than the root goes in first, so that the root found after Prepare must have
    // been set by it.
    op->restorePath = PATH_New(PATH_DEFAULT_CAPACITY);
    PATH_SetPath(op->restorePath, "/somewhere");
    ERRREC* e = op->Prepare();
    EXPECT_EQ(e ? e->code : 0u, c.error) << c.mode;
    EH_Delete(e);
    if (c.error) continue;
    EXPECT_EQ(op->noParentNames, c.noParentNames) << c.mode;
    EXPECT_TRUE(PATH_IsRoot(op->restorePath)) << "directories go to the resource's root";
  }
}

TEST_F(OneDataSet, TheBackwardWalkCountsAMediumThatDoesNotKnowItsDataSets) {
  data_set("SV1", "", {});
  data_set("SV2", "", {});
  data_set("SV3", "", {});
  DirectoryRestore op;
  op.medium = &media_.medium;
  // A count of -1 stands for not known. It is checked first, so that the position below must come
  // from counting and not from a stored number.
  ASSERT_EQ(media_.medium.dataSetCount, -1);
  ASSERT_EQ(op.StartOfMedium(), nullptr);
  EXPECT_EQ(op.direction, 0);
  // One past the last data set: the indexes are 0 to 2, so a walk that steps back before it reads
  // visits 2 first.
  EXPECT_EQ(op.position, 3);
  std::vector<std::string> visited;
  std::unique_ptr<RestoreDataSet> ds;
  int found = 0;
  op.moreDataSets = 1;
  // Accept nothing: the walk visits 2, 1, 0 and ends.
  struct Refuse : DirectoryRestore {
    std::vector<std::string>* seen;
    ERRREC* AcceptDataSet(int* accepted, RestoreDataSet* d) override {
      seen->push_back(d->text);
      *accepted = 0;
      return nullptr;
    }
  } refuse;
  refuse.seen = &visited;
  refuse.medium = &media_.medium;
  ASSERT_EQ(refuse.StartOfMedium(), nullptr);
  refuse.moreDataSets = 1;
  // One call passes over all three refused data sets and comes back without an error. That the
  // walk has run out is told by found being 0, not by an error record.
  ASSERT_EQ(RestoreJob_NextDataSet(&refuse, &media_.medium, &ds, &found), nullptr);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(visited, (std::vector<std::string>{"SV3", "SV2", "SV1"}));
}

// The history restore reads the database location from the volume record
// of the installation's System Control Database.
class HistoryRestoreTest : public OneDataSet {
 protected:
  void SetUp() override {
    OneDataSet::SetUp();
    inst_ = target_.home().sub("inst");
    ASSERT_EQ(qv::testing::make_installation(inst_, false), 0u);
  }
  // Writes the resource's record with the given location before it opens the installation's
  // database and makes it the current one. The database that was current until then is kept for
  // TearDown.
  void Open(const char* location) {
    ASSERT_EQ(
        add_protected_resource(inst_, "TESTHOST.QVTSA", "TESTHOST", "HOME", "u", "p", location),
        0u);
    db_ = CDB_New(qv::testing::dir_path(inst_), "4.0a", -1, ".KVB");
    ASSERT_NE(db_, nullptr);
    ASSERT_EQ(db_->Verify(), nullptr);
    ASSERT_EQ(db_->OpenTables(), nullptr);
    old_ = CDB_GetCurrent();
    CDB_SetCurrent(db_);
  }
  // Does nothing when db_ is null, so a test may call it by hand and then clear the pointer. The
  // former current database is put back before the close, so that the current pointer is not left
  // on freed memory.
  void TearDown() override {
    if (db_) {
      CDB_SetCurrent(old_);
      EH_Delete(db_->Close());
      DB_Free(db_);
    }
  }
  std::string inst_;
  CDB* db_ = nullptr;
  CDB* old_ = nullptr;
};

// The search from the end passes SV3, a backup, and takes DH2. DH1 holds a file of the same name
// with the content old, so reading one proves the choice.
TEST_F(HistoryRestoreTest, TheNewestHistoryDataSetsFilesGoFlatIntoTheDatabaseLocation) {
  Open("[TESTHOST.QVTSA]TESTHOST/HOME:hdb");
  auto older = data_set("DH1", "TESTHOST/HOME:", {{"KH01.KVB", "old"}});
  // The names carry the filter: KH01.KVB and kh02.kvb are taken whatever their case, while
  // KH1.KVB, with a single digit, and notes.txt are not. All four lie under sys, so that dropping
  // the directory part can be seen.
  auto newest = data_set("DH2", "TESTHOST/HOME:",
                         {{"sys/", ""},
                          {"sys/KH01.KVB", "one"},
                          {"sys/kh02.kvb", "two"},
                          {"sys/KH1.KVB", "no"},
                          {"sys/notes.txt", "no"}});
  auto backup = data_set("SV3", "TESTHOST/HOME:", {{"f.txt", "f"}});
  auto op = operation<HistoryRestore>(RESTORE_OP_RH, RESTORE_OVERWRITE_NEVER);
  ASSERT_EQ(run(op.get()), nullptr);
  const std::string dir = target_.root() + "/hdb";
  EXPECT_EQ(read_file(dir + "/KH01.KVB"), "one");
  EXPECT_EQ(read_file(dir + "/kh02.kvb"), "two");
  EXPECT_FALSE(exists(dir + "/KH1.KVB"));
  EXPECT_FALSE(exists(dir + "/notes.txt"));
  EXPECT_FALSE(exists(dir + "/sys")) << "flat";
  EXPECT_FALSE(exists(target_.root() + "/f.txt"));
  EXPECT_EQ(newest->restoredMarks, 1);
  EXPECT_EQ(older->restoredMarks + backup->restoredMarks, 0);
  EXPECT_EQ(run_.totals.items.restoredCount, 2);
}

// After the history restore, the later data sets of the volume on the medium
// are recorded in the restored history: their sessions in the installation
// and their files' versions in the file history database.
std::string g_history_directory;
// Answers the question where a resource's history lies. It ignores its first argument and gives
// the same directory and volume 1 each time; the callback has no context argument, so the
// directory reaches it through the global above.
ERRREC* history_here(const char*, std::string* location, std::uint16_t* volume_id, bool* found) {
  *location = g_history_directory;
  *volume_id = 1;
  *found = true;
  return nullptr;
}

// DH2 carries a real, empty history database. After its files are restored, SV3 and SV6 must be
// entered there. SV1 lies before DH2, SV4 names another resource and DC5 is a catalog data set, so
// none of the three may leave a name.
TEST_F(HistoryRestoreTest, TheLaterDataSetsOfTheVolumeAreRecordedInTheRestoredHistory) {
  Open("[TESTHOST.QVTSA]TESTHOST/HOME:hdb");
  ASSERT_EQ(DB_Lock(db_), nullptr);
  {
    qv::RecordPtr<DBMEDIA> medium(DBMEDIA_New(db_, CDB_KEY_MEDIA_LABEL));
    std::memset(medium->current->data, 0, dbmedia::kSize);
    qv::put_le16(medium->current->data + dbmedia::kId, 5);
    std::strcpy(reinterpret_cast<char*>(medium->current->data + dbmedia::kLabel), "TAPE-1");
    ASSERT_EQ(DBREC_Write(medium.get()), nullptr);
  }
  ASSERT_EQ(DB_Unlock(db_), nullptr);
  auto op = operation<HistoryRestore>(RESTORE_OP_RH, RESTORE_OVERWRITE_NEVER);
  const std::string resource(op->sourceResource->text);
  // The history as the medium holds it: an empty database of the resource.
  const std::string made = target_.home().sub("made");
  {
    HDB* hdb = HDB_New(qv::testing::dir_path(made), resource.c_str(), "4.0a", -1, ".KVB");
    ASSERT_EQ(DB_Create(hdb), nullptr);
    EH_Delete(DB_Close(hdb));
    DB_Free(hdb);
  }
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : std::filesystem::directory_iterator(made))
    files.emplace_back(entry.path().filename().string(), read_file(entry.path().string()));
  ASSERT_FALSE(files.empty());
  data_set("SV1", "TESTHOST/HOME:", {{"old.txt", "o"}});
  data_set("DH2", "TESTHOST/HOME:", files);
  data_set("SV3", "TESTHOST/HOME:", {{"dir/", ""}, {"dir/a.txt", "aaa"}});
  data_set("SV4", "TESTHOST/OTHER:", {{"x.txt", "x"}});
  data_set("DC5", "TESTHOST/HOME:", {{"c.txt", "c"}});
  data_set("SV6", "TESTHOST/HOME:", {{"dir/a.txt", "bbbb"}});
  g_history_directory = target_.root() + "/hdb";
  // The former lookup is kept and put back near the end; the setting is global and would otherwise
  // reach into later tests.
  HDBLIST_VOLUME_LOOKUP old = HDBLIST_SetVolumeLookup(history_here);
  ASSERT_EQ(run(op.get()), nullptr);

  HDB* hdb =
      HDB_New(qv::testing::dir_path(g_history_directory), resource.c_str(), "4.0a", -1, ".KVB");
  ASSERT_EQ(HDBLIST_VerifyAndOpen(hdb), nullptr);
  // Looks a file up the way the history stores it: by the directory's index in the path table plus
  // the name. DBPATH_FindOrAdd enters a missing directory, so null is the answer only when the
  // name lookup itself gives an error code.
  auto name_record = [&](const char* directory,
                         const char* name) -> std::unique_ptr<DBDATA_SET, qv::DbRecDeleter> {
    std::unique_ptr<DBPATH, qv::DbRecDeleter> dir(DBPATH_New(hdb, HDB_KEY_PATH));
    qv::PathPtr p(PATH_New(1024));
    PATH_SetPath(p.get(), directory);
    EXPECT_EQ(DBPATH_FindOrAdd(dir.get(), p.get()), nullptr);
    std::unique_ptr<DBDATA_SET, qv::DbRecDeleter> rec(DBDATA_SET_New(hdb, HDB_KEY_DATA_SET));
    rec->SetPathIndex(dir->GetIndex());
    rec->SetName(name);
    if (EH_Consume(DBREC_HashLocate(rec.get(), false)) != 0) return nullptr;
    return rec;
  };
  auto a = name_record("\\dir", "a.txt");
  ASSERT_TRUE(a);
  std::vector<std::pair<int, std::uint32_t>> saves;  // session, size
  DBBUF* b = DBBUF_New(hdb, 0, HDB_HISTORY_FILE, dbhistory::kSize);
  // Follows the chain from the head in the name record through kNext until position 0. The limit
  // of five ends the loop even if the links form a circle.
  for (std::uint32_t at = qv::get_le32(a->current->data + dbdata_set::kFirstSave);
       at != 0 && saves.size() < 5; at = qv::get_le32(b->data + dbhistory::kNext)) {
    ASSERT_EQ(DBBUF_Read(b, at), nullptr);
    EXPECT_EQ(qv::get_le16(b->data + dbhistory::kMediaId), 5);
    saves.emplace_back(qv::get_le16(b->data + dbhistory::kSession),
                       qv::get_le32(b->data + dbhistory::kValue));
  }
  DBBUF_Free(b);
  // Newest first: session 6 with the four bytes of bbbb, then session 3 with the three bytes of
  // aaa.
  EXPECT_EQ(saves, (std::vector<std::pair<int, std::uint32_t>>{{6, 4}, {3, 3}}));
  EXPECT_FALSE(name_record("\\", "old.txt")) << "before the history data set";
  EXPECT_FALSE(name_record("\\", "x.txt")) << "another volume";
  EXPECT_FALSE(name_record("\\", "c.txt")) << "a catalog data set";
  a.reset();
  EH_Delete(DB_Close(hdb));
  DB_Free(hdb);
  HDBLIST_SetVolumeLookup(old);
  for (std::uint16_t session : {3, 6}) {
    qv::RecordPtr<DBSESSION> s(DBSESSION_New(db_, CDB_KEY_SESSION));
    std::memset(s->current->data, 0, dbsession::kSize);
    qv::put_le16(s->current->data + dbsession::kId, session);
    qv::put_le16(s->current->data + dbsession::kMediaId, 5);
    EXPECT_EQ(DBREC_Search(s.get(), DBKEY_Find, qv::cdb_no_next), nullptr) << session;
  }
  EXPECT_TRUE(progress_.reported.empty());
}

// A location needs both a resource and a path: hdb has no resource, TESTHOST/HOME: has no path,
// and :hdb has nothing before its colon. The last case has both and shows that the bracketed
// prefix may be missing and that backslashes are taken.
TEST_F(HistoryRestoreTest, TheDatabaseLocationMustNameAResourceAndAPath) {
  struct Case {
    const char* location;
    std::uint32_t error;
  } cases[] = {{"", VQRS_ERR_LOCATION_INCOMPLETE},
               {"hdb", VQRS_ERR_LOCATION_INCOMPLETE},
               {"TESTHOST/HOME:", VQRS_ERR_LOCATION_INCOMPLETE},
               {":hdb", VQRS_ERR_LOCATION_INCOMPLETE},
               {"TESTHOST/HOME:\\hdb\\sub", 0}};
  for (const Case& c : cases) {
    Open(c.location);
    auto op = operation<HistoryRestore>(RESTORE_OP_RH, RESTORE_OVERWRITE_NEVER);
    ERRREC* e = op->Prepare();
    EXPECT_EQ(e ? e->code : 0u, c.error) << c.location;
    EH_Delete(e);
    // Each case needs an installation with no record but its own, so the database is closed and
    // the directory removed and made anew. TearDown leaves db_ as it was, so it is set to null to
    // keep a second TearDown from closing a freed database.
    TearDown();
    db_ = nullptr;
    std::filesystem::remove_all(inst_);
    ASSERT_EQ(qv::testing::make_installation(inst_, false), 0u);
  }
  // No record for the resource at all.
  Open("TESTHOST/HOME:/hdb");
  auto op = operation<HistoryRestore>(RESTORE_OP_RH, RESTORE_OVERWRITE_NEVER);
  RESNAME_Parse(op->sourceResource, "[TESTHOST.QVTSA]TESTHOST/ELSE");
  ERRREC* e = op->Prepare();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(EH_Contains(e, VQRS_ERR_NO_LOCATION_VOLUME));
  EH_Delete(e);
}

// With the use-history flag RD and RH ask for the medium the volume's
// record names and take only the volume's sessions on it.
class VolumeSessions : public HistoryRestoreTest {
 protected:
  // Prepares records and data sets that disagree on purpose. All five data sets name the same
  // resource, so the text on the medium cannot tell them apart and only the session records can: 1
  // and 2 belong to volume 1, 5 to volume 2, and 4 and 6 have none.
  void SetUp() override {
    HistoryRestoreTest::SetUp();
    Open("[TESTHOST.QVTSA]TESTHOST/HOME:hdb");
    ASSERT_EQ(DB_Lock(db_), nullptr);
    ASSERT_EQ(write_medium_record(db_, 7, "{SIDNA}", "TAPE-1", 1, 2), 0u);
    ASSERT_EQ(write_volume_media(db_, 1, 7, 7), 0u);
    // SV1 and DH2 are the volume's; SV5 another volume's; SV4 and DH6 are
    // not in the installation.
    ASSERT_EQ(write_session_record(db_, 1, 7, 1, "SV1"), 0u);
    ASSERT_EQ(write_session_record(db_, 2, 7, 1, "DH2"), 0u);
    ASSERT_EQ(write_session_record(db_, 5, 7, 2, "SV5"), 0u);
    ASSERT_EQ(DB_Unlock(db_), nullptr);
    data_set("SV1", "TESTHOST/HOME:", {{"one/", ""}, {"one/a.txt", "a"}});
    data_set("DH2", "TESTHOST/HOME:", {{"KH01.KVB", "two"}});
    data_set("SV4", "TESTHOST/HOME:", {{"four/", ""}});
    data_set("SV5", "TESTHOST/HOME:", {{"five/", ""}});
    data_set("DH6", "TESTHOST/HOME:", {{"KH01.KVB", "six"}});
  }
  template <class Op>
  std::unique_ptr<Op> with_history(std::uint16_t code) {
    auto op = operation<Op>(code, RESTORE_OVERWRITE_NEVER);
    op->useHistory = 1;
    return op;
  }
  const std::vector<RESTORE_MOUNT_REQUEST>& asked() {
    return static_cast<RestoreMedia&>(media_).wanted;
  }
};

TEST_F(VolumeSessions, TheDirectoryRestoreTakesTheVolumesLastSessionOnItsMedium) {
  auto op = with_history<DirectoryRestore>(RESTORE_OP_RD);
  ASSERT_EQ(run(op.get()), nullptr);
  const std::string& r = target_.root();
  EXPECT_TRUE(std::filesystem::is_directory(r + "/one"));
  EXPECT_FALSE(exists(r + "/four")) << "not a session of the installation";
  EXPECT_FALSE(exists(r + "/five")) << "another volume's session";
  EXPECT_FALSE(exists(r + "/one/a.txt"));
  ASSERT_EQ(asked().size(), 1u);
  EXPECT_EQ(asked()[0].labelClass, "{SIDNA}");
  EXPECT_EQ(asked()[0].labelName, "TAPE-1");
  EXPECT_EQ(asked()[0].mediumId, 7);
}

// DH6 is newer but has no session record, so the file must come from DH2 with the content two.
TEST_F(VolumeSessions, TheHistoryRestoreTakesTheVolumesNewestHistorySession) {
  auto op = with_history<HistoryRestore>(RESTORE_OP_RH);
  ASSERT_EQ(run(op.get()), nullptr);
  EXPECT_EQ(read_file(target_.root() + "/hdb/KH01.KVB"), "two");
  ASSERT_EQ(asked().size(), 1u);
  EXPECT_EQ(asked()[0].mediumId, 7);
}

// With 0 for both media the volume's record names none, and the run must stop before it mounts
// anything, although media_ holds data sets that would fit.
TEST_F(VolumeSessions, AVolumeRecordWithoutTheMediumAsksForNone) {
  ASSERT_EQ(DB_Lock(db_), nullptr);
  ASSERT_EQ(write_volume_media(db_, 1, 0, 0), 0u);
  ASSERT_EQ(DB_Unlock(db_), nullptr);
  struct Case {
    std::uint16_t code;
    std::uint32_t none, failed;
  } cases[] = {{RESTORE_OP_RD, VQRS_ERR_NO_LAST_MEDIUM, VQRS_ERR_RD_MEDIA_LIST},
               {RESTORE_OP_RH, VQRS_ERR_NO_HISTORY_MEDIUM, VQRS_ERR_RH_MEDIA_LIST}};
  for (const Case& c : cases) {
    std::unique_ptr<RestoreOperation> op;
    if (c.code == RESTORE_OP_RD)
      op = with_history<DirectoryRestore>(c.code);
    else
      op = with_history<HistoryRestore>(c.code);
    ERRREC* e = run(op.get());
    EXPECT_TRUE(EH_Contains(e, c.none)) << std::hex << c.code;
    EXPECT_TRUE(EH_Contains(e, c.failed)) << std::hex << c.code;
    EH_Delete(e);
    EXPECT_EQ(media_.mounts, 0) << "no medium asked for";
  }
}

}  // namespace
