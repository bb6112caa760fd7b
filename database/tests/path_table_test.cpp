// The path table and backup rules: hashing and probing, the encoded path to
// the byte, locate-or-add with collisions, the probe limit, slot 0, and
// find-or-add of deep ancestors.
#include "database/path_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "database/db_check.h"
#include "database/db_key.h"
#include "database/file_history.h"
#include "database/tests/engine_support.h"
#include "database/tests/history_support.h"
#include "foundation/memory.h"
#include "platform/byte_codec.h"

namespace qv::testing {
namespace {

using RecPtr = std::unique_ptr<DBREC, DbRecDeleter>;

// The doubling rule of the stored sequence, written out independently.
std::uint32_t doubling(std::uint32_t slot) {
  // The product is cut back to 32 bits before the modulus is looked at, so a carry out of bit 31
  // is lost: 0x80000001 doubles to 0x100000002 and becomes 2. Reducing the full product first
  // would give 7 and a different sequence. One subtraction is enough because the modulus is only 5
  // below 2^32.
  std::uint32_t next = static_cast<std::uint32_t>(static_cast<std::uint64_t>(slot) * 2u);
  if (next > HASH_MODULUS) next -= HASH_MODULUS;
  return next;
}

// The expected slots agree with five times the running value plus the next character: "AB" is 65 *
// 5 + 66 = 391. "AF" (325 + 70) and "BA" (330 + 65) both come to 395, and colliding() builds its
// names from that pair.
TEST(Hash, FirstSlotsOfKnownNames) {
  struct Case {
    const char* name;
    std::uint32_t slot;
  } cases[] = {{"", 1}, {"A", 65}, {"AB", 391}, {"AF", 395}, {"BA", 395}};
  for (const Case& c : cases) {
    HASH h;
    EXPECT_EQ(HASH_Start(&h, c.name, nullptr, 0, HASH_MODULUS), c.slot) << c.name;
    EXPECT_EQ(h.first, c.slot);
  }
  // Above the prime the hash is reduced: 0xFFFFFFFF mod P = 4.
  EXPECT_EQ(HASH_Raw(""), 0u);
}

TEST(Hash, DoublingLosesTheCarryThenNeverSticksAtZero) {
  HASH h;
  HASH_Start(&h, "A", nullptr, 0, HASH_MODULUS);
  h.slot = 0x80000001u;  // 2^31 + 1: the carry is lost, so 2 (not 7)
  EXPECT_EQ(HASH_Next(&h), 2u);

  // From 2^27 the doubling reaches 2^31 and then 0; 0 is probed once and
  // the sequence goes on without 0.
  HASH_Start(&h, "A", nullptr, 0, HASH_MODULUS);
  // All three fields are set so that the state looks as if the sequence had begun at 2^27.
  // Changing the slot alone would leave the start of another name behind.
  h.slot = h.first = h.offset = 1u << 27;
  std::vector<std::uint32_t> got;
  for (int i = 0; i < 5; ++i) got.push_back(HASH_Next(&h));
  // No step needs the modulus, since 2^31 is still below it. The fifth doubling gives 2^32, which
  // is 0 once cut to 32 bits.
  EXPECT_EQ(got, (std::vector<std::uint32_t>{1u << 28, 1u << 29, 1u << 30, 1u << 31, 0u}));
  for (int i = 0; i < 100000; ++i) ASSERT_NE(HASH_Next(&h), 0u);
}

// Runs HASH_Next beside doubling() from the same start. The stored records sit where this sequence
// put them, so a change in it would make existing entries impossible to locate.
TEST(Hash, FirstProbesFollowTheStoredSequence) {
  // The literal is split after \x03 because D is a hexadecimal digit and would otherwise be read
  // as part of the escape.
  for (const char* name : {"A",
                           "\x03"
                           "DIR",
                           "SYSTEM32", "KH*.KVB"}) {
    HASH h;
    std::uint32_t expect = HASH_Start(&h, name, nullptr, 0, HASH_MODULUS);
    for (std::uint32_t i = 0; i < HASH_DOUBLING_PROBES; ++i) {
      expect = doubling(expect);
      ASSERT_EQ(HASH_Next(&h), expect) << name << " probe " << i;
      // The comparison ends at 0 because doubling() would stay there for good, while HASH_Next
      // goes on to other slots.
      if (expect == 0) break;
    }
  }
}

// With a small modulus the whole table can be walked, which cannot be done in reasonable time with
// the real one. It shows that a free slot is found in the end, whatever the doubling phase has
// skipped.
TEST(Hash, ContinuationVisitsEverySlotOfASmallPrime) {
  for (std::uint32_t modulus : {7u, 13u, 101u}) {
    HASH h;
    HASH_Start(&h, "SOME NAME", nullptr, 0, modulus);
    std::set<std::uint32_t> seen{h.first};
    // The count allows for the full doubling phase plus one complete pass over the table
    // afterwards.
    for (std::uint32_t i = 0; i < modulus + HASH_DOUBLING_PROBES; ++i) {
      const std::uint32_t slot = HASH_Next(&h);
      // The flag is read after the call, so it tells which phase the state is in once this slot
      // has been produced. Slot 0 is tolerated only while doubling.
      if (!h.doubling) {
        ASSERT_NE(slot, 0u);
      }
      seen.insert(slot);
    }
    for (std::uint32_t s = 1; s <= modulus; ++s) {
      if (s == modulus) continue;  // residue 0 is numbered as the modulus
      EXPECT_TRUE(seen.count(s)) << modulus << " slot " << s;
    }
  }
}

// A file history database of the current layout, created and locked.
class PathTable : public ::testing::Test {
 protected:
  // The tables are opened only after the database has been created, and each step is asserted
  // because the tests cannot run on a half-made database.
  void SetUp() override {
    db_ = HDB_New(dir_path(home_.sub("hdb")), "[TSA]SRV/VOL:", "4.0a", -1, ".KVB");
    ASSERT_NE(db_, nullptr);
    ASSERT_EQ(consume(DB_Create(db_)), 0u);
    ASSERT_EQ(consume(DB_OpenTables(db_)), 0u);
  }
  void TearDown() override {
    // The limit is not part of the database object, so a test that lowers it would otherwise
    // affect the tests that run after it.
    hash_set_probe_limit(HASH_PROBE_LIMIT);
    EXPECT_EQ(consume(DB_Unlock(db_)), 0u);
    DB_Free(db_);
  }

