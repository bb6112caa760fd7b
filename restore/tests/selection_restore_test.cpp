// The selection restore over a file history built in the test (the
// history database API directly), media held in memory and the
// file-system agent in process: the version a window asks for, the media
// order over several media, an older version by a plain name with a
// window, the skipped-files report (also when the prompt is declined), and
// two restores of one installation at once; and the latest-session
// restore over the same fixture.
#include "restore/selection_restore.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "consoledata/data_set.h"
#include "database/file_history.h"
#include "database/testing/db_testing.h"
#include "foundation/collection.h"
#include "foundation/memory.h"
#include "foundation/tests/scoped_tz.h"
#include "jobnet/file_spec.h"
#include "platform/byte_codec.h"
#include "restore/list_restore.h"
#include "restore/restore_history.h"
#include "restore/restore_pass.h"
#include "restore/tests/restore_test_support.h"

namespace {

using namespace qv::restore_testing;

// The fixture names the history it builds after this resource, and the operations restore from it.
// Both sides use this constant, so a restore opens the history the test wrote.
constexpr const char* kResource = "[TESTHOST.QVTSA]TESTHOST/HOME";

// --- the version windows ---------------------------------------------------------

struct WindowCase {
  const char* what;
  // Both ends belong to the window. An end of 0 or PTM_TIME_FLOOR means no end, and then the
  // newest backup time is taken even if it lies before or after the start.
  std::uint32_t from, to;
  // One entry per copy, so {5000, 5000} stands for two copies of one backup time, not for two
  // backups.
  std::vector<std::uint32_t> expected;  // times of the versions taken
};

TEST(VersionWindow, TheWindowTakesOneBackupTimeWithItsCopies) {
  // Newest first: two copies of 5000, one of 4000, an empty entry, 3000.
  const std::vector<RESTORE_VERSION> history = {
      {7, 2, 5000, 10}, {6, 1, 5000, 10}, {5, 1, 4000, 8}, {0, 0, 0, 0}, {4, 1, 3000, 6}};
  // Take 3000 to 4999: both 5000 entries lie above the end, 4000 is the newest inside, and 3000 is
  // inside too but is another backup time, so the answer is {4000}.
  const std::vector<WindowCase> cases = {
      {"no end: the newest with both its copies", PTM_TIME_FLOOR, PTM_TIME_FLOOR, {5000, 5000}},
      {"no end, whatever the start", 4500, 0, {5000, 5000}},
      {"the window's end passes over newer versions", 0, 4500, {4000}},
      {"an end on a version takes it", 0, 4000, {4000}},
      {"the newest in the window, not the oldest", 3000, 4999, {4000}},
      {"empty entries are passed over", 3000, 3999, {3000}},
      {"nothing at or after the start below the end", 3500, 3999, {}},
      {"a window before every version", 100, 200, {}},
      {"a window after every version takes nothing", 6000, 9000, {}},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint32_t> got;
    for (const RESTORE_VERSION& v : RestoreSel_ChooseVersion(history, c.from, c.to))
      got.push_back(v.time);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ItemPath, SplitsAsTheComponentsDoWhateverTheDirectoryBefore) {
  // In the order a walk gives them: each split must be that of the item's
  // components, whether its directory is the last one's or not.
  const char* const paths[] = {
      "/d0/d1/f1",  "/d0/d1/f2", "/d0/d1/sub/", "/d0/d1/sub/f3",  "/d0/d1/f4",      "\\d0\\d1\\f5",
      "/d0//d1/f6", "d0/d1/f7",  "/d0/d1/f8//", "HOME:/d0/d1/f9", "HOME:d0/d1/f10", "/d0/d1/f11",
      "/",          "",          "HOME:",       "/HOME:",         "/HOME:/x",       "/HOME:/y",
      "/x",         "/a:b/c",    "/a:b/d",      "a:/e",           "a:/f",           "/d0/d1/",
      "/d0/d1/",    "/d0/d1/f12"};
  // One object serves the whole list on purpose. Directory state carried over from the preceding
  // path would then show as a wrong split, which a new object for each path could never reveal.
  RestoreSel_ItemPath split;
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    std::vector<std::string> expected = RestoreSel_Components(path);
    // Split has to return false exactly for the paths without components. Name and directory are
    // not looked at for those.
    ASSERT_EQ(split.Split(path), !expected.empty());
    if (expected.empty()) continue;
    EXPECT_EQ(split.name(), expected.back());
    // The last component has just been compared as the name. What remains in the list is the
    // directory.
    expected.pop_back();
    EXPECT_EQ(split.directory(), expected);
  }
}

// Twelve entries of one backup time and a window without an end leave the limit on copies as the
// only thing that can shorten the result, from 12 to 9.
TEST(VersionWindow, AtMostNineCopiesOfOneTimeAreTaken) {
  std::vector<RESTORE_VERSION> history;
  for (std::uint16_t s = 1; s <= 12; ++s) history.push_back({s, 1, 7000, 1});
  EXPECT_EQ(RestoreSel_ChooseVersion(history, 0, 0).size(), 9u);
}

// --- the fixture ------------------------------------------------------------------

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

// A global, because the lookup function below is installed as a plain function and gets no pointer
// to the fixture. SetUp gives it a value for each test before the history is created there.
std::string g_history_dir;

ERRREC* lookup(const char*, std::string* location, std::uint16_t* id, bool* found) {
  *found = true;
  *location = g_history_dir;
  *id = 1;
  return nullptr;
}

char* no_pattern(std::uint16_t, std::uint32_t) {
  // Eight bytes hold the six characters of the text and its terminating zero.
  char* text = static_cast<char*>(MEM_Alloc(8));
  std::strcpy(text, "*NONE*");
  return text;
}

class Catalog : public RestoreCatalog {
 public:
  // The media the installation knows. A test narrows this set to make copies in the history
  // unusable, whatever the shelf holds.
  std::set<std::uint16_t> media = {1, 2, 3};
  ERRREC* FindMedium(std::uint16_t id, RESTORE_MEDIUM_INFO* info, bool* found) override {
    *found = media.count(id) != 0;
    // The info is filled in even for an unknown id, so a caller has to go by the found flag alone.
    info->id = id;
    info->name = "TAPE-" + std::to_string(id);
    return nullptr;
  }
  // Any session is known on any medium asked about. Whether a copy counts as usable is therefore
  // decided by FindMedium in these tests.
  ERRREC* FindSession(std::uint16_t session, std::uint16_t medium, RESTORE_SESSION_INFO* info,
                      bool* found) override {
    *found = true;
    info->session = session;
    info->medium = medium;
    return nullptr;
  }
  // Labels have the form "LABEL-2", while the names given by FindMedium and by the shelf have the
  // form "TAPE-2". A medium is found this way only if a test has renamed it.
  ERRREC* FindMediumByLabel(const std::string& name, RESTORE_MEDIUM_INFO* info,
                            bool* found) override {
    *found = false;
    for (std::uint16_t id : media)
      if (name == "LABEL-" + std::to_string(id)) return FindMedium(id, info, found);
    return nullptr;
  }
  ERRREC* VolumeSessions(std::uint16_t, std::vector<RESTORE_SESSION_INFO>* sessions) override {
    *sessions = this->sessions;
    return nullptr;
  }
  // Handed out by VolumeSessions for whatever volume is asked about. It stays empty unless a test
  // fills it, as the latest-session tests do.
  std::vector<RESTORE_SESSION_INFO> sessions;
};

// Media by id; mounts the first one asked for (any, when none is).
class ShelfMedia : public RestoreMedia {
 public:
  // A map keeps its elements in place when others are added, so the pointer WaitForMedium hands
  // out stays valid. It is also ordered, which makes the first element the medium with the lowest
  // id.
  std::map<std::uint16_t, MemoryMedium> shelf;
  // Every mount in order, repeats included, so a test can check both the order of the media and
  // that no needless mount took place.
  std::vector<std::uint16_t> mounted;
  std::uint16_t always = 0;  // a media manager that mounts this one whatever is asked for
  // The medium is the first one wanted, unless "always" overrides it. An id the shelf lacks falls
  // back to the lowest one there, so the shelf must hold at least one medium.
  ERRREC* WaitForMedium(RestoreMedium** out) override {
    std::uint16_t id = wanted.empty() ? shelf.begin()->first : wanted.front().mediumId;
    if (always) id = always;
    if (!shelf.count(id)) id = shelf.begin()->first;
    mounted.push_back(id);
    *out = &shelf[id];
    return nullptr;
  }
  void ReleaseMedium() override {}
  std::shared_ptr<MemoryDataSet> session(std::uint16_t medium, std::uint16_t number) {
    // Indexing creates the medium when it is not there yet. Id and name are written with each new
    // session, so a test that wants other values has to set them after adding its items.
    MemoryMedium& m = shelf[medium];
    m.id = medium;
    m.name = "TAPE-" + std::to_string(medium);
    auto set = std::make_shared<MemoryDataSet>();
    // Two characters and then the number, the layout from which RestoreOp_KnownSession reads a
    // session number.
    set->text = "SV" + std::to_string(number);
    set->sessionNumber = number;
    m.sets.push_back(set);
    return set;
  }
};

struct Copy {
  // Medium comes before session here: {2, 6, T2} is session 6 on medium 2.
  std::uint16_t medium, session;
  std::uint32_t time;
  std::uint32_t size = 3;
};

CL* specs(std::initializer_list<JOBPARM_FILESPEC> list) {
  CL* cl = CL_New(0xFFFF, 4, sizeof(JOBPARM_FILESPEC));
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot stand
  // in a function that returns one.
  for (const JOBPARM_FILESPEC& s : list) EXPECT_EQ(CL_Append(cl, &s), nullptr);
  return cl;
}

JOBPARM_FILESPEC spec(const char* path, std::uint32_t from = 0, std::uint32_t to = 0) {
  JOBPARM_FILESPEC s{};
  // A path with an asterisk is set up as kind 1, a plain name as kind 0. A from or to of 0 leaves
  // the time that this call has set.
  JOBPARM_InitFileSpec(&s, std::strchr(path, '*') ? 1 : 0);
  std::snprintf(s.path, sizeof s.path, "%s", path);
  if (from) s.from.time = from;
  if (to) s.to.time = to;
  return s;
}

// SetUp installs the hooks and creates an empty history. A test then describes files with file()
// and puts their data on media with item(), builds an operation and passes it to run(). What the
// history says and what the media hold are independent, which is how tests stage missing sessions.
// All file() calls have to precede run(), since that closes the history.
class Selection : public ::testing::Test {
 protected:
  void SetUp() override {
    old_installation_ = qv::hdb_set_installation(&installation_);
    old_lookup_ = HDBLIST_SetVolumeLookup(lookup);
    old_texts_ = qv::hdb_set_text_lookup(no_pattern);
    g_history_dir = target_.home().sub("hdb");
    std::filesystem::create_directories(g_history_dir);
    // Parsing the name and reading it back gives the history the text RESNAME_GetText produces,
    // not the literal spelling of the constant.
    RESNAME* r = RESNAME_New();
    RESNAME_Parse(r, kResource);
    char text[RESNAME_TEXT_SIZE] = {};
    RESNAME_GetText(r, text);
    RESNAME_Delete(r);
    resource_ = text;
    db_ = HDB_New(qv::testing::dir_path(g_history_dir), resource_.c_str(), "4.0a", -1, ".KVB");
    ASSERT_NE(db_, nullptr);
    ASSERT_EQ(HDB_Create(db_), nullptr);
    ASSERT_EQ(DB_OpenTables(db_), nullptr);
    // This list is what the operations get. It looks in the same directory and for the same suffix
    // as the history created above.
    list_ = HDBLIST_New(qv::testing::dir_path(g_history_dir), ".KVB");
  }
  void TearDown() override {
    closeHistory();
    HDBLIST_Free(list_);
    // The earlier hooks have to be back before the fixture is destroyed, because the installed
    // installation object is one of its members.
    HDBLIST_SetVolumeLookup(old_lookup_);
    qv::hdb_set_text_lookup(old_texts_);
    qv::hdb_set_installation(old_installation_);
  }
  void closeHistory() {
    // Makes a second call harmless: run() closes the history in the middle of a test and TearDown
    // calls this again.
    if (!db_) return;
    while (db_->lockCount > 0) EH_Delete(DB_Unlock(db_));
    EH_Delete(DB_Close(db_));
    DB_Free(db_);
    db_ = nullptr;
  }

