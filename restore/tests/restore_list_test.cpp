// The Restore List and its resolver: which entry applies to an item in a
// directory (the exact entry of its own directory, else the best wildcard
// entry inherited along the directory chain), popping a directory, the
// case rule of the list, the record's byte layout and its dump.
#include "restore/restore_list.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/file_history.h"
#include "database/testing/db_testing.h"
#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "platform/byte_codec.h"
#include "platform/testing/scoped_home.h"

namespace {

// One row of the list, handed to LIST_AddEntry as it stands. A row that leaves out the last two
// members gets precedence 0 and is an inclusion.
struct Entry {
  std::uint32_t dir;
  const char* name;
  bool wildcard;
  bool inherited;
  std::uint16_t precedence = 0;
  bool included = true;
};

// One question to the resolver: entries are added, the chain is pushed, pops directories are taken
// off again, and item is looked up in dir. dir is passed on its own, so a case may ask for a
// directory that is no longer on the stack, as the last one does.
struct Case {
  const char* what;
  std::vector<Entry> entries;
  std::vector<std::uint32_t> chain;  // directories pushed, root first
  std::uint32_t dir;
  const char* item;
  const char* expected;  // null: no entry applies
  bool with_case = false;
  int pops = 0;
};

// Holds one list database and a cursor on it. A test calls open() itself, since the case rule
// differs between tests, and may call it again for a fresh, empty list.
class RestoreList : public ::testing::Test {
 protected:
  // Starts with close(), so a second call in the same test replaces the database of the first. The
  // new database has to be unlocked after DB_Create before its tables are opened here.
  void open(bool with_case) {
    close();
    std::filesystem::create_directories(home_.sub("hdb"));
    db_ = RLDB_New(qv::testing::dir_path(home_.sub("hdb")), "4.0a", -1, ".KVB");
    ASSERT_NE(db_, nullptr);
    // Clears what may be left in the directory. The result is dropped on purpose, so a failure to
    // remove does not end the test.
    EH_Delete(DB_Remove(db_));
    ASSERT_EQ(DB_Create(db_), nullptr);
    ASSERT_EQ(DB_Unlock(db_), nullptr);
    ASSERT_EQ(DB_OpenTables(db_), nullptr);
    // Set before the cursor is made and before entries are added, so the whole case runs under one
    // rule.
    db_->nameCase = with_case ? 1 : 0;
    cursor_ = static_cast<DBRESTORE_LIST*>(LIST_RECORD_New(db_, LISTDB_KEY));
  }
  // Frees the cursor before the database it reads, then closes, removes and frees the database.
  // Both pointers are checked and reset, so a repeated call, or one after an open() that stopped
  // halfway, does nothing harmful.
  void close() {
    if (cursor_) DBREC_Free(cursor_);
    cursor_ = nullptr;
    if (db_) {
      EH_Delete(DB_Close(db_));
      EH_Delete(DB_Remove(db_));
      DB_Free(db_);
    }
    db_ = nullptr;
  }
  void TearDown() override { close(); }