  PathPtr path(const char* text) {
    PathPtr p(PATH_New(1024));
    EXPECT_EQ(PATH_SetPath(p.get(), text), 0) << text;
    return p;
  }
  // The vector owns the record and the caller only borrows it. The pointer stays good when the
  // vector grows, because the unique_ptr moves but the record does not.
  DBPATH* paths() {
    records_.emplace_back(DBPATH_New(db_, HDB_KEY_PATH));
    return static_cast<DBPATH*>(records_.back().get());
  }
  // Every DBPATH record, used or not.
  int count_paths() { return count_keys(db_, HDB_KEY_PATH, 4); }
  // Takes a new record object each time, so nothing found by an earlier call can influence this
  // one. The record is not handed back; tests that need its index call DBPATH_FindOrAdd
  // themselves. The returned error goes to consume().
  ERRREC* add(const char* text) {
    PathPtr p = path(text);
    return DBPATH_FindOrAdd(paths(), p.get());
  }

  ScopedHome home_;
  HDB* db_ = nullptr;
  std::vector<RecPtr> records_;
};

// Each component is a length byte followed by its characters, and a length of 0 ends the path. The
// case of the name is kept in the stored form; only the form used for hashing is in upper case.
TEST_F(PathTable, EncodedPathToTheByte) {
  std::uint8_t buffer[DBPATH_ENCODED_SIZE];
  PathPtr p = path("\\DIR\\Sub");
  ASSERT_EQ(consume(DBPATH_EncodePath(p.get(), buffer)), 0u);
  const std::uint8_t expect[] = {3, 'D', 'I', 'R', 3, 'S', 'u', 'b', 0};
  EXPECT_EQ(std::memcmp(buffer, expect, sizeof expect), 0);
  EXPECT_STREQ(PATH_GetPathText(p.get()), "\\DIR\\Sub");  // whole again

  PathPtr root = path("\\");
  ASSERT_EQ(consume(DBPATH_EncodePath(root.get(), buffer)), 0u);
  // The root has no components, so its encoding is the end byte alone.
  EXPECT_EQ(buffer[0], 0);

  // The record: index, parent, flags, encoded path, length 13 + 8.
  DBPATH* rec = paths();
  ASSERT_EQ(consume(DBPATH_FindOrAdd(rec, p.get())), 0u);
  const std::uint8_t* d = rec->current->data;
  // 13 is the length of the root's own record, and each of the two components adds a length byte
  // and three characters, 4 + 4 = 8.
  EXPECT_EQ(rec->current->length, 13 + 8);
  EXPECT_EQ(d[8], 0);
  EXPECT_EQ(d[9], 0);
  EXPECT_EQ(std::memcmp(d + 10, expect, sizeof expect), 0);
  HASH h;
  char upper[HASH_NAME_SIZE];
  rec->UpperName(upper);
  // The index is not a running number but the slot at which the record was placed. It equals the
  // first slot of the upper-case name here because nothing else occupies that slot.
  EXPECT_EQ(get_le32(d), HASH_Start(&h, upper, nullptr, 0, HASH_MODULUS));
  EXPECT_STREQ(upper,
               "\x03"
               "DIR\x03"
               "SUB");

  // Decoding gives the path back; a component with the separator fails.
  PathPtr back(PATH_New(1024));
  EXPECT_EQ(DBPATH_DecodePath(back.get(), expect), 0);
  EXPECT_STREQ(PATH_GetPathText(back.get()), "\\DIR\\Sub");
  // The length byte says one component of three characters, but as text it would read back as the
  // two components A and B. Decoding refuses it instead of giving another path.
  const std::uint8_t bad[] = {3, 'A', '\\', 'B', 0};
  EXPECT_EQ(DBPATH_DecodePath(back.get(), bad), -1);
}

TEST_F(PathTable, ComponentTooLongIsRefusedBeforeAnythingIsAdded) {
  // 256 is one more than a length byte can hold. The component "ok" before it is valid, yet
  // neither it nor the root may be left behind, so the whole path has to be encoded before the
  // first ancestor is written.
  const std::string text = "\\ok\\" + std::string(256, 'x');
  PathPtr p = path(text.c_str());
  EXPECT_EQ(consume(DBPATH_FindOrAdd(paths(), p.get())), DB_ERR_PATH_TOO_LONG);
  EXPECT_EQ(count_paths(), 0);
  EXPECT_EQ(std::string(PATH_GetPathText(p.get())), text);
}

TEST_F(PathTable, RootIsSlotOneAndDeepAncestorsAreAddedOnce) {
  DBPATH* rec = paths();
  PathPtr p = path("\\a\\b\\c\\d\\e\\f\\g");
  ASSERT_EQ(consume(DBPATH_FindOrAdd(rec, p.get())), 0u);
  EXPECT_STREQ(PATH_GetPathText(p.get()), "\\a\\b\\c\\d\\e\\f\\g");
  // Seven directories and the root.
  EXPECT_EQ(count_paths(), 8);
  // Walk up through the Parent Index to the root.
  DBPATH* walk = paths();
  std::uint32_t index = rec->GetIndex();
  int depth = 0;
  while (index != 1) {
    walk->SetIndex(index);
    ASSERT_EQ(consume(DBREC_Search(walk, DBKEY_Find, nullptr)), 0u);
    index = walk->GetParent();
    ++depth;
  }
  EXPECT_EQ(depth, 7);
  walk->SetIndex(1);
  ASSERT_EQ(consume(DBREC_Search(walk, DBKEY_Find, nullptr)), 0u);
  // The root has no parent and holds 0 there, which is why the loop stops at index 1 and does not
  // follow the link further.
  EXPECT_EQ(walk->GetParent(), 0u);
  EXPECT_EQ(walk->current->length, 13);

  // Again, and a sibling branch: only the new directory is added.
  ASSERT_EQ(consume(add("\\a\\b\\c\\d\\e\\f\\g")), 0u);
  EXPECT_EQ(count_paths(), 8);
  // The root, \a and \a\b are found, so only x is new.
  ASSERT_EQ(consume(add("\\a\\b\\x")), 0u);
  EXPECT_EQ(count_paths(), 9);
  // Without regard to case in this database.
  ASSERT_EQ(consume(add("\\A\\B\\X")), 0u);
  EXPECT_EQ(count_paths(), 9);
}

TEST_F(PathTable, CaseFlagKeepsNamesOfOtherCaseApart) {
  // Hashing still uses the upper-case name, so both names start at the same slot. With the flag
  // set, the comparison at that slot tells them apart and the second goes to a later slot. Without
  // it, as in the test before, the second would be taken for the first and the count would be 2.
  db_->nameCase = 1;
  ASSERT_EQ(consume(add("\\Dir")), 0u);
  ASSERT_EQ(consume(add("\\DIR")), 0u);
  EXPECT_EQ(count_paths(), 3);  // root and two directories of one hash
}

// Names of one hash: every word of "AF" and "BA" pairs hashes alike.
std::vector<std::string> colliding(int pairs) {
  std::vector<std::string> names;
  // Each number from 0 to 2^pairs - 1 gives one name, and bit i chooses the pair at place i. With
  // two pairs, 1 gives "BAAF" and 2 gives "AFBA", so no name comes twice.
  for (int bits = 0; bits < (1 << pairs); ++bits) {
    std::string name;
    for (int i = 0; i < pairs; ++i) name += (bits >> i & 1) ? "BA" : "AF";
    names.push_back(name);
  }
  return names;
}

TEST_F(PathTable, ManyNamesOfOneHashAreAllStoredAndFound) {
  const std::vector<std::string> names = colliding(7);  // 128 names
  std::set<std::uint32_t> slots;
  std::uint32_t first = 0;
  for (const std::string& name : names) {
    const std::string text = "\\" + name;
    DBPATH* rec = paths();
    PathPtr p = path(text.c_str());
    ASSERT_EQ(consume(DBPATH_FindOrAdd(rec, p.get())), 0u) << name;
    char upper[HASH_NAME_SIZE];
    rec->UpperName(upper);
    HASH h;
    const std::uint32_t start = HASH_Start(&h, upper, nullptr, 0, HASH_MODULUS);
    // 0 means that no start has been noted yet. Later names are held against the first one's
    // start, so the test stops if the names no longer collide and it would prove nothing.
    if (first == 0) first = start;
    ASSERT_EQ(start, first) << "not one hash: " << name;
    slots.insert(rec->GetIndex());
  }
  // The set drops duplicates, so equal sizes mean that no two names share a slot.
  EXPECT_EQ(slots.size(), names.size());
  EXPECT_EQ(count_paths(), 1 + static_cast<int>(names.size()));
  // Found again, nothing added; the first one passed over is Rehashed.
  for (const std::string& name : names) {
    ASSERT_EQ(consume(add(("\\" + name).c_str())), 0u);
  }
  EXPECT_EQ(count_paths(), 1 + static_cast<int>(names.size()));
  DBPATH* rec = paths();
  // The slot where all the names start belongs to the name stored first. The others had to pass
  // over it, which must have left its mark on that record.
  rec->SetIndex(first);
  ASSERT_EQ(consume(DBREC_Search(rec, DBKEY_Find, nullptr)), 0u);
  EXPECT_TRUE(rec->GetRehashed());
}

// All 16 names start at one slot and follow the same sequence, so each stored name uses up one
// more probe. After eight, the ninth finds all its allowed slots taken and must get an error
// rather than a further search.
TEST_F(PathTable, ProbeLimitEndsWithAClearError) {
  hash_set_probe_limit(8);
  const std::vector<std::string> names = colliding(4);  // 16 names
  int added = 0;
  unsigned last = 0;
  for (const std::string& name : names) {
    last = consume(add(("\\" + name).c_str()));
    if (last != 0) break;
    ++added;
  }
  EXPECT_EQ(added, 8);
  EXPECT_EQ(last, DB_ERR_PROBE_LIMIT);
  // What is stored is still found within the limit.
  for (int i = 0; i < added; ++i) {
    // The name stored last is met at the eighth probe at the latest, so lookups still succeed with
    // the limit that stopped the adding.
    ASSERT_EQ(consume(add(("\\" + names[i]).c_str())), 0u);
  }
  // The root and the eight names: the refused name left nothing behind.
  EXPECT_EQ(count_paths(), 1 + added);
}

TEST_F(PathTable, SlotZeroIsFoundAgainAndNeverReAdded) {
  // Occupy every slot of the name's doubling sequence before 0 with other
  // names, so that its locate reaches slot 0.
  const char* name = "ZERO";
  // Already in upper case, so these bytes can be hashed as they are. The closing 0 ends both the
  // encoded path and the C string.
  std::uint8_t encoded[DBPATH_ENCODED_SIZE] = {4, 'Z', 'E', 'R', 'O', 0};
  HASH h;
  std::uint32_t slot =
      HASH_Start(&h, reinterpret_cast<const char*>(encoded), nullptr, 0, HASH_MODULUS);
  std::vector<std::uint32_t> before;
  while (slot != 0) {
    before.push_back(slot);
    slot = doubling(slot);
    // Each doubling shifts a zero bit in from the right, so a value is normally used up after at
    // most 32 steps. The assertion keeps the loop from running on if the sequence should never
    // reach 0.
    ASSERT_LE(before.size(), 32u);
  }
  // The root comes first because the fillers name it as their parent and slot 1 has to be its own.
  ASSERT_EQ(consume(add("\\")), 0u);
  int n = 0;
  for (std::uint32_t s : before) {
    if (s == 1) continue;  // the root's
    DBPATH* filler = paths();
    const std::string other = "F" + std::to_string(n++);
    // The rest of the array is zero, which supplies the end byte after the copied name.
    std::uint8_t enc[16] = {static_cast<std::uint8_t>(other.size())};
    std::memcpy(enc + 1, other.data(), other.size());
    filler->SetEncoded(enc);
    filler->SetIndex(s);
    filler->SetParent(1);
    // A plain write keeps the index set by hand. A hashed add would place the filler by its own
    // name and leave the wanted slot free.
    ASSERT_EQ(consume(DBREC_Write(filler)), 0u);
  }
  const int stored = count_paths();
  DBPATH* rec = paths();
  const std::string text = std::string("\\") + name;
  ASSERT_EQ(consume(add(text.c_str())), 0u);
  EXPECT_EQ(count_paths(), stored + 1);
  PathPtr p = path(text.c_str());
  ASSERT_EQ(consume(DBPATH_FindOrAdd(rec, p.get())), 0u);
  // Index 0 is a real record here, not a sign of "none". Code that took it as empty would store
  // the name again on each call, which the unchanged counts around this line rule out.
  EXPECT_EQ(rec->GetIndex(), 0u);
  ASSERT_EQ(consume(add(text.c_str())), 0u);
  EXPECT_EQ(count_paths(), stored + 1);
}

// Marking an entry unused leaves it in place, so its slot is still occupied. Adding the name again
// must clear the flag on that same record, with its old index and file position, instead of taking
// another slot.
TEST_F(PathTable, UnusedEntryOfTheSameNameIsReusedInPlace) {
  DBPATH* rec = paths();
  PathPtr p = path("\\gone");
  ASSERT_EQ(consume(DBPATH_FindOrAdd(rec, p.get())), 0u);
  const std::uint32_t position = rec->stored->position;
  const std::uint32_t index = rec->GetIndex();
  rec->SetUnused(true);
  ASSERT_EQ(consume(DBREC_Write(rec)), 0u);
  // Searches skip it.
  DBPATH* look = paths();
  look->SetIndex(index);
  // The index is right and the record is still there; only the flag makes the search fail.
  EXPECT_EQ(consume(DBREC_Search(look, DBKEY_Find, nullptr)), DB_ERR_NOT_FOUND);
  ASSERT_EQ(consume(add("\\gone")), 0u);
  // The count includes unused entries, so root plus "gone" stays at 2 whether or not the flag is
  // set. A second copy would make it 3.
  EXPECT_EQ(count_paths(), 2);
  DBPATH* again = paths();
  again->SetIndex(index);
  ASSERT_EQ(consume(DBREC_Search(again, DBKEY_Find, nullptr)), 0u);
  EXPECT_EQ(again->stored->position, position);
  EXPECT_FALSE(again->GetUnused());
}

TEST_F(PathTable, RuleAddedAgainUpdatesOnlyAgesAndTwoFlags) {
  RecPtr owner(DBBACKUP_RULE_New(db_, HDB_KEY_RULE));
  auto* rule = static_cast<DBBACKUP_RULE*>(owner.get());
  PathPtr p = path("\\system32\\config\\*.LOG");
  rule->SetWildcard(true);
  rule->SetInherited(true);
  rule->SetAges(1, 2, 3);
  rule->SetDefaultRule(true);
  ASSERT_EQ(consume(DBBACKUP_RULE_AddForPath(rule, p.get())), 0u);
  EXPECT_STREQ(PATH_GetPathText(p.get()), "\\system32\\config\\*.LOG");
  // The precedence is the number of literal characters in the pattern: "*.LOG" has four besides
  // the star.
  EXPECT_EQ(rule->GetPrecedence(), 4);  // ".LOG"
  EXPECT_EQ(rule->current->length, 31 + 5);
  // Root, system32 and config. The last component, *.LOG, is kept in the rule's own record (the 5
  // bytes in the length above) and not in the path table.
  EXPECT_EQ(count_paths(), 3);

  // Clearing the object makes sure that whatever is read below came from the stored record or from
  // the two calls that follow, not from the first round.
  std::memset(rule->current->data, 0, DBBACKUP_RULE_SIZE);
  rule->SetAges(7, 8, 9);
  rule->SetDeletable(true);
  ASSERT_EQ(consume(DBBACKUP_RULE_AddForPath(rule, p.get())), 0u);
  EXPECT_EQ(rule->GetCheckpointAge(), 7);
  EXPECT_EQ(rule->GetSaveAge(), 8);
  EXPECT_EQ(rule->GetMigrateAge(), 9);
  EXPECT_TRUE(rule->GetDeletable());
  // Default Rule was true at first and is not set in the second round, so it goes to false, while
  // Deletable goes to true. These two flags follow the latest call; Wildcard, also cleared above,
  // comes back from storage.
  EXPECT_FALSE(rule->GetDefaultRule());
  EXPECT_TRUE(rule->GetWildcard());  // kept as stored
  EXPECT_EQ(rule->GetPrecedence(), 4);

  // Stored so: found again by its key.
  RecPtr look_owner(DBBACKUP_RULE_New(db_, HDB_KEY_RULE));
  auto* look = static_cast<DBBACKUP_RULE*>(look_owner.get());
  // A rule is keyed by the index of its directory together with its own index, so both have to be
  // set before the search.
  look->SetPathIndex(rule->GetPathIndex());
  look->SetIndex(rule->GetIndex());
  ASSERT_EQ(consume(DBREC_Search(look, DBKEY_Find, nullptr)), 0u);
  EXPECT_EQ(look->GetSaveAge(), 8);
}

// The database check of the path table: the hashed check and the parent
// checks, with their reports through the catalog's texts.
char* check_text(std::uint16_t type, std::uint32_t id) {
  const char* text = nullptr;
  if (type == DBCHECK_CATALOG_TYPE) {
    switch (id) {
      case DBCHECK_TEXT_BEGIN:
        text = "[kind %hu]\n";
        break;
      case DBCHECK_TEXT_MISSING_PARENT:
        text = "Parent %s added";
        break;
      case DBCHECK_TEXT_WRONG_PARENT:
        text = "Parent was wrong, now:";
        break;
      case DBCHECK_TEXT_KEY_ADDED:
        text = "Key of a %s added";
        break;
      default:
        break;
    }
  }
  if (!text) return nullptr;
  char* copy = static_cast<char*>(MEM_Alloc(std::strlen(text) + 1));
  std::strcpy(copy, text);
  return copy;
}

// Adds a check report that is written to memory, so that tests can read the messages along with
// the problem counts.
class PathCheck : public PathTable {
 protected:
  void SetUp() override {
    PathTable::SetUp();
    // The base set-up has to come first, since the report needs the open database. The previous
    // lookup is kept so that TearDown can put it back for other tests.
    old_ = dbcheck_set_text_lookup(check_text);
    out_ = open_memstream(&text_, &size_);
    report_ = DBCHECK_New(db_, out_);
  }
  void TearDown() override {
    // The report goes before the stream it writes to. The buffer is freed only after fclose, which
    // still flushes into it and may move it, and with free, because open_memstream takes it from
    // malloc.
    DBCHECK_Free(report_);
    std::fclose(out_);
    std::free(text_);
    dbcheck_set_text_lookup(old_);
    PathTable::TearDown();
  }
  std::string report_text() {
    // The text and size of an open_memstream are only up to date after a flush or close.
    std::fflush(out_);
    return std::string(text_, size_);
  }
  // A DBPATH stored in its own hash slot with the given parent, bypassing
  // the ancestors.
  DBPATH* plant(const char* text, std::uint32_t parent) {
    // The record gets its index from the hashed add, just as in normal use. Since the ancestors
    // are skipped, the parent may be an index at which nothing is stored.
    std::uint8_t encoded[DBPATH_ENCODED_SIZE];
    PathPtr p = path(text);
    EXPECT_EQ(consume(DBPATH_EncodePath(p.get(), encoded)), 0u);
    DBPATH* rec = paths();
    rec->SetEncoded(encoded);
    rec->SetParent(parent);
    EXPECT_EQ(consume(DBREC_AddHashed(rec)), 0u);
    return rec;
  }
  std::uint32_t stored_parent(std::uint32_t index) {
    // Reads through a new object, so the answer is what was stored and not what a test changed in
    // memory.
    DBPATH* look = paths();
    look->SetIndex(index);
    EXPECT_EQ(consume(DBREC_Search(look, DBKEY_Find, nullptr)), 0u);
    return look->GetParent();
  }
  // This adds the path if it is absent, so it should only be asked for paths already known to be
  // stored, and after the records have been counted.
  std::uint32_t index_of(const char* text) {
    DBPATH* rec = paths();
    PathPtr p = path(text);
    EXPECT_EQ(consume(DBPATH_FindOrAdd(rec, p.get())), 0u);
    return rec->GetIndex();
  }