  // A file of the history in the directory with its versions, oldest first.
  // with: given the name record before the history is unlocked.
  void file(const std::string& dir, const char* name, std::vector<Copy> copies,
            const std::function<void(DBDATA_SET*)>& with = nullptr) {
    // Fails the test when a file is added after the history was closed. Being fatal, it leaves
    // only this function, and the test body goes on.
    ASSERT_NE(db_, nullptr);
    ASSERT_EQ(DB_Lock(db_), nullptr);
    qv::RecordPtr<DBPATH> path(DBPATH_New(db_, HDB_KEY_PATH));
    PATH* p = PATH_New(PATH_DEFAULT_CAPACITY);
    PATH_SetRoot(p);
    for (const std::string& c : RestoreSel_Components(dir)) PATH_Append(p, c.c_str());
    ASSERT_EQ(DBPATH_FindOrAdd(path.get(), p), nullptr);
    PATH_Delete(p);
    qv::RecordPtr<DBDATA_SET> n(DBDATA_SET_New(db_, HDB_KEY_DATA_SET));
    // The record starts from zeros, so it has no save chain until the first copy is prepended.
    std::memset(n->current->data, 0, n->current->capacity);
    n->SetPathIndex(path->GetIndex());
    n->SetName(name);
    ASSERT_EQ(DBREC_AddHashed(n.get()), nullptr);
    for (const Copy& c : copies) {
      std::uint8_t entry[16] = {};
      qv::put_le16(entry + dbhistory::kSession, c.session);
      qv::put_le16(entry + dbhistory::kMediaId, c.medium);
      qv::put_le32(entry + dbhistory::kTime, c.time);
      qv::put_le32(entry + dbhistory::kValue, c.size);
      // Each entry goes to the head of the chain. Copies listed oldest first therefore end up
      // newest first, the order in which the versions are read.
      ASSERT_EQ(DBDATA_SET_PrependHistory(n.get(), dbdata_set::kFirstSave, entry), nullptr);
    }
    if (with) with(n.get());
    ASSERT_EQ(DB_Unlock(db_), nullptr);
  }