  qv::testing::ScopedHome home_;
  LISTDB* db_ = nullptr;
  DBRESTORE_LIST* cursor_ = nullptr;
};

// Builds a new list for each case and compares the name of the entry under the cursor after the
// lookup with the expected one. Names within a case differ, so the name alone tells which entry
// won.
TEST_F(RestoreList, TheResolverTakesTheEntryThatAppliesByPrecedence) {
  // Together the cases fix a ranking. A plain entry with the item's name comes first, even at
  // precedence 0 against a wildcard's 900. Among wildcards the higher precedence wins (300 in
  // directory 1 over 5 in directory 2), at equal precedence an exclusion wins over an inclusion,
  // and only then does the deeper directory win. So "*.log" excluded in directory 1 beats "*"
  // included in directory 2 at 0 each, but loses once "*" has precedence 7.
  const std::vector<Case> cases = {
      {"an exact entry of the item's directory wins over its wildcard",
       {{2, "*.txt", true, true}, {2, "a.txt", false, false}},
       {1, 2},
       2,
       "a.txt",
       "a.txt"},
      {"a wildcard of the item's own directory applies without inheritance",
       {{2, "*.txt", true, false}},
       {1, 2},
       2,
       "a.txt",
       "*.txt"},
      {"a parent's wildcard that is not inherited does not apply below it",
       {{1, "*.txt", true, false}},
       {1, 2},
       2,
       "a.txt",
       nullptr},
      {"a parent's inherited wildcard does",
       {{1, "*.txt", true, true}},
       {1, 2, 3},
       3,
       "a.txt",
       "*.txt"},
      {"the deeper directory's wildcard before the parent's",
       {{1, "*.txt", true, true}, {2, "?.txt", true, true}},
       {1, 2},
       2,
       "b.txt",
       "?.txt"},
      {"a higher precedence wins over a deeper entry",
       {{1, "*.txt", true, true, 300}, {2, "?.txt", true, true, 5}},
       {1, 2},
       2,
       "b.txt",
       "*.txt"},
      {"an inherited plain entry of a parent with the item's name is taken at once",
       {{1, "a.txt", false, true}, {2, "*", true, true, 900}},
       {1, 2},
       2,
       "a.txt",
       "a.txt"},
      {"a name that matches nothing has no entry",
       {{1, "*.txt", true, true}},
       {1, 2},
       2,
       "a.doc",
       nullptr},
      {"without the case rule names compare without case",
       {{2, "A.TXT", false, false}},
       {1, 2},
       2,
       "a.txt",
       "A.TXT"},
      {"with the case rule an exact entry must match in case",
       {{2, "A.TXT", false, false}},
       {1, 2},
       2,
       "a.txt",
       nullptr,
       true},
      {"with the case rule a wildcard compares with case",
       {{1, "*.TXT", true, true}},
       {1, 2},
       2,
       "a.txt",
       nullptr,
       true},
      {"at equal precedence an exclusion wins over a broader inclusion",
       {{2, "*", true, true, 0, true}, {2, "*.log", true, true, 0, false}},
       {1, 2},
       2,
       "b.log",
       "*.log"},
      {"and over a narrower one",
       {{2, "*.log", true, true, 0, true}, {2, "*", true, true, 0, false}},
       {1, 2},
       2,
       "b.log",
       "*"},
      {"a parent's exclusion over the directory's own inclusion",
       {{1, "*.log", true, true, 0, false}, {2, "*", true, true, 0, true}},
       {1, 2},
       2,
       "b.log",
       "*.log"},
      {"a higher precedence inclusion over an exclusion",
       {{1, "*.log", true, true, 0, false}, {2, "*", true, true, 7, true}},
       {1, 2},
       2,
       "b.log",
       "*"},
      {"popping a directory removes exactly its entries",
       {{1, "*.txt", true, true}, {2, "a*", true, true}, {3, "*", true, true}},
       {1, 2, 3},
       2,
       "a.txt",
       "a*",
       false,
       1},
      {"popping back to the root leaves the root's entries",
       {{1, "*.txt", true, true}, {2, "a*", true, true}},
       {1, 2},
       2,
       "a.txt",
       "*.txt",
       false,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new database per case keeps entries of earlier cases from applying, as the cases reuse the
    // same directory numbers.
    open(c.with_case);
    for (const Entry& e : c.entries)
      ASSERT_EQ(LIST_AddEntry(cursor_, e.dir, e.name, e.wildcard, e.inherited, e.included, 0, 0,
                              e.precedence),
                nullptr);
    LIST_RESOLVER resolver;
    LIST_ResolverInit(&resolver, cursor_);
    // Pushed root first, because the position in the chain is what makes one wildcard deeper than
    // another. The numbers need no path table here.
    for (std::uint32_t d : c.chain) ASSERT_EQ(LIST_ResolverPush(&resolver, d), nullptr);
    for (int i = 0; i < c.pops; ++i) LIST_ResolverPop(&resolver);
    // Success is a null result with the cursor left on the winning record, which is why the name
    // is read from cursor_ and not from the resolver.
    ERRREC* e = LIST_ResolverFind(&resolver, c.dir, c.item, nullptr);
    if (c.expected) {
      ASSERT_EQ(e, nullptr);
      EXPECT_STREQ(cursor_->NamePtr(), c.expected);
    } else {
      // Finding nothing is reported as an error record, which the caller owns and deletes.
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->code, LIST_ERR_NO_ENTRY);
      EH_Delete(e);
    }
  }
}

// Uses numbers whose four bytes all differ, so a swapped byte order or a shifted offset shows up.
// The precedence is left out of the call and must be stored as 0.
TEST_F(RestoreList, TheRecordHoldsItsFieldsAtTheirOffsetsAndDumpsThem) {
  open(false);
  ASSERT_EQ(LIST_AddEntry(cursor_, 0x01020304, "*.doc", true, false, true, 315607514u, 0x11223344u),
            nullptr);
  // LIST_AddEntry leaves the cursor on the record it added, so the raw bytes can be read without a
  // search.
  const std::uint8_t* r = cursor_->current->data;
  EXPECT_EQ(qv::get_le32(r + 4), 0x01020304u);
  EXPECT_EQ(r[12], 1);
  EXPECT_EQ(r[13], 0);
  EXPECT_EQ(qv::get_le16(r + 14), 0);
  EXPECT_EQ(r[16], 1);
  EXPECT_EQ(qv::get_le32(r + 20), 315607514u);
  EXPECT_EQ(qv::get_le32(r + 24), 0x11223344u);
  EXPECT_STREQ(reinterpret_cast<const char*>(r + 28), "*.doc");
  // The name starts at byte 28 and is stored with its terminating zero: "*.doc" takes 5 + 1 bytes,
  // so the record is 34 long.
  EXPECT_EQ(cursor_->current->length, 28 + 6);
  const std::string dump = qv::dbrec_capture([&](std::FILE* out) { cursor_->Dump(out); });
  // The dump prints the index in decimal: 0x01020304 is 16909060.
  EXPECT_NE(dump.find("\n\n  Path index     :  16909060"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\n  Wildcard       :  TRUE"), std::string::npos);
  EXPECT_NE(dump.find("\n  Inherited      :  FALSE"), std::string::npos);
  EXPECT_NE(dump.find("\n  Name           :  *.doc"), std::string::npos);
  EXPECT_EQ(qv::dbrec_type_name(cursor_), "DBRESTORE_LIST");
}

TEST_F(RestoreList, TheWildcardFilterPassesOnlyWildcardEntries) {
  open(false);
  ASSERT_EQ(LIST_AddEntry(cursor_, 5, "plain", false, true, true, 0, 0), nullptr);
  ASSERT_EQ(LIST_AddEntry(cursor_, 5, "wild*", true, true, true, 0, 0), nullptr);
  // A cursor of its own, so the filter is set on this scan and not on the fixture's cursor.
  DBLIST_RECORD* scan = LIST_RECORD_New(db_, LISTDB_KEY);
  LIST_WildcardFilter(scan);
  std::vector<std::string> seen;
  ERRREC* e = DBREC_Search(scan, DBKEY_First, DBKEY_Next);
  // The scan ends when the search returns an error. The bound of 4 stops it if the end is not
  // reported, with only two entries in the list.
  while (!e && seen.size() < 4) {
    seen.emplace_back(scan->NamePtr());
    e = DBREC_Search(scan, DBKEY_Next, DBKEY_Next);
  }
  EH_Delete(e);
  DBREC_Free(scan);
  EXPECT_EQ(seen, std::vector<std::string>{"wild*"});
}

// A path table of a history database beside the list, for the resolver's
// walk along the directories of the items as they arrive.
class ResolverWalk : public RestoreList {
 protected:
  // Puts the history database into the same directory as the list, after open() has created that
  // directory. Directory numbers now come from real path records instead of being made up by the
  // test.
  void SetUp() override {
    open(false);
    hdb_ = HDB_New(qv::testing::dir_path(home_.sub("hdb")), "[T]S/V:", "4.0a", -1, ".KVB");
    ASSERT_EQ(EH_Consume(DB_Create(hdb_)), 0u);  // left locked: directories are added
    ASSERT_EQ(EH_Consume(DB_OpenTables(hdb_)), 0u);
    paths_ = DBPATH_New(hdb_, HDB_KEY_PATH);
  }
  // Releases the path record first, then unlocks the database that SetUp left locked before
  // closing it. The pointers are reset because the tests call TearDown and SetUp themselves
  // between cases, and the framework calls TearDown once more at the end.
  void TearDown() override {
    if (paths_) DBREC_Free(paths_);
    paths_ = nullptr;
    if (hdb_) {
      EH_Delete(DB_Unlock(hdb_));
      EH_Delete(DB_Close(hdb_));
      EH_Delete(DB_Remove(hdb_));
      DB_Free(hdb_);
    }
    hdb_ = nullptr;
    close();
  }
  // The added backslash closes the last part, and empty parts are dropped: \a\1.c gives "a" and
  // "1.c", and a lone backslash gives an empty list, which stands for the root.
  static std::vector<std::string> components(const std::string& text) {
    std::vector<std::string> out;
    std::string part;
    for (char c : text + "\\") {
      if (c != '\\') {
        part += c;
      } else if (!part.empty()) {
        out.push_back(part);
        part.clear();
      }
    }
    return out;
  }
  // The results of PATH_Append are not looked at, so a path that does not fit comes back with
  // fewer components than comps. The walk test relies on this to detect such paths. The caller
  // deletes the path.
  static PATH* path_of(const std::vector<std::string>& comps) {
    PATH* p = PATH_New(PATH_DEFAULT_CAPACITY);
    PATH_SetRoot(p);
    for (const std::string& c : comps) PATH_Append(p, c.c_str());
    return p;
  }
  // Gives the number of a directory, adding it to the path table if needed. It moves paths_ to
  // that record.
  std::uint32_t directory(const std::string& text) {
    PATH* p = path_of(components(text));
    EXPECT_EQ(EH_Consume(DBPATH_FindOrAdd(paths_, p)), 0u) << text;
    PATH_Delete(p);
    return paths_->GetIndex();
  }
  // The codes of a chain (deleted).
  static std::string codes(ERRREC* e) {
    std::string text;
    // Each code gets a space in front, so codes 5 and 7 give " 5 7" and a null chain gives an
    // empty string. Comparisons below build their expected text the same way.
    for (const ERRREC* r = e; r; r = r->next) text += " " + std::to_string(r->code);
    EH_Delete(e);
    return text;
  }
  // The entry found, or the codes of the chain.
  static std::string outcome(ERRREC* e, DBRESTORE_LIST* cursor) {
    // The cursor is read only when there is no error, since only then does it stand on the entry
    // found. An exclusion "*.log" of directory 3 reads "*.log - in 3".
    if (e) return codes(e);
    return std::string(cursor->NamePtr()) + (cursor->GetIncluded() ? " +" : " -") + " in " +
           std::to_string(cursor->GetPathIndex());
  }

  HDB* hdb_ = nullptr;
  DBPATH* paths_ = nullptr;
};

// Runs three resolvers side by side over the same items. One follows from directory to directory,
// one is rebuilt for each item and serves as the reference, and one follows without adding
// directories. Their errors, their state and the entries they find must agree at each step.
TEST_F(ResolverWalk, FollowingTheItemsDirectoriesDecidesAsARebuildForEachDirectory) {
  std::string deep;
  for (int level = 1; level <= 140; ++level) deep += "\\d" + std::to_string(level);
  const std::string long_name(200, 'n');
  struct Listed {
    const char* dir;
    const char* name;
    bool wildcard, inherited, included;
  };
  // With add false, the directories of the items are only looked up, so some of them cannot be
  // located and the walk has to go on after that error.
  struct Walk {
    const char* what;
    std::vector<Listed> listed;
    std::vector<std::string> items;  // in the order they arrive
    bool add = true;
  };
  // Goes down 140 levels with two items in each, then climbs back seven levels at a time. After
  // each climb it jumps to a sibling directly under \d1, so the resolver must drop nearly the
  // whole chain and later take it up again.
  auto down_and_up = [&] {
    std::vector<std::string> items;
    std::string dir;
    for (int level = 1; level <= 140; ++level) {
      dir += "\\d" + std::to_string(level);
      items.push_back(dir + "\\f.txt");
      items.push_back(dir + "\\f.log");
    }
    for (int level = 140; level >= 1; level -= 7) {
      // Cuts the deep path just before the next level. At level 140 there is no \d141, find gives
      // npos and the whole path is kept. At level 7 the first match of \d8 is level 8 itself, as
      // \d80 comes later.
      items.push_back(deep.substr(0, deep.find("\\d" + std::to_string(level + 1))) + "\\up.txt");
      // Level 21 is one of the steps (140 - 17 * 7), so \d1\side21\x.log meets its own plain
      // entry, while the other side directories have only the wildcard inherited from the root.
      items.push_back("\\d1\\side" + std::to_string(level) + "\\x.log");
    }
    return items;
  };
  const std::vector<Walk> walks = {
      {"a deep chain down past the resolver's limit and back up, with sibling jumps",
       {{"\\", "*", true, true, true},
        {"\\d1\\d2", "*.log", true, true, false},
        {"\\d1\\d2\\d3\\d4\\d5", "*.txt", true, false, false},
        {"\\d1\\side21", "x.log", false, false, true}},
       down_and_up()},
      {"a flat tree: siblings of the root and of one directory in turn",
       {{"\\a", "*.c", true, true, true},
        {"\\b", "*", true, false, true},
        {"\\a\\x", "k", false, false, false}},
       {"\\a\\1.c", "\\b\\1.c", "\\a\\x\\k", "\\a\\x\\2.c", "\\a\\y\\3.c", "\\b\\z\\4.c", "\\top.c",
        "\\a\\x\\k", "\\a\\1.c", "\\c\\1.c"}},
      {"names that differ only in case, in a list without the case rule",
       {{"\\Docs", "*.TXT", true, true, true}, {"\\docs\\Old", "*", true, true, false}},
       {"\\Docs\\a.txt", "\\docs\\b.txt", "\\DOCS\\old\\c.txt", "\\docs\\Old\\d.txt",
        "\\Docs\\e.txt"}},
      {"directories not in the path table, located without adding",
       {{"\\a", "*", true, true, true}},
       {"\\a\\1", "\\a\\missing\\2", "\\a\\3", "\\gone\\4", "\\a\\5"},
       false},
      {"a directory whose path is longer than a path holds",
       {{"\\", "*", true, true, true}},
       {"\\a\\1", "\\" + long_name + "\\" + long_name + "\\2",
        "\\" + long_name + "\\" + long_name + "\\" + long_name + "\\" + long_name + "\\" +
            long_name + "\\" + long_name + "\\3",
        "\\a\\4"}},
  };
  for (const Walk& w : walks) {
    SCOPED_TRACE(w.what);
    // The framework has already run SetUp, so the databases are taken down first. Each walk then
    // starts with an empty list and an empty path table.
    TearDown();
    SetUp();
    for (const Listed& l : w.listed)
      ASSERT_EQ(LIST_AddEntry(cursor_, directory(l.dir), l.name, l.wildcard, l.inherited,
                              l.included, 0, 0),
                nullptr);
    if (!w.add) directory("\\a");
    // Each resolver needs a cursor of its own, because a lookup leaves its answer in the cursor
    // and would overwrite that of another resolver.
    DBRESTORE_LIST* scratch_cursor = static_cast<DBRESTORE_LIST*>(LIST_RECORD_New(db_, LISTDB_KEY));
    DBRESTORE_LIST* listed_cursor = static_cast<DBRESTORE_LIST*>(LIST_RECORD_New(db_, LISTDB_KEY));
    LIST_RESOLVER following, scratch, listed;
    LIST_ResolverInit(&following, cursor_);
    LIST_ResolverInit(&scratch, scratch_cursor);
    LIST_ResolverInit(&listed, listed_cursor);
    for (const std::string& item : w.items) {
      SCOPED_TRACE(item.size() > 80 ? item.substr(item.size() - 80) : item);
      std::vector<std::string> dir = components(item);
      const std::string name = dir.back();
      dir.pop_back();
      // Following without adding, before the directory is added below: it
      // decides as following with adding does.
      std::string listed_outcome;
      if (w.add) {
        ERRREC* le = LIST_ResolverFollowListed(&listed, dir, paths_);
        listed_outcome =
            le ? codes(le)
               : outcome(LIST_ResolverFind(&listed, listed.stack.back(), name.c_str(), nullptr),
                         listed_cursor);
      }
      ERRREC* fe = LIST_ResolverFollow(&following, dir, paths_, w.add);
      // 0 stands for no directory, both here and for the rebuild, so two failures compare as
      // equal.
      const std::uint32_t followed = fe || following.stack.empty() ? 0 : following.stack.back();
      PATH* p = path_of(dir);
      // Compares the depth the path reached with the number of components asked for. It has to be
      // worked out before the path is deleted.
      const bool fits = PATH_Depth(p) == static_cast<int>(dir.size());
      ERRREC* se = LIST_ResolverRebuild(&scratch, p, paths_, w.add);
      // The rebuild leaves paths_ on the record of the item's directory, so its number is read
      // before anything else moves that cursor.
      const std::uint32_t rebuilt = se ? 0 : paths_->GetIndex();
      PATH_Delete(p);
      if (!fits) {
        // A rebuild would work on what of the path fits; following refuses it.
        ASSERT_NE(fe, nullptr);
        EXPECT_EQ(fe->code, DB_ERR_PATH_TOO_LONG);
        EH_Delete(fe);
        EH_Delete(se);
        if (w.add) {
          EXPECT_EQ(listed_outcome, " " + std::to_string(DB_ERR_PATH_TOO_LONG));
        }
        // There is no reference to compare with here. The next item of the walk shows that
        // following still works after the refusal.
        continue;
      }
      // Turning the chain into text deletes it, so the text is kept for the comparison further
      // down and fe is not touched again.
      const std::string followed_codes = codes(fe);
      EXPECT_EQ(followed_codes, codes(se));
      EXPECT_EQ(followed, rebuilt);
      // Comparing stack and cache, and not only the answers, shows a difference at the item that
      // causes it, even if the entry found happens to be the same. It is also checked after a
      // failed step.
      EXPECT_EQ(following.stack, scratch.stack);
      EXPECT_EQ(following.cache, scratch.cache);
      if (HasFailure()) break;
      // Looked up even when the directory failed, with 0 as its number: both resolvers must then
      // give the same answer as well.
      const std::string found =
          outcome(LIST_ResolverFind(&following, followed, name.c_str(), nullptr), cursor_);
      EXPECT_EQ(found, outcome(LIST_ResolverFind(&scratch, rebuilt, name.c_str(), nullptr),
                               scratch_cursor));
      if (w.add) {
        EXPECT_EQ(listed.cache, following.cache);
        // If following failed, the resolver that adds nothing must have failed with the same
        // codes. Otherwise it must have found the same entry.
        EXPECT_EQ(listed_outcome, followed_codes.empty() ? found : followed_codes);
      }
    }
    // Freed before the next round removes the database they belong to.
    DBREC_Free(listed_cursor);
    DBREC_Free(scratch_cursor);
  }
}

// The resolver is set up once and not told of the new entry, so it has to notice the change by
// itself, whether it stays in the directory, climbs or goes down.
TEST_F(ResolverWalk, AnEntryAddedWhileItsDirectoryIsHeldIsFoundThere) {
  // A directory held without entries is not looked up for an item's own
  // entry, until an entry is added to the list.
  struct Case {
    const char* what;
    const char* before;              // an entry there before the walk (null: none)
    const char* added;               // the directory of the entry "k" added during the walk
    std::vector<const char*> walk;   // the directories followed, in turn
    // An empty string means that no entry is found there.
    std::vector<const char*> found;  // "k" looked up in each, after the add: the entry's name
  };
  // The entry "k" is plain and not inherited, so it applies only in its own directory: added in
  // \a, it is found in \a but not in \a\b.
  const Case cases[] = {
      {"added in the directory held", nullptr, "\\a\\b", {"\\a\\b", "\\a\\b"}, {"k", "k"}},
      {"added in a directory above, followed back to",
       nullptr,
       "\\a",
       {"\\a\\b", "\\a"},
       {"", "k"}},
      {"added below, followed down to", nullptr, "\\a\\b\\c", {"\\a\\b", "\\a\\b\\c"}, {"", "k"}},
      {"another name there before", "\\a\\b", "\\x", {"\\a\\b", "\\x"}, {"", "k"}},
      {"none added where it is looked up", nullptr, "\\x", {"\\a\\b", "\\a"}, {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    if (c.before) {
      // The name "j" differs from "k", so the directory holds an entry and the lookup of "k" still
      // finds nothing.
      ASSERT_EQ(LIST_AddEntry(cursor_, directory(c.before), "j", false, false, true, 0, 0),
                nullptr);
    }
    LIST_RESOLVER r;
    LIST_ResolverInit(&r, cursor_);
    // Every directory of the walk is held once before the entry comes.
    for (const char* dir : c.walk)
      ASSERT_EQ(LIST_ResolverFollow(&r, components(dir), paths_, true), nullptr);
    // Back to the first directory, so that this is the one held when the entry is added.
    ASSERT_EQ(LIST_ResolverFollow(&r, components(c.walk.front()), paths_, true), nullptr);
    // Makes sure that "k" is not found beforehand, and makes the resolver do a lookup in the state
    // before the add.
    EXPECT_EQ(outcome(LIST_ResolverFind(&r, r.stack.back(), "k", nullptr), cursor_),
              " " + std::to_string(LIST_ERR_NO_ENTRY));
    // Added through the same cursor that the resolver works with.
    ASSERT_EQ(LIST_AddEntry(cursor_, directory(c.added), "k", false, false, true, 0, 0), nullptr);
    for (std::size_t i = 0; i < c.walk.size(); ++i) {
      SCOPED_TRACE(c.walk[i]);
      ASSERT_EQ(LIST_ResolverFollow(&r, components(c.walk[i]), paths_, true), nullptr);
      ERRREC* e = LIST_ResolverFind(&r, r.stack.back(), "k", nullptr);
      if (*c.found[i]) {
        EXPECT_EQ(outcome(e, cursor_),
                  std::string(c.found[i]) + " + in " + std::to_string(directory(c.walk[i])));
      } else {
        EXPECT_EQ(outcome(e, cursor_), " " + std::to_string(LIST_ERR_NO_ENTRY));
      }
    }
  }
}

// The root takes one place on the stack, so a directory at level n needs n + 1 places. The last
// level that fits is LIST_RESOLVER_DEPTH - 1.
TEST_F(ResolverWalk,
       ATreeDeeperThanTheLimitIsRefusedWithTheStacksLimitAndShallowerItemsStillResolve) {
  ASSERT_EQ(LIST_AddEntry(cursor_, directory("\\"), "*", true, true, true, 0, 0), nullptr);
  LIST_RESOLVER r;
  LIST_ResolverInit(&r, cursor_);
  std::vector<std::string> dir;
  // All levels have the same name, so directories can be told apart only by their place in the
  // chain. The last six rounds are beyond the limit, which shows that a refusal can be repeated.
  for (std::size_t level = 1; level <= LIST_RESOLVER_DEPTH + 5; ++level) {
    dir.push_back("d");
    ERRREC* e = LIST_ResolverFollow(&r, dir, paths_, true);
    if (level < LIST_RESOLVER_DEPTH) {
      ASSERT_EQ(e, nullptr) << level;
    } else {
      ASSERT_NE(e, nullptr) << level;
      // Searches the whole chain, so the code may stand anywhere in it.
      EXPECT_TRUE(EH_Contains(e, CL_ERR_FULL));
      EH_Delete(e);
      // A refused step leaves the stack full, not emptied and not grown past the limit.
      EXPECT_EQ(r.stack.size(), LIST_RESOLVER_DEPTH);
    }
  }
  // Three levels and the root make the four places expected below. The resolver is not set up
  // again, so it must come back from the full stack on its own, and the root's inherited "*" must
  // still reach the item.
  dir.resize(3);
  ASSERT_EQ(LIST_ResolverFollow(&r, dir, paths_, true), nullptr);
  EXPECT_EQ(r.stack.size(), 4u);
  ASSERT_EQ(LIST_ResolverFind(&r, r.stack.back(), "x", nullptr), nullptr);
  EXPECT_STREQ(cursor_->NamePtr(), "*");
}

}  // namespace
