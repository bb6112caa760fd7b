// The Restore List and its resolver: which entry applies to an item in a
// directory (the exact entry of its own directory, else the best wildcard
// entry inherited along the directory chain), popping a directory, the
// case rule of the list, the record's byte layout and its dump.
#include "restore/restore_list.h"

#include <cstring>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "database/testing/db_testing.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "platform/byte_codec.h"
#include "platform/testing/scoped_home.h"

namespace {

struct Entry {
  std::uint32_t dir;
  const char* name;
  bool wildcard;
  bool inherited;
  std::uint16_t precedence = 0;
  bool included = true;
};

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

class RestoreList : public ::testing::Test {
 protected:
  void open(bool with_case) {
    close();
    std::filesystem::create_directories(home_.sub("hdb"));
    db_ = RLDB_New(qv::testing::dir_path(home_.sub("hdb")), "4.0a", -1, ".KVB");
    ASSERT_NE(db_, nullptr);
    EH_Delete(DB_Remove(db_));
    ASSERT_EQ(DB_Create(db_), nullptr);
    ASSERT_EQ(DB_Unlock(db_), nullptr);
    ASSERT_EQ(DB_OpenTables(db_), nullptr);
    db_->nameCase = with_case ? 1 : 0;
    cursor_ = static_cast<DBRESTORE_LIST*>(LIST_RECORD_New(db_, LISTDB_KEY));
  }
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

TEST_F(RestoreList, TheResolverTakesTheEntryThatAppliesByPrecedence) {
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
    open(c.with_case);
    for (const Entry& e : c.entries)
      ASSERT_EQ(LIST_AddEntry(cursor_, e.dir, e.name, e.wildcard, e.inherited, e.included, 0, 0,
                              e.precedence),
                nullptr);
    LIST_RESOLVER resolver;
    LIST_ResolverInit(&resolver, cursor_);
    for (std::uint32_t d : c.chain) ASSERT_EQ(LIST_ResolverPush(&resolver, d), nullptr);
    for (int i = 0; i < c.pops; ++i) LIST_ResolverPop(&resolver);
    ERRREC* e = LIST_ResolverFind(&resolver, c.dir, c.item, nullptr);
    if (c.expected) {
      ASSERT_EQ(e, nullptr);
      EXPECT_STREQ(cursor_->NamePtr(), c.expected);
    } else {
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->code, LIST_ERR_NO_ENTRY);
      EH_Delete(e);
    }
  }
}

TEST_F(RestoreList, TheRecordHoldsItsFieldsAtTheirOffsetsAndDumpsThem) {
  open(false);
  ASSERT_EQ(LIST_AddEntry(cursor_, 0x01020304, "*.doc", true, false, true, 315607514u, 0x11223344u),
            nullptr);
  const std::uint8_t* r = cursor_->current->data;
  EXPECT_EQ(qv::get_le32(r + 4), 0x01020304u);
  EXPECT_EQ(r[12], 1);
  EXPECT_EQ(r[13], 0);
  EXPECT_EQ(qv::get_le16(r + 14), 0);
  EXPECT_EQ(r[16], 1);
  EXPECT_EQ(qv::get_le32(r + 20), 315607514u);
  EXPECT_EQ(qv::get_le32(r + 24), 0x11223344u);
  EXPECT_STREQ(reinterpret_cast<const char*>(r + 28), "*.doc");
  EXPECT_EQ(cursor_->current->length, 28 + 6);
  const std::string dump = qv::dbrec_capture([&](std::FILE* out) { cursor_->Dump(out); });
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
  DBLIST_RECORD* scan = LIST_RECORD_New(db_, LISTDB_KEY);
  LIST_WildcardFilter(scan);
  std::vector<std::string> seen;
  ERRREC* e = DBREC_Search(scan, DBKEY_First, DBKEY_Next);
  while (!e && seen.size() < 4) {
    seen.emplace_back(scan->NamePtr());
    e = DBREC_Search(scan, DBKEY_Next, DBKEY_Next);
  }
  EH_Delete(e);
  DBREC_Free(scan);
  EXPECT_EQ(seen, std::vector<std::string>{"wild*"});
}

}  // namespace