  // An item of a session on a medium.
  void item(std::uint16_t medium, std::uint16_t session, const std::string& name,
            const std::string& data, std::time_t mtime) {
    std::shared_ptr<MemoryDataSet> set;
    // Looks for the session among those already on the medium and creates it with its first item.
    // Items of one session thus share a data set and keep the order of the calls.
    for (auto& s : media_.shelf[medium].sets)
      if (s->sessionNumber == session) set = s;
    if (!set) set = media_.session(medium, session);
    Item i;
    i.name = "HOME:" + name;
    // A trailing slash marks a directory, and such items are given no data. The test for an empty
    // name guards the call of back().
    i.directory = !name.empty() && name.back() == '/';
    i.data = data;
    i.mtime = mtime;
    set->items.push_back(i);
  }

  // Every operation is redirected to /restored and overwrites what is there, so a missing file
  // points to the selection or the media and not to the target. Progress and target are left
  // unset: run() provides for them, while a test that calls the phases itself has to set what it
  // needs.
  std::unique_ptr<SelectionRestore> operation(CL* includes, const char* tag = "JOB1") {
    auto op = std::make_unique<SelectionRestore>();
    op->operationCode = RESTORE_OP_RF;
    op->includes = includes;
    op->sourceResource = RESNAME_New();
    RESNAME_Parse(op->sourceResource, kResource);
    op->restoreResource = RESNAME_Clone(op->sourceResource);
    op->restorePath = PATH_New(PATH_DEFAULT_CAPACITY);
    PATH_SetNameSpace(op->restorePath, 2);
    PATH_SetPath(op->restorePath, "/restored");
    op->redirected = 1;
    op->nameSpace = 2;
    op->overwriteMode = RESTORE_OVERWRITE_ALWAYS;
    op->historyList = list_;
    op->catalog = &catalog_;
    op->jobTag = tag;
    return op;
  }