  DbTextLookup old_ = nullptr;
  std::FILE* out_ = nullptr;
  char* text_ = nullptr;
  std::size_t size_ = 0;
  DBCHECK* report_ = nullptr;
};

TEST_F(PathCheck, AMissingParentIsAddedAndTheRecordPointedAtIt) {
  ASSERT_EQ(consume(add("\\")), 0u);
  DBPATH* orphan = plant("\\top\\orphan", 777);
  const int before = count_paths();
  // Starts at 1 so that the 0 expected afterwards shows that Check sets it.
  int removed = 1;
  ASSERT_EQ(consume(orphan->Check(report_, &removed)), 0u);
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(count_paths(), before + 1);  // "\\top"
  const std::string text = report_text();
  EXPECT_NE(text.find("[kind 8]\nParent \\top added\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[kind 9]\nParent was wrong, now:\n\n  Path         :  \\top"),
            std::string::npos)
      << text;
  // Two separate problems: \top did not exist, and the orphan's link did not lead to it. Both are
  // mended in one call.
  EXPECT_EQ(report_->problems, 2);
  EXPECT_EQ(report_->corrected, 2);
  const std::uint32_t top = index_of("\\top");
  EXPECT_EQ(orphan->GetParent(), top);
  EXPECT_EQ(stored_parent(orphan->GetIndex()), top);
  // Key 28 follows the new parent: the record is found under it.
  DBPATH* child = paths();
  // The key is made of parent and index. If only the record had been rewritten and its key left
  // under 777, this search would fail.
  child->SetParent(top);
  child->SetIndex(orphan->GetIndex());
  EXPECT_EQ(consume(DBREC_Search(child, DBKEY_Find, nullptr)), 0u);

  // Checked again: nothing more to report.
  report_->problems = report_->corrected = 0;
  ASSERT_EQ(consume(orphan->Check(report_, &removed)), 0u);
  EXPECT_EQ(report_->problems, 0);
}

TEST_F(PathCheck, AWrongParentIsMendedAndAGoodTreeIsLeftAlone) {
  ASSERT_EQ(consume(add("\\a\\b\\c")), 0u);
  // Every record of a tree made by find-or-add passes.
  for (const char* text : {"\\", "\\a", "\\a\\b", "\\a\\b\\c"}) {
    DBPATH* rec = paths();
    PathPtr p = path(text);
    ASSERT_EQ(consume(DBPATH_FindOrAdd(rec, p.get())), 0u);
    ASSERT_EQ(consume(DBPATH_Check(rec, report_, nullptr)), 0u) << text;
  }
  EXPECT_EQ(report_->problems, 0);
  EXPECT_EQ(report_text(), "");

  DBPATH* rec = paths();
  PathPtr p = path("\\a\\b\\c");
  ASSERT_EQ(consume(DBPATH_FindOrAdd(rec, p.get())), 0u);
  // Noted before the link is damaged, as the value the repair has to bring back.
  const std::uint32_t b = rec->GetParent();
  rec->SetParent(1);  // names the root instead of "\\a\\b"
  ASSERT_EQ(consume(DBREC_Write(rec)), 0u);
  const int before = count_paths();
  ASSERT_EQ(consume(DBPATH_Check(rec, report_, nullptr)), 0u);
  EXPECT_EQ(count_paths(), before);
  // Only one problem this time: \a\b is stored, so no parent has to be added and just the link is
  // corrected.
  EXPECT_EQ(report_->problems, 1);
  EXPECT_EQ(report_->corrected, 1);
  EXPECT_EQ(report_text().find("[kind 8]"), std::string::npos);
  EXPECT_NE(report_text().find("[kind 9]"), std::string::npos);
  EXPECT_EQ(stored_parent(rec->GetIndex()), b);
}

TEST_F(PathCheck, TheHashedCheckFindsTheRecordAndRestoresItsKeys) {
  ASSERT_EQ(consume(add("\\keys\\here")), 0u);
  DBPATH* rec = paths();
  PathPtr p = path("\\keys\\here");
  ASSERT_EQ(consume(DBPATH_FindOrAdd(rec, p.get())), 0u);
  // Take its key 28 entry out.
  DBKEY* parent_key = DBKEY_New(db_, HDB_KEY_PARENT, 8, true, false);
  // Filled from the stored record, so the key matches this record's entry and the removal takes
  // out that one alone.
  rec->ExtractKey(parent_key, rec->stored);
  ASSERT_EQ(consume(DBKEY_Remove(parent_key)), 0u);
  DBKEY_Free(parent_key);
  // Counted after the removal; the repair must bring it up by exactly one.
  const int keys = count_keys(db_, HDB_KEY_PARENT, 8);
  ASSERT_EQ(consume(DBREC_HashedCheck(rec, report_, nullptr)), 0u);
  EXPECT_EQ(count_keys(db_, HDB_KEY_PARENT, 8), keys + 1);
  EXPECT_NE(report_text().find("[kind 5]\nKey of a DBPATH added"), std::string::npos)
      << report_text();

  // A record object holding only a name locates its record; a name that is
  // not stored is the locate's DB-1.
  std::uint8_t encoded[DBPATH_ENCODED_SIZE];
  ASSERT_EQ(consume(DBPATH_EncodePath(p.get(), encoded)), 0u);
  DBPATH* by_name = paths();
  by_name->SetEncoded(encoded);
  // No index is set here. The check has to hash the name, find the slot and load the record, so
  // the index read next comes from storage.
  ASSERT_EQ(consume(DBREC_HashedCheck(by_name, report_, nullptr)), 0u);
  EXPECT_EQ(by_name->GetIndex(), rec->GetIndex());
  PathPtr other = path("\\not\\stored");
  ASSERT_EQ(consume(DBPATH_EncodePath(other.get(), encoded)), 0u);
  DBPATH* missing = paths();
  missing->SetEncoded(encoded);
  EXPECT_EQ(consume(DBREC_HashedCheck(missing, report_, nullptr)), DB_ERR_NOT_FOUND);

  // The rule type has the hashed check as its Check.
  RecPtr owner(DBBACKUP_RULE_New(db_, HDB_KEY_RULE));
  auto* rule = static_cast<DBBACKUP_RULE*>(owner.get());
  PathPtr rule_path = path("\\keys\\*.txt");
  rule->SetWildcard(true);
  ASSERT_EQ(consume(DBBACKUP_RULE_AddForPath(rule, rule_path.get())), 0u);
  // Starts nonzero so that the check has to clear it.
  int removed = 1;
  EXPECT_EQ(consume(rule->Check(report_, &removed)), 0u);
  EXPECT_EQ(removed, 0);
}

}  // namespace
}  // namespace qv::testing
