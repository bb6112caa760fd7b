// The file history databases of a restore run: opening a second resource's
// database shuts the first one's tables and closing it makes the first
// current again; a failed open leaves the previous one current and open; a
// scratch database lies in the job's own directory and goes with it.
#include "restore/restore_history.h"

#include <cstring>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "database/testing/db_testing.h"
#include "foundation/files.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "jobproc/job_app.h"
#include "platform/testing/scoped_home.h"

namespace {

// Opens, switches, closes and removes history databases through a list, and then checks the list a
// job application keeps. The fixture installs its lookups first, because creating and opening
// databases depends on them, and creates two closed databases on disk. A resource name leads
// through g_volumes to a directory and an id. The tests follow which database is current and
// whether its tables are open, since making one current shuts the tables of the other. The last
// test counts how often the control database is opened and closed around the making of the list.
struct Installation : qv::HdbInstallation {
  ERRREC* DirectoryText(std::string* text) override {
    *text = "/inst";
    return nullptr;
  }
  ERRREC* FindVolume(const char*, bool* is_volume) override {
    *is_volume = true;
    return nullptr;
  }
};

// Maps a resource name to its database directory and volume id. The fixture fills it, a test may
// add an entry, and TearDown empties it for the next test.
std::map<std::string, std::pair<std::string, std::uint16_t>> g_volumes;

// An unknown resource is not an error here: found turns false and the other outputs stay
// untouched. HDBLIST_Open makes HDBLIST_ERR_NO_VOLUME of it.
ERRREC* lookup(const char* resource, std::string* location, std::uint16_t* id, bool* found) {
  auto it = g_volumes.find(resource);
  *found = it != g_volumes.end();
  if (*found) {
    *location = it->second.first;
    *id = it->second.second;
  }
  return nullptr;
}

char* no_pattern(std::uint16_t, std::uint32_t) {
  // Eight bytes hold the six characters of *NONE* and the closing NUL, with one to spare.
  char* text = static_cast<char*>(MEM_Alloc(8));
  std::strcpy(text, "*NONE*");
  return text;
}

// Looks at the first table only, as a sign for the whole database. A database without tables
// counts as shut.
bool tables_open(HDB* db) { return db->tables && db->tables[0] && db->tables[0]->openCount > 0; }

class History : public ::testing::Test {
 protected:
  void SetUp() override {
    old_installation_ = qv::hdb_set_installation(&installation_);
    old_lookup_ = HDBLIST_SetVolumeLookup(lookup);
    old_texts_ = qv::hdb_set_text_lookup(no_pattern);
    for (const char* r : {"[T]SRV/ONE:", "[T]SRV/TWO:"}) {
      // Character 7 follows "[T]SRV/", so it is O for ONE and T for TWO. The same test picks the
      // id further down.
      std::string dir = home_.sub(std::string("hdb-") + (r[7] == 'O' ? "one" : "two"));
      std::filesystem::create_directories(dir);
      HDB* db = HDB_New(qv::testing::dir_path(dir), r, "4.0a", -1, ".KVB");
      ASSERT_NE(db, nullptr);
      ERRREC* e = HDB_Create(db);
      ASSERT_EQ(e, nullptr);
      // Creating leaves work behind: the lock is given back and the database closed and freed, so
      // that the list later opens it from disk like any other.
      EH_Delete(DB_Unlock(db));
      EH_Delete(DB_Close(db));
      DB_Free(db);
      g_volumes[r] = {dir, static_cast<std::uint16_t>(r[7] == 'O' ? 1 : 2)};
    }
    list_ = HDBLIST_New(qv::testing::dir_path(home_.sub("hdb-one")), ".KVB");
  }
  void TearDown() override {
    // The list goes first, while the lookups and the installation it was used with are still in
    // place.
    HDBLIST_Free(list_);
    g_volumes.clear();
    HDBLIST_SetVolumeLookup(old_lookup_);
    qv::hdb_set_text_lookup(old_texts_);
    qv::hdb_set_installation(old_installation_);
  }
  qv::testing::ScopedHome home_;
  Installation installation_;
  qv::HdbInstallation* old_installation_ = nullptr;
  HDBLIST_VOLUME_LOOKUP old_lookup_ = nullptr;
  qv::DbTextLookup old_texts_ = nullptr;
  HDB_LIST* list_ = nullptr;
};

TEST_F(History, ASecondDatabaseShutsTheFirstAndClosingItBringsTheFirstBack) {
  ASSERT_EQ(HDBLIST_Open(list_, "[T]SRV/ONE:", HDBLIST_VerifyAndOpen, nullptr), nullptr);
  HDB* one = HDBLIST_Current();
  ASSERT_NE(one, nullptr);
  EXPECT_TRUE(tables_open(one));
  EXPECT_EQ(HDBLIST_VolumeId(list_, one), 1);
  ASSERT_EQ(HDBLIST_Open(list_, "[T]SRV/TWO:", HDBLIST_VerifyAndOpen, nullptr), nullptr);
  HDB* two = HDBLIST_Current();
  EXPECT_NE(two, one);
  EXPECT_EQ(HDBLIST_First(list_), two);
  EXPECT_FALSE(tables_open(one));
  EXPECT_TRUE(tables_open(two));
  // Switching back to a listed database opens nothing new: the order of the list changes, and the
  // tables are shut on one side and open on the other.
  ASSERT_EQ(HDBLIST_Activate(list_, one), nullptr);
  EXPECT_EQ(HDBLIST_First(list_), one);
  EXPECT_FALSE(tables_open(two));
  ASSERT_EQ(HDBLIST_Activate(list_, two), nullptr);
  // The second database is current when it is closed, so the list has to fall back to the first
  // and open its tables again.
  ASSERT_EQ(HDBLIST_Close(list_, two), nullptr);
  EXPECT_EQ(HDBLIST_Current(), one);
  EXPECT_TRUE(tables_open(one));
  ERRREC* e = HDBLIST_Close(list_, two);
  EXPECT_TRUE(EH_Contains(e, HDBLIST_ERR_NOT_LISTED)) << "not in the list any more";
  EH_Delete(e);
}

TEST_F(History, AFailedOpenLeavesThePreviousDatabaseCurrentAndOpen) {
  ASSERT_EQ(HDBLIST_Open(list_, "[T]SRV/ONE:", HDBLIST_VerifyAndOpen, nullptr), nullptr);
  HDB* one = HDBLIST_Current();
  // This name is not in the map, so the open fails at the lookup, before any directory is touched.
  ERRREC* e = HDBLIST_Open(list_, "[T]SRV/NONE:", HDBLIST_VerifyAndOpen, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(EH_Contains(e, HDBLIST_ERR_NO_VOLUME));
  EH_Delete(e);
  EXPECT_EQ(HDBLIST_Current(), one);
  EXPECT_TRUE(tables_open(one));
  // Here the lookup succeeds but the directory holds no database, so the open fails at a later
  // stage. The first database must be current and open after that too.
  g_volumes["[T]SRV/BAD:"] = {home_.sub("nothing-there"), 3};
  e = HDBLIST_Open(list_, "[T]SRV/BAD:", HDBLIST_VerifyAndOpen, nullptr);
  ASSERT_NE(e, nullptr);
  EH_Delete(e);
  EXPECT_EQ(HDBLIST_Current(), one);
  EXPECT_TRUE(tables_open(one));
  // The failed database must not stay in the list.
  EXPECT_EQ(list_->open.size(), 1u);
}

// Both lists use the same directory and extension, so only the job name keeps them apart: the
// databases lie in hdb-one/RS000001 and hdb-one/RS000002.
TEST_F(History, ScratchDatabasesOfTwoJobsNeverMeet) {
  PATH* dir = qv::testing::dir_path(home_.sub("hdb-one"));
  HDB_LIST* other = HDBLIST_New(qv::testing::dir_path(home_.sub("hdb-one")), ".IMP");
  ASSERT_EQ(HDBLIST_CreateScratch(list_, dir, ".IMP", "RS000001"), nullptr);
  HDB* first = HDBLIST_Current();
  // The current database is shared between lists, so this list gives it up before the other one
  // creates its own.
  ASSERT_EQ(HDBLIST_Deactivate(list_), nullptr);
  ASSERT_EQ(HDBLIST_CreateScratch(other, dir, ".IMP", "RS000002"), nullptr);
  HDB* second = HDBLIST_Current();
  EXPECT_NE(PATH_Compare(first->directory, second->directory), 0);
  EXPECT_TRUE(std::filesystem::is_directory(home_.sub("hdb-one/RS000001")));
  // Removing the second job's database deletes that job's directory and must leave its neighbour
  // alone.
  ASSERT_EQ(HDBLIST_Remove(other, second), nullptr);
  EXPECT_FALSE(std::filesystem::exists(home_.sub("hdb-one/RS000002")));
  EXPECT_TRUE(std::filesystem::is_directory(home_.sub("hdb-one/RS000001")));
  // The first database was deactivated above and is made current again before it is removed.
  ASSERT_EQ(HDBLIST_Activate(list_, first), nullptr);
  ASSERT_EQ(HDBLIST_Remove(list_, first), nullptr);
  EXPECT_FALSE(std::filesystem::exists(home_.sub("hdb-one/RS000001")));
  HDBLIST_Free(other);
  // Both lists were given this path and neither took it over, so it is freed here.
  PATH_Delete(dir);
}

}  // namespace

namespace {

// A System Control Database that counts its opens and closes.
class CountingControl : public VQ_SystemControl {
 public:
  ERRREC* Open() override {
    ++opens;
    return nullptr;
  }
  ERRREC* Close() override {
    ++closes;
    return nullptr;
  }
  // Counts calls only; with one open and one close, the database is left closed once the list
  // exists.
  int opens = 0, closes = 0;
};

TEST(HistoryList, OverTheInstallationWithTheControlDatabaseOpenedAndClosedAround) {
  qv::testing::ScopedHome home;
  std::filesystem::create_directories(home.sub("inst"));
  JOBAPP app;
  ASSERT_EQ(VQ_InitJobApp(&app, home.sub("bin/brastel").c_str(), home.sub("inst").c_str()), 0);
  // The application has no control database yet, so the call must fail with a code of its own.
  ERRREC* none = VQ_OpenHistoryList(&app, ".KVB");
  ASSERT_NE(none, nullptr) << "without a System Control Database";
  EXPECT_EQ(none->code, VQ_ERR_NO_DATABASE);
  EH_Delete(none);

  auto* control = new CountingControl;
  app.controlDb = control;
  ASSERT_EQ(VQ_OpenHistoryList(&app, ".KVB"), nullptr);
  ASSERT_NE(app.historyList, nullptr);
  EXPECT_EQ(VQ_CurrentHistoryList(), app.historyList);
  EXPECT_EQ(qv::path_display_text(app.historyList->directory), home.sub("inst"));
  EXPECT_EQ(app.historyList->extension, ".KVB");
  EXPECT_EQ(control->opens, 1);
  EXPECT_EQ(control->closes, 1);
  HDB_LIST* kept = app.historyList;
  ASSERT_EQ(VQ_OpenHistoryList(&app, ".KVB"), nullptr);
  EXPECT_EQ(app.historyList, kept) << "a list already there is kept";
  VQ_CloseHistoryList(&app);
  EXPECT_EQ(app.historyList, nullptr);
  // Closing also clears the process-wide current list, not only the application's pointer.
  EXPECT_EQ(VQ_CurrentHistoryList(), nullptr);
  VQ_CloseHistoryList(&app);  // twice is harmless
  VQ_TermJobApp(&app);
}

}  // namespace