  ERRREC* run(RestoreOperation* op) {
    closeHistory();  // the restore opens it itself
    run_.media = &media_;
    run_.progress = &progress_;
    run_.report = report_;
    // The target is connected by a callback of the pass, so an operation that never goes through
    // run() has none unless the test sets it.
    run_.connectTarget = [this](RestoreOperation* o) {
      o->target = target_.target();
      return static_cast<ERRREC*>(nullptr);
    };
    return RestoreJob_MediaPass(&run_, op);
  }

  // Runs the operation with a report file; the report's text.
  std::string run_reporting(RestoreOperation* op) {
    char* text = nullptr;
    std::size_t size = 0;
    // The text and its size are reliable only once the stream is flushed or closed, so the string
    // is built after fclose. The buffer then belongs to the caller, hence the free.
    report_ = open_memstream(&text, &size);
    ERRREC* e = run(op);
    // Not fatal, so the stream is still closed and the report pointer reset when the run fails.
    EXPECT_EQ(e, nullptr);
    EH_Delete(e);
    std::fclose(report_);
    report_ = nullptr;
    std::string report(text, size);
    std::free(text);
    return report;
  }

  std::string restored(const std::string& rel) {
    return read_file(target_.root() + "/restored/" + rel);
  }
  bool restored_exists(const std::string& rel) {
    return exists(target_.root() + "/restored/" + rel);
  }

