// The System Control Database: layouts, creation, the version record,
// Verify with its media library and error log, older versions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "database/db_buffer.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "database/tests/cdb_support.h"
#include "foundation/files.h"
#include "platform/byte_codec.h"

namespace {

using qv::testing::consume;
using qv::testing::ControlDatabase;
using qv::testing::dir_path;

// Checks the control database from its static layout tables up to files on disk. The first tests
// compare what CDB_LayoutOf returns, row by row, with tables written out here. The fixture tests
// work on a created 4.0a database, and the CdbVerify ones close it and reopen it through CDB_Open
// with the log and installation hooks replaced. The last tests build databases of older versions
// and check how far CDB goes with them. Error chains pass through consume, where 0 means success,
// or are inspected first and then released with EH_Consume.
struct Row {
  int file;
  const char* stem;
  std::uint32_t kind;
  int length;
  int mode;
  int members;
};

TEST(CdbLayout, CurrentVersionRowsAndKeyMap) {
  const Row expected[] = {
      {5, "KWNX", DBFILE_KIND_INDEX, 2, 0x13, 13}, {1, "KWDB", DBFILE_KIND_DATA, 2, 0x17, 0},
      {2, "KWMD", DBFILE_KIND_DATA, 248, 0x13, 0}, {3, "KWMS", DBFILE_KIND_DATA, 192, 0x13, 0},
      {19, "KWJN", DBFILE_KIND_INDEX, 4, 0x13, 0}, {4, "KWJB", DBFILE_KIND_DATA, 84, 0x17, 0},
  };
  const DBFILEDEF* layout = CDB_LayoutOf("4.0a");
  ASSERT_NE(layout, nullptr);
  std::size_t n = 0;
  for (; layout[n].stem; ++n) {
    // Stops the test before expected[n] is read past its end, should the layout have more rows
    // than the table.
    ASSERT_LT(n, std::size(expected));
    EXPECT_EQ(layout[n].relativeNumber, expected[n].file);
    EXPECT_STREQ(layout[n].stem, expected[n].stem);
    EXPECT_EQ(layout[n].kind, expected[n].kind);
    EXPECT_EQ(layout[n].length, expected[n].length);
    EXPECT_EQ(layout[n].mode, expected[n].mode);
    EXPECT_EQ(layout[n].memberCount, expected[n].members);
    EXPECT_EQ(layout[n].extensionSize, 1048);
  }
  // Catches the opposite case: a layout that ends early leaves the loop with a smaller n and no
  // failed row.
  EXPECT_EQ(n, std::size(expected));
  // Keys 6 to 18 as members 1 to 13: (key, length in the index, duplicates).
  const int members[][3] = {{6, 2, 0},   {7, 2, 0},   {8, 2, 0},  {9, 2, 0},   {10, 4, 0},
                            {11, 36, 0}, {12, 37, 1}, {13, 2, 0}, {14, 32, 0}, {15, 4, 0},
                            {16, 20, 0}, {17, 2, 0},  {18, 2, 0}};
  const DBMEMBERDEF* m = layout[0].members;
  for (const auto& row : members) {
    // Ends the test at the terminating entry, so that a list that is too short is not read beyond
    // its end.
    ASSERT_NE(m->member, 0);
    // A key's number is the host's file number 5 plus the member number: member 1 is key 6 and
    // member 13 is key 18.
    EXPECT_EQ(5 + m->member, row[0]);
    EXPECT_EQ(m->keyLength, row[1]) << row[0];
    EXPECT_EQ(m->duplicates, row[2]) << row[0];
    EXPECT_EQ(m->keyType, 0) << row[0];
    ++m;
  }
  // After the last expected row the pointer must stand on the terminator; an extra member would
  // show up here.
  EXPECT_EQ(m->member, 0);
}

struct OldCase {
  const char* version;
  std::vector<std::vector<int>> members;  // key, length, type, duplicates
};

// Both versions differ from 4.0a in key 9, which has type 1, and in key 10, which has 6 bytes and
// not 4. Between themselves they differ in key 15, which 3.0a lacks.
const OldCase kOld[] = {
    {"3.0s",
     {{6, 2, 0, 0},
      {7, 2, 0, 0},
      {8, 2, 0, 0},
      {9, 2, 1, 0},
      {10, 6, 0, 0},
      {11, 36, 0, 0},
      {12, 37, 0, 1},
      {13, 2, 0, 0},
      {14, 32, 0, 0},
      {15, 4, 0, 0}}},
    {"3.0a",
     {{6, 2, 0, 0},
      {7, 2, 0, 0},
      {8, 2, 0, 0},
      {9, 2, 1, 0},
      {10, 6, 0, 0},
      {11, 36, 0, 0},
      {12, 37, 0, 1},
      {13, 2, 0, 0},
      {14, 32, 0, 0}}},
};
// These versions share one expected member list, without keys 12, 14 and 15, so OlderVersions
// writes it once inside its loop.
const char* const kOldest[] = {"2.0d", "2.0c", "2.0b", "2.0a", "1.8a", "0.0c", "0.0b", "0.0a"};

// A failed ASSERT here leaves this helper but not the calling loop, so the remaining versions are
// still checked. That is why the messages carry the version.
void expect_old_layout(const char* version, const std::vector<std::vector<int>>& members) {
  const DBFILEDEF* layout = CDB_LayoutOf(version);
  ASSERT_NE(layout, nullptr) << version;
  ASSERT_STREQ(layout[0].stem, "KWNX");
  // The host declares ten members even where fewer are listed: 3.0a lists nine, and the oldest
  // versions list seven.
  EXPECT_EQ(layout[0].memberCount, 10);
  ASSERT_STREQ(layout[1].stem, "KWDB");
  EXPECT_EQ(layout[2].stem, nullptr);
  const DBMEMBERDEF* m = layout[0].members;
  for (const auto& row : members) {
    ASSERT_NE(m->member, 0) << version;
    // Member numbers may have gaps. In the oldest layouts key 11 is member 6 and the next entry,
    // key 13, is member 8.
    EXPECT_EQ(5 + m->member, row[0]) << version;
    EXPECT_EQ(m->keyLength, row[1]) << version << " key " << row[0];
    EXPECT_EQ(m->keyType, row[2]) << version << " key " << row[0];
    EXPECT_EQ(m->duplicates, row[3]) << version << " key " << row[0];
    ++m;
  }
  EXPECT_EQ(m->member, 0) << version;
}

TEST(CdbLayout, OlderVersions) {
  for (const OldCase& c : kOld) expect_old_layout(c.version, c.members);
  for (const char* v : kOldest) {
    expect_old_layout(v, {{6, 2, 0, 0},
                          {7, 2, 0, 0},
                          {8, 2, 0, 0},
                          {9, 2, 1, 0},
                          {10, 6, 0, 0},
                          {11, 36, 0, 0},
                          {13, 2, 0, 0}});
  }
  // Neither an unlisted letter nor a text that stops before its letter falls back to a
  // neighbouring layout.
  EXPECT_EQ(CDB_LayoutOf("4.0b"), nullptr);
  EXPECT_EQ(CDB_LayoutOf("3.0"), nullptr);
}

// A version text's layout is that of its first four characters, and "2.0z"
// is "2.0cS".
TEST(CdbLayout, VersionTextsFindTheirLayoutByTheirFirstFourCharacters) {
  struct Case {
    const char* version;
    const char* same_as;  // nullptr: no layout
  } cases[] = {
      {"4.0aS", "4.0a"}, {"2.0cS", "2.0c"}, {"2.0z", "2.0c"}, {"3.0sS", "3.0s"},
      {"3.0aS", "3.0a"}, {"4.0", nullptr},  {"", nullptr},    {"4.1a", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // This compares pointers, so both texts must lead to the very same table and not just to equal
    // contents.
    EXPECT_EQ(CDB_LayoutOf(c.version), c.same_as ? CDB_LayoutOf(c.same_as) : nullptr);
    if (c.same_as) {
      // Without this check two null results would compare equal above and pass for a match.
      EXPECT_NE(CDB_LayoutOf(c.version), nullptr);
    }
  }
}

TEST(Cdb, UnknownVersionIsRefused) {
  qv::testing::ScopedHome home;
  EXPECT_EQ(CDB_New(dir_path(home.sub("x")), "5.0a", -1, ".KVB"), nullptr);
}

TEST_F(ControlDatabase, FreshDatabaseHasItsVersionRecordFirst) {
  EXPECT_STREQ(db_->name, "System Control Database");
  // The buffer is requested with 1024, but after the read its length is that of the stored record:
  // 4 bytes, a zero u16 followed by the packed version.
  DBBUF* buffer = DBBUF_New(db_, 1, CDB_FILE_RECORDS, 1024);
  ASSERT_EQ(consume(DBBUF_Read(buffer, CDB_VERSION_POSITION)), 0u);
  EXPECT_EQ(buffer->length, 4);
  EXPECT_EQ(qv::get_le16(buffer->data), 0);
  EXPECT_EQ(qv::get_le16(buffer->data + 2), DB_PackVersion(db_, "4.0a"));
  DBBUF_Free(buffer);
  // Emptied first, so that the text compared below must come from CDB_ReadVersion and cannot be
  // left over from creation.
  db_->storedVersion[0] = '\0';
  ASSERT_EQ(consume(CDB_ReadVersion(db_)), 0u);
  EXPECT_STREQ(db_->storedVersion, "4.0a");
  // The lock file's name.
  struct stat st {};
  EXPECT_EQ(consume(DB_Lock(db_)), 0u);
  EXPECT_EQ(stat(home_.sub("inst/TMPCDKVB.lck").c_str(), &st), 0);
  EXPECT_EQ(consume(DB_Unlock(db_)), 0u);
}

TEST_F(ControlDatabase, FilesAreNotWorldReadable) {
  for (const char* stem : {"KWNX", "KWDB", "KWMD", "KWMS", "KWJN", "KWJB"}) {
    struct stat st {};
    ASSERT_EQ(stat((dir_ + "/" + stem + ".KVB").c_str(), &st), 0) << stem;
    // The mask drops the file type bits that st_mode holds beside the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << stem;
  }
}

TEST(Cdb, SharedDirectoryGivesGroupReadOnly) {
  qv::testing::ScopedHome home;
  const std::string dir = home.sub("shared");
  ASSERT_EQ(mkdir(dir.c_str(), 0750), 0);
  // The mode given to mkdir is reduced by the process umask; chmod sets exactly 0750, whatever the
  // umask is.
  ASSERT_EQ(chmod(dir.c_str(), 0750), 0);
  // With no umask the file mode below comes from CDB_Create alone. A umask of 077, for example,
  // would turn 0640 into 0600.
  const mode_t old = umask(0);
  CDB* db = CDB_New(dir_path(dir), "4.0a", -1, ".KVB");
  ASSERT_EQ(consume(CDB_Create(db)), 0u);
  umask(old);
  ASSERT_EQ(consume(DB_Unlock(db)), 0u);
  struct stat st {};
  ASSERT_EQ(stat((dir + "/KWDB.KVB").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  DB_Free(db);
}

// The hooks are free functions, so what they record and what they answer lives in globals, which
// SetUp resets before each test.
std::vector<std::string> g_moves;
void record_move(const char* path) { g_moves.emplace_back(path); }
bool g_is_current = true;
bool is_current(const char*) { return g_is_current; }

class CdbVerify : public ControlDatabase {
 protected:
  void SetUp() override {
    ControlDatabase::SetUp();
    g_moves.clear();
    g_is_current = true;
    old_mover_ = qv::cdb_set_log_mover(record_move);
    old_check_ = qv::cdb_set_installation_check(nullptr);
  }
  void TearDown() override {
    // The hooks are set through free functions and not per database, so later tests would still
    // reach record_move if the former ones were not put back.
    qv::cdb_set_log_mover(old_mover_);
    qv::cdb_set_installation_check(old_check_);
    ControlDatabase::TearDown();
  }
  void add(const char* name, bool active) {
    DBMEDIA_LIB* lib = DBMEDIA_LIB_New(db_, CDB_KEY_LIBRARY);
    // Fields that are not set below are stored as zeros.
    std::memset(lib->current->data, 0, dbmedia_lib::kSize);
    qv::cdb_put_text(lib->current->data, dbmedia_lib::kName, 17, name);
    lib->current->data[dbmedia_lib::kIsActive] = active ? 1 : 0;
    EXPECT_EQ(write(lib), 0u);
    DBREC_Free(lib);
  }
  qv::CdbLogMover old_mover_ = nullptr;
  qv::CdbInstallationCheck old_check_ = nullptr;
};

TEST_F(CdbVerify, NoActiveLibraryGivesNotFoundThenDb55) {
  add("INACTIVE", false);
  ASSERT_EQ(consume(DB_Close(db_)), 0u);
  ERRREC* chain = CDB_Open(db_);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->code, DB_ERR_NOT_FOUND);
  // The chain keeps its order: the failed search comes first, and the missing active library is
  // appended as the last link.
  EXPECT_EQ(EH_Last(chain)->code, DB_ERR_NO_ACTIVE_LIBRARY);
  EH_Consume(chain);
  EXPECT_FALSE(db_->verified);
  EXPECT_STREQ(db_->currentMediaLibrary, "");
  EXPECT_TRUE(g_moves.empty());
  // Opens the tables that the test closed, so that the fixture's TearDown meets the database as
  // SetUp left it.
  ASSERT_EQ(consume(DB_OpenTables(db_)), 0u);
}

TEST_F(CdbVerify, PicksTheLowestActiveLibraryAndMovesTheLog) {
  // ZULU is added first, so finding ALPHA shows that name order decides and not order of
  // insertion. AARDVARK sorts before both but is inactive and must be passed over.
  add("ZULU", true);
  add("ALPHA", true);
  add("AARDVARK", false);
  ASSERT_EQ(consume(DB_Close(db_)), 0u);
  ASSERT_EQ(consume(CDB_Open(db_)), 0u);
  EXPECT_TRUE(db_->verified);
  EXPECT_STREQ(db_->currentMediaLibrary, "ALPHA");
  ASSERT_EQ(g_moves.size(), 1u);
  EXPECT_EQ(g_moves[0], qv::path_join_text(db_->directory, "ZOR_LOG"));
  ASSERT_EQ(consume(DB_OpenTables(db_)), 0u);
}

TEST_F(CdbVerify, NamedLibraryNotActiveGivesTheSearchErrorAlone) {
  add("ALPHA", true);
  add("BRAVO", false);
  ASSERT_EQ(consume(DB_Close(db_)), 0u);
  // A name set beforehand turns the choice into a lookup of that one library: the active ALPHA is
  // not taken in its place, and the name stays set after the failure.
  std::strcpy(db_->currentMediaLibrary, "BRAVO");
  ERRREC* chain = CDB_Open(db_);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->code, DB_ERR_NOT_FOUND);
  EXPECT_FALSE(EH_Contains(chain, DB_ERR_NO_ACTIVE_LIBRARY));
  EH_Consume(chain);
  EXPECT_STREQ(db_->currentMediaLibrary, "BRAVO");
  ASSERT_EQ(consume(DB_OpenTables(db_)), 0u);
}

TEST_F(CdbVerify, AnotherInstallationDoesNotMoveTheLog) {
  add("ALPHA", true);
  ASSERT_EQ(consume(DB_Close(db_)), 0u);
  qv::cdb_set_installation_check(is_current);
  // The check now answers no: the open must still succeed, only without moving the log.
  g_is_current = false;
  ASSERT_EQ(consume(CDB_Open(db_)), 0u);
  EXPECT_TRUE(g_moves.empty());
  g_is_current = true;
  ASSERT_EQ(consume(CDB_Open(db_)), 0u);
  EXPECT_EQ(g_moves.size(), 1u);
  // No error manager: nothing to move, Verify still succeeds.
  qv::cdb_set_log_mover(nullptr);
  ASSERT_EQ(consume(CDB_Open(db_)), 0u);
  EXPECT_EQ(g_moves.size(), 1u);
  ASSERT_EQ(consume(DB_OpenTables(db_)), 0u);
}

// Builds a database of an older version from its layout, with its version
// record. The engine keeps no unused member slots, so the index reserves
// exactly the members the layout lists.
DBFILEDEF g_rows[3];
// Must hold every member slot up to the highest number plus the terminator; 3.0s, the largest case
// built here, needs eleven entries.
DBMEMBERDEF g_members[16];
struct Builder : CDB {
  const DBFILEDEF* Layout() override { return g_rows; }
};

// For 2.0d the listed members are 1 to 6 and 8, so n becomes 8, slot 7 gets a filler of 2 bytes
// without duplicates, and the count changes from 10 to 8. The layout's own tables stay untouched,
// because only the copies in g_rows and g_members are changed.
void build_old(const std::string& dir, const char* version) {
  const DBFILEDEF* layout = CDB_LayoutOf(version);
  for (int i = 0; i < 3; ++i) g_rows[i] = layout[i];
  // Member slots the layout leaves unused get a filler member.
  std::int16_t n = 0;
  for (const DBMEMBERDEF* m = layout[0].members; m->member != 0; ++m) n = m->member;
  for (std::int16_t i = 0; i < n; ++i) g_members[i] = {2, 0, 0, static_cast<std::int16_t>(i + 1)};
  // Runs after the fillers, so each real member replaces the filler in its own slot.
  for (const DBMEMBERDEF* m = layout[0].members; m->member != 0; ++m) g_members[m->member - 1] = *m;
  g_members[n] = {0, 0, 0, 0};
  g_rows[0].members = g_members;
  g_rows[0].memberCount = n;
  auto* b = new Builder;
  ASSERT_TRUE(
      DB_Construct(b, dir_path(dir), version, -1, ".KVB", "System Control Database", "TMPCD"));
  ASSERT_EQ(consume(DB_Create(b)), 0u) << version;
  ASSERT_EQ(consume(DB_Unlock(b)), 0u);
  DB_Free(b);
}

// Older databases, built from their layouts.
TEST(CdbOlder, RecognisedAndTheirRecordsRefused) {
  std::vector<const char*> versions = {"3.0s", "3.0a"};
  for (const char* v : kOldest) versions.push_back(v);
  for (const char* version : versions) {
    qv::testing::ScopedHome home;
    const std::string dir = home.sub("old");
    ASSERT_NE(CDB_LayoutOf(version), nullptr);
    build_old(dir, version);

    CDB* db = CDB_New(dir_path(dir), version, -1, ".KVB");
    ASSERT_EQ(consume(CDB_Open(db)), 0u) << version;
    EXPECT_TRUE(db->verified);
    EXPECT_STREQ(db->storedVersion, version);
    EXPECT_STREQ(db->currentMediaLibrary, "");
    // Verified is not the same as usable: an old database opens and reports its version, but its
    // tables are refused.
    EXPECT_EQ(consume(db->OpenTables()), DB_ERR_OLD_RECORDS) << version;
    DB_Free(db);

    // The current programs see a version mismatch, never a misread.
    CDB* current = CDB_New(dir_path(dir), "4.0a", -1, ".KVB");
    ERRREC* chain = CDB_Open(current);
    // Either error is accepted, since the older layouts have two files where 4.0a has six, and a
    // missing file may be noticed before the version.
    EXPECT_TRUE(EH_Contains(chain, DB_ERR_VERSION) || EH_Contains(chain, DB_ERR_MISSING))
        << version;
    EH_Consume(chain);
    EXPECT_FALSE(current->verified);
    DB_Free(current);
  }
}

TEST(CdbOlder, MissingVersionRecordIsNotVerified) {
  qv::testing::ScopedHome home;
  const std::string dir = home.sub("empty");
  // A database whose KWDB has no record at 518: made by another class of
  // the same layout that writes no version.
  struct Bare : DATABASE {
    const DBFILEDEF* Layout() override { return CDB_LayoutOf("3.0s"); }
    // Returning null reports success, so DB_Create completes although no version record was
    // written.
    ERRREC* WriteVersion() override { return nullptr; }
  };
  auto* bare = new Bare;
  ASSERT_TRUE(DB_Construct(bare, dir_path(dir), "3.0s", -1, ".KVB", "Bare", "TMPCD"));
  ASSERT_EQ(consume(DB_Create(bare)), 0u);
  ASSERT_EQ(consume(DB_Unlock(bare)), 0u);
  DB_Free(bare);
  CDB* db = CDB_New(dir_path(dir), "3.0s", -1, ".KVB");
  ERRREC* chain = CDB_Open(db);
  EXPECT_TRUE(EH_Contains(chain, DB_ERR_READ));
  EH_Consume(chain);
  EXPECT_STREQ(db->storedVersion, "");
  EXPECT_FALSE(db->verified);
  DB_Free(db);
}

}  // namespace