  // Held for the whole test, so that conversions to local time do not depend on the machine's
  // zone.
  qv::testing::ScopedTz tz_{"UTC"};
  Target target_;
  Installation installation_;
  qv::HdbInstallation* old_installation_ = nullptr;
  HDBLIST_VOLUME_LOOKUP old_lookup_ = nullptr;
  qv::DbTextLookup old_texts_ = nullptr;
  std::string resource_;
  HDB* db_ = nullptr;
  HDB_LIST* list_ = nullptr;
  Catalog catalog_;
  ShelfMedia media_;
  RecordingProgress progress_;
  // A member rather than a local of run(), so a test can read the totals after the pass.
  RESTORE_RUN run_;
  std::FILE* report_ = nullptr;
};

// The three times lie 50 million seconds apart, so T2 - 2 and T2 + 100 fall clearly between two
// versions.
const std::time_t T1 = 1600000000;  // even seconds
const std::time_t T2 = 1650000000;
const std::time_t T3 = 1700000000;

// The version queries over a name record: three copies of one backup time
// (media 1, 2, 3), an older version, and an empty record at the head.
TEST_F(Selection, TheVersionQueriesTakeTheWindowsCopiesAndPassEmptyRecords) {
  // Listed oldest first, so the chain reads from its head: the empty record of T3, then sessions
  // 7, 6 and 5 of T2, then session 4 of T1.
  file("docs", "a.txt",
       {{1, 4, static_cast<std::uint32_t>(T1)},
        {1, 5, static_cast<std::uint32_t>(T2)},
        {2, 6, static_cast<std::uint32_t>(T2)},
        {3, 7, static_cast<std::uint32_t>(T2)},
        {0, 0, static_cast<std::uint32_t>(T3), 0}},
       [](DBDATA_SET* names) {
         RESTORE_VERSION first;
         std::vector<std::uint16_t> sessions, media;
         // No end: the newest taken copies, the empty record passed over.
         ASSERT_EQ(RestoreOp_QueryVersions(names, 0, 0, &first, &sessions, &media), nullptr);
         // The two lists run in parallel and each ends with a 0: session 7 is on medium 3, session
         // 6 on medium 2, session 5 on medium 1.
         EXPECT_EQ(sessions, (std::vector<std::uint16_t>{7, 6, 5, 0}));
         EXPECT_EQ(media, (std::vector<std::uint16_t>{3, 2, 1, 0}));
         EXPECT_EQ(first.session, 7);
         // A window before T2 takes the older version alone.
         ASSERT_EQ(
             RestoreOp_QueryVersions(names, static_cast<std::uint32_t>(T1),
                                     static_cast<std::uint32_t>(T2 - 2), &first, &sessions, &media),
             nullptr);
         EXPECT_EQ(sessions, (std::vector<std::uint16_t>{4, 0}));
         EXPECT_EQ(first.time, static_cast<std::uint32_t>(T1));
         // A window with nothing in it: empty lists and a zeroed first.
         ASSERT_EQ(RestoreOp_QueryVersions(names, 1, 2, &first, &sessions, &media), nullptr);
         // The closing 0 is there even when nothing was found, so a reader can run up to it
         // without checking for an empty list.
         EXPECT_EQ(sessions, (std::vector<std::uint16_t>{0}));
         EXPECT_EQ(first.session, 0);
         // From the head of the save chain: the empty record is passed over.
         RESTORE_VERSION v;
         ASSERT_EQ(RestoreOp_FirstVersion(
                       names, qv::get_le32(names->current->data + dbdata_set::kFirstSave), &v),
                   nullptr);
         EXPECT_EQ(v.session, 7);
         EXPECT_EQ(v.medium, 3);
         // An index of 0 stands for no chain. That is no error; the version comes back with
         // session 0.
         ASSERT_EQ(RestoreOp_FirstVersion(names, 0, &v), nullptr);
         EXPECT_EQ(v.session, 0);
       });
}

TEST_F(Selection, ASelectionOverSeveralMediaAsksForTheBusiestExclusiveMediumFirst) {
  // Medium 2 alone holds the newest a.txt and d.txt, and c.txt as medium 1
  // does; medium 1 alone holds b.txt and the old a.txt.
  file("\\docs", "a.txt", {{1, 1, T1}, {2, 1, T2}});
  file("\\docs", "b.txt", {{1, 1, T1}});
  file("\\docs", "c.txt", {{1, 1, T1}, {2, 1, T1}});
  file("\\docs\\sub", "d.txt", {{2, 1, T2}});
  file("\\other", "e.txt", {{1, 1, T1}});
  item(1, 1, "docs/", "", T1);
  item(1, 1, "docs/a.txt", "old a", T1);
  item(1, 1, "docs/b.txt", "b", T1);
  item(1, 1, "docs/c.txt", "c from 1", T1);
  item(1, 1, "other/", "", T1);
  item(1, 1, "other/e.txt", "e", T1);
  item(2, 1, "docs/", "", T1);
  item(2, 1, "docs/a.txt", "new a", T2);
  item(2, 1, "docs/c.txt", "c from 2", T1);
  item(2, 1, "docs/sub/", "", T2);
  item(2, 1, "docs/sub/d.txt", "d", T2);
  auto op = operation(specs({spec("\\docs\\*")}));
  ASSERT_EQ(run(op.get()), nullptr);
  // Medium 2 is the only source of two wanted files, a.txt and d.txt, medium 1 of just one, b.txt.
  // So 2 comes first and also supplies c.txt, which leaves b.txt for medium 1.
  EXPECT_EQ(media_.mounted, (std::vector<std::uint16_t>{2, 1}));
  EXPECT_EQ(restored("docs/a.txt"), "new a");
  EXPECT_EQ(restored("docs/b.txt"), "b");
  EXPECT_EQ(restored("docs/c.txt"), "c from 2");
  EXPECT_EQ(restored("docs/sub/d.txt"), "d");
  EXPECT_FALSE(restored_exists("other"));
  // The item docs/ is on both media and docs/sub/ on medium 2.
  EXPECT_EQ(run_.totals.items.restoredCount, 7);  // 4 files and 3 directories
  // Only files count here, and c.txt counts once although two media hold it.
  EXPECT_EQ(op->selectedCount, 4);
}

TEST_F(Selection, AMediumThatDoesNotKnowItsIdIsFoundByItsLabel) {
  file("\\docs", "a.txt", {{2, 1, T1}});
  item(2, 1, "docs/", "", T1);
  item(2, 1, "docs/a.txt", "a", T1);
  media_.shelf[2].id = 0;  // as the media driver mounts it
  // Set after the items, because creating the session wrote id 2 and "TAPE-2". With the id gone,
  // the label is what leads the catalog back to medium 2.
  media_.shelf[2].name = "LABEL-2";
  auto op = operation(specs({spec("\\docs\\*")}));
  ASSERT_EQ(run(op.get()), nullptr);
  EXPECT_EQ(restored("docs/a.txt"), "a");
}

TEST_F(Selection, AMediumThatIsNotTheOneAskedForEndsThePassesInsteadOfLooping) {
  file("\\docs", "a.txt", {{2, 1, T1}});
  item(1, 1, "docs/", "", T1);
  item(1, 1, "docs/other.txt", "x", T1);
  item(2, 1, "docs/a.txt", "a", T1);
  // The selection wants medium 2, but medium 1 is mounted every time. Asking again would bring the
  // same medium, so a single mount is expected.
  media_.always = 1;
  auto op = operation(specs({spec("\\docs\\*")}));
  ASSERT_EQ(run(op.get()), nullptr);
  EXPECT_EQ(media_.mounted, std::vector<std::uint16_t>{1});
  EXPECT_TRUE(progress_.Saw(VQRS_ERR_OTHER_MEDIUM));
  EXPECT_FALSE(restored_exists("docs/a.txt"));
  ASSERT_NE(op->leftOver, nullptr);  // a.txt is left over
  EXPECT_EQ(op->leftOver->count, 1u);
}

TEST_F(Selection, APlainNameWithAWindowRestoresTheOlderVersion) {
  file("\\docs", "a.txt", {{1, 1, T1}, {1, 2, T2}, {1, 3, T3}});
  item(1, 1, "docs/", "", T1);
  item(1, 1, "docs/a.txt", "first", T1);
  item(1, 2, "docs/", "", T1);
  item(1, 2, "docs/a.txt", "second", T2);
  item(1, 3, "docs/", "", T1);
  item(1, 3, "docs/a.txt", "third", T3);
  // The window runs from T1 to 100 seconds after T2. T3 lies above its end, and of T1 and T2 the
  // newer is taken, which is session 2.
  auto op = operation(specs({spec("\\docs\\a.txt", T1, T2 + 100)}));
  ASSERT_EQ(run(op.get()), nullptr);
  EXPECT_EQ(restored("docs/a.txt"), "second");
  EXPECT_EQ(media_.mounted.size(), 1u);
}

TEST_F(Selection, ExclusionsAndMediaUnknownToTheInstallationAreNotSelected) {
  file("\\docs", "a.txt", {{1, 1, T1}});
  file("\\docs", "b.log", {{1, 1, T1}});
  file("\\docs", "c.txt", {{3, 1, T1}});  // medium 3 is no longer known
  catalog_.media = {1};
  item(1, 1, "docs/", "", T1);
  item(1, 1, "docs/a.txt", "a", T1);
  item(1, 1, "docs/b.log", "b", T1);
  auto op = operation(specs({spec("\\docs\\*")}));
  op->excludes = specs({spec("\\docs\\*.log")});
  ASSERT_EQ(run(op.get()), nullptr);
  EXPECT_EQ(restored("docs/a.txt"), "a");
  EXPECT_FALSE(restored_exists("docs/b.log"));
  // Of the three files only a.txt counts: b.log is excluded, and the single copy of c.txt is on a
  // medium the catalog does not know.
  EXPECT_EQ(op->selectedCount, 1);
}

TEST_F(Selection, VersionsNotFoundAreReportedAsSkippedAndHandedBack) {
  file("\\docs", "a.txt", {{1, 1, T1}});
  // The selection goes by the history and accepts this version. Only the pass over medium 1, which
  // holds just session 1, can find that it is missing.
  file("\\docs", "gone1.txt", {{1, 7, T1}});  // a session the medium lacks
  file("\\docs", "gone2.txt", {{1, 7, T1}});
  item(1, 1, "docs/", "", T1);
  item(1, 1, "docs/a.txt", "a", T1);
  auto op = operation(specs({spec("\\docs\\*")}));
  const std::string report = run_reporting(op.get());
  EXPECT_NE(report.find("\nSkipped files:\n\n\\docs\n          gone1.txt, gone2.txt\n"),
            std::string::npos)
      << report;
  ASSERT_NE(op->leftOver, nullptr);
  EXPECT_EQ(op->leftOver->count, 2u);
  JOBPARM_FILESPEC first{};
  ASSERT_EQ(CL_Get(op->leftOver, 0, &first), nullptr);
  EXPECT_STREQ(first.path, "\\docs\\gone1.txt");
  // The end of the window is the version's own time. As an end on a version takes it, restoring
  // from this entry asks for the same version again.
  EXPECT_EQ(first.to.time, static_cast<std::uint32_t>(T1));
}

TEST_F(Selection, ADeclinedSkippedFilesPromptStillReportsTheVersionsNotRestored) {
  file("\\docs", "gone.txt", {{1, 7, T1}});
  file("\\docs", "a.txt", {{1, 1, T1}});
  item(1, 1, "docs/", "", T1);
  item(1, 1, "docs/a.txt", "a", T1);
  progress_.quiet = false;
  // The single reply 0 declines the prompt. The file is still reported, but nothing is handed back
  // in leftOver, unlike in the test before.
  progress_.replies = {0};
  auto op = operation(specs({spec("\\docs\\*")}));
  const std::string report = run_reporting(op.get());
  EXPECT_EQ(progress_.questions, std::vector<std::uint32_t>{VQRS_ASK_SKIPPED});
  EXPECT_NE(report.find("\\docs\n          gone.txt\n"), std::string::npos) << report;
  EXPECT_EQ(op->leftOver, nullptr);
}

TEST_F(Selection, ASkippedListWrapsBeforeColumnEighty) {
  std::vector<std::string> names;
  // Each name has 25 characters. With the indent of 10 and ", " between names, two take 62 columns
  // and three would take 89, so eight names need about four lines.
  for (int i = 0; i < 8; ++i) names.push_back("a-rather-long-file-name-" + std::to_string(i));
  for (const std::string& n : names) file("\\d", n.c_str(), {{1, 9, T1}});
  file("\\d", "x", {{1, 1, T1}});
  item(1, 1, "d/", "", T1);
  item(1, 1, "d/x", "x", T1);
  auto op = operation(specs({spec("\\d\\*")}));
  const std::string report = run_reporting(op.get());
  std::size_t at = report.find("\\d\n");
  ASSERT_NE(at, std::string::npos) << report;
  std::size_t lines = 0;
  // Skips the three characters of the directory line, then reads to the end of the report. Every
  // line that is not empty has to be an indented line of names, so nothing else may follow the
  // list.
  for (std::size_t from = at + 3; from < report.size();) {
    std::size_t end = report.find('\n', from);
    if (end == std::string::npos) end = report.size();
    const std::string line = report.substr(from, end - from);
    if (!line.empty()) {
      EXPECT_LT(line.size(), 80u) << line;
      EXPECT_EQ(line.rfind("          ", 0), 0u) << line;
      ++lines;
    }
    from = end + 1;
  }
  EXPECT_GE(lines, 3u);
}

TEST_F(Selection, TwoRestoresOfOneInstallationKeepTheirOwnWorkingFiles) {
  file("\\docs", "a.txt", {{1, 1, T1}});
  closeHistory();
  // The phases are called one by one instead of through run(), so that both operations stand
  // between selection and media pass at the same time. Their tags differ, as those of two jobs
  // would.
  auto first = operation(specs({spec("\\docs\\*")}), "000001:122626:201500:001");
  first->progress = &progress_;
  ASSERT_EQ(first->Prepare(), nullptr);
  ASSERT_EQ(first->Start(), nullptr);
  ASSERT_EQ(first->BeforeMediaPasses(), nullptr);
  // The second one lists in its own history list, as another process does.
  HDB_LIST* other = HDBLIST_New(qv::testing::dir_path(g_history_dir), ".KVB");
  auto second = operation(specs({spec("\\docs\\*")}), "000002:122626:201501:001");
  second->historyList = other;
  second->progress = &progress_;
  ASSERT_EQ(second->Prepare(), nullptr);
  ASSERT_EQ(second->Start(), nullptr);
  ASSERT_EQ(second->BeforeMediaPasses(), nullptr);
  std::set<std::string> dirs;
  for (const auto& e : std::filesystem::directory_iterator(g_history_dir))
    if (e.is_directory()) dirs.insert(e.path().filename().string());
  // One working directory for each operation. The history's own files lie directly in this
  // directory and are not counted.
  EXPECT_EQ(dirs.size(), 2u);
  ASSERT_EQ(second->Finish(), nullptr);
  // The operation holds a plain pointer to the other list, so it is destroyed before the list is
  // freed.
  second.reset();
  HDBLIST_Free(other);
  // The first one's Selected File Database is still there and still
  // knows what it selected.
  int pending = 0;
  // Asked only after the second restore has finished and cleaned up, since that is when it could
  // have taken the first one's files with it.
  ASSERT_EQ(SF_HasPending(first->selected, &pending), nullptr);
  EXPECT_EQ(pending, 1);
  std::size_t files = 0;
  for (const auto& d : std::filesystem::directory_iterator(g_history_dir))
    if (d.is_directory())
      for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(d.path())) ++files;
  EXPECT_GE(files, 4u);
  ASSERT_EQ(first->Finish(), nullptr);
  for (const auto& e : std::filesystem::directory_iterator(g_history_dir))
    EXPECT_FALSE(e.is_directory()) << e.path();
}

}  // namespace

namespace {

TEST_F(Selection, AnExistingTargetDecidesUnderNeverAndOlder) {
  struct Case {
    std::int32_t mode;
    std::time_t existing;  // time of the file already at the target
    bool selected;
  };
  const Case cases[] = {
      {RESTORE_OVERWRITE_NEVER, T1, false},
      {RESTORE_OVERWRITE_OLDER, T3, false},  // the target is newer than the version
      {RESTORE_OVERWRITE_OLDER, T1, true},   // the target is older
      {RESTORE_OVERWRITE_ALWAYS, T3, true},
  };
  // The version's time T2 lies between the two times used for the existing file, so T1 makes the
  // target older and T3 makes it newer.
  file("\\docs", "a.txt", {{1, 1, T2}});
  closeHistory();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::filesystem::create_directories(target_.root() + "/restored/docs");
    // Written anew in each round, because the modification time is what the case varies.
    write_file(target_.root() + "/restored/docs/a.txt", "there", c.existing);
    auto op = operation(specs({spec("\\docs\\*")}));
    op->overwriteMode = c.mode;
    op->progress = &progress_;
    // Has to be set before BeforeMediaPasses: the count checked right after it already depends on
    // the file found at the target.
    op->target = target_.target();
    ASSERT_EQ(op->Prepare(), nullptr);
    ASSERT_EQ(op->Start(), nullptr);
    ASSERT_EQ(op->BeforeMediaPasses(), nullptr);
    EXPECT_EQ(op->selectedCount, c.selected ? 1 : 0);
    // No media pass ran, so a selected version is still outstanding when Finish is called, and
    // this test supplies no reply to a question.
    progress_.quiet = true;
    EXPECT_EQ(op->Finish(), nullptr);
  }
}

}  // namespace

// --- the latest-session restore ------------------------------------------------

namespace {

// Reuses the history, catalog and shelf of the selection tests. The operation is set up like
// theirs and differs in its type, its code and its tag.
class LatestSession : public Selection {
 protected:
  std::unique_ptr<LatestSessionRestore> latest(CL* includes) {
    auto op = std::make_unique<LatestSessionRestore>();
    op->operationCode = RESTORE_OP_RQ;
    op->includes = includes;
    op->sourceResource = RESNAME_New();
    RESNAME_Parse(op->sourceResource, kResource);
    op->restoreResource = RESNAME_Clone(op->sourceResource);
    op->restorePath = PATH_New(PATH_DEFAULT_CAPACITY);
    PATH_SetNameSpace(op->restorePath, 2);
    PATH_SetPath(op->restorePath, "/restored");
    op->redirected = 1;
    op->nameSpace = 2;
    op->overwriteMode = RESTORE_OVERWRITE_ALWAYS;
    op->historyList = list_;
    op->catalog = &catalog_;
    op->jobTag = "RQ1";
    return op;
  }
};

TEST_F(LatestSession, RestoresTheFilesWhoseNewestVersionTheLatestSessionsMediumHolds) {
  file("\\docs", "a.txt", {{1, 1, T1}, {1, 2, T2}});
  file("\\docs", "b.txt", {{1, 1, T1}});
  file("\\docs", "c.txt", {{1, 1, T1}, {2, 3, T3}});  // newer on another medium
  file("\\other", "e.txt", {{1, 1, T1}});
  // Session 2 is the latest because its 300 beats 100 and 200. Session 3 has a higher number but
  // loses, so the number does not decide, and the entry with 900 does not take part.
  catalog_.sessions = {{1, 1, 0x1106, 100, 0},
                       {2, 1, 0x1107, 300, 0},
                       {3, 2, 0x1108, 200, 0},
                       {4, 2, 0x1301, 900, 0}};  // not a backup session
  item(1, 1, "docs/", "", T1);
  item(1, 1, "docs/a.txt", "old a", T1);
  item(1, 1, "docs/b.txt", "b", T1);
  item(1, 1, "docs/c.txt", "old c", T1);
  item(1, 1, "other/", "", T1);
  item(1, 1, "other/e.txt", "e", T1);
  item(1, 2, "docs/", "", T1);
  item(1, 2, "docs/a.txt", "new a", T2);
  item(2, 3, "docs/", "", T1);
  item(2, 3, "docs/c.txt", "new c", T3);
  auto op = latest(specs({spec("\\docs\\*")}));
  ASSERT_EQ(run(op.get()), nullptr);
  EXPECT_EQ(op->latest.session, 2);
  EXPECT_EQ(media_.mounted, std::vector<std::uint16_t>{1});
  EXPECT_EQ(restored("docs/a.txt"), "new a");
  // b.txt comes from session 1, not from the latest session. What counts is that its newest
  // version is on the latest session's medium.
  EXPECT_EQ(restored("docs/b.txt"), "b");
  EXPECT_FALSE(restored_exists("docs/c.txt")) << "the history knows a newer c.txt";
  EXPECT_FALSE(restored_exists("other"));
  // The working files went with the run.
  for (const auto& e : std::filesystem::directory_iterator(g_history_dir))
    EXPECT_FALSE(e.is_directory()) << e.path();
}

TEST_F(LatestSession, AVolumeWithoutBackupSessionsHasNothingToRestore) {
  file("\\docs", "a.txt", {{1, 1, T1}});
  catalog_.sessions = {{4, 2, 0x1301, 900, 0}};
  // History and medium both hold the file, so the missing backup session is the only reason for
  // the error.
  item(1, 1, "docs/a.txt", "a", T1);
  auto op = latest(specs({spec("\\docs\\*")}));
  ERRREC* e = run(op.get());
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(EH_Contains(e, VQRS_ERR_NO_SESSION));
  EH_Delete(e);
  // The error has to come before any medium is asked for.
  EXPECT_TRUE(media_.mounted.empty());
}

}  // namespace
