/*
 * Checks how DBREC keeps records and their index entries in step through writes, searches, scans
 * and deletes, including when a step fails halfway. A test writes records through add, then works
 * with a fresh record object from rec on a chosen current key. The has_ helpers look into an index
 * directly, so entries can be judged without reading the record they point to. Trouble is brought
 * about in two ways: freeing a record slot with a bare engine call, which leaves its keys stale,
 * or installing a FaultyEngine that fails chosen calls. Failures come back as ERRREC chains, whose
 * order of codes several tests compare in full.
 */
#include "database/db_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "database/tests/record_support.h"
#include "foundation/error_record.h"
#include "platform/byte_codec.h"

namespace {

using qv::testing::consume;
using qv::testing::FaultyEngine;
using qv::testing::kDupKey;
using qv::testing::kFixedFile;
using qv::testing::kNameKey;
using qv::testing::kUniqueKey;
using qv::testing::kVarFile;
using qv::testing::new_testrec;
using qv::testing::set_testrec;
using qv::testing::testrec_id;

// Uses up the chain: the caller must not touch it afterwards. A null chain gives an empty list.
std::vector<std::uint32_t> codes(ERRREC* chain) {
  std::vector<std::uint32_t> out;
  for (ERRREC* r = chain; r; r = r->next) out.push_back(r->code);
  EH_Delete(chain);
  return out;
}

// What the record-changed handler was given.
struct Changes {
  // One list of codes per call, so the size tells how many repairs were announced.
  std::vector<std::vector<std::uint32_t>> chains;
  // Static so that it fits a plain callback; the object arrives through changeData. The chain is
  // the handler's to delete, which codes does.
  static ERRREC* handler(void* data, ERRREC* chain, DBREC*, DBKEY*) {
    static_cast<Changes*>(data)->chains.push_back(codes(chain));
    return nullptr;
  }
};

class Records : public qv::testing::RecordDatabase {
 protected:
  DBREC* rec(bool variable = false, int key = kUniqueKey) {
    DBREC* r = new_testrec(db_, variable, key);
    recs_.push_back(r);
    return r;
  }
  void TearDown() override {
    // A test that stops at a failed ASSERT may leave its faults installed, and they would then hit
    // the cleanup below.
    FaultyEngine::Reset();
    for (DBREC* r : recs_) DBREC_Free(r);
    RecordDatabase::TearDown();
  }
  // Writes a new record; returns its position.
  std::uint32_t add(std::uint32_t id, std::uint16_t group, const char* name,
                    bool variable = false) {
    // A fresh record object makes the write an insert; one that had loaded a record would rewrite
    // that record.
    DBREC* r = rec(variable);
    set_testrec(r, id, group, name);
    EXPECT_EQ(consume(DBREC_Write(r)), 0u);
    return r->stored->position;
  }
  // The ids met by a scan along a key.
  std::vector<std::uint32_t> ids(int key, bool variable = false) {
    DBREC* r = rec(variable, key);
    std::vector<std::uint32_t> out;
    // The number is the count of pointers that follow; the callback gets them as args, here with
    // &out at args[0].
    EXPECT_EQ(consume(DBREC_ForEach(r, DBREC_FROM_FIRST, collect, 1, &out)), 0u);
    return out;
  }
  static ERRREC* collect(DBREC* r, void* const* args) {
    static_cast<std::vector<std::uint32_t>*>(args[0])->push_back(testrec_id(r));
    return nullptr;
  }
  // A record object on the record of an id (null when there is none).
  DBREC* found(std::uint32_t id) {
    DBREC* r = rec();
    // The current key is the id, so the empty group and name play no part in the search.
    set_testrec(r, id, 0, "");
    // Null stands for any failure, not just a miss. The object belongs to recs_ either way, so
    // callers do not free it.
    return consume(DBREC_Search(r, DBKEY_Find, nullptr)) == 0 ? r : nullptr;
  }
  // Whether the index of a key has the entry of a value at a position.
  bool has_entry(int key_number, const void* value, std::uint32_t position) {
    DBREC* r = recs_.empty() ? rec() : recs_.front();
    // Works on a clone, as filling in the value would otherwise disturb the key of a record object
    // still in use.
    DBKEY* k = DBKEY_Clone(DBREC_Key(r, key_number));
    // Copies the full key width, so the value must supply 4 bytes for the id, 2 for the group and
    // 8 for the name.
    std::memcpy(k->data, value, k->keyLength);
    k->position = position;
    bool found = false;
    EXPECT_EQ(consume(qv::dbkey_has_entry(k, &found)), 0u);
    DBKEY_Free(k);
    return found;
  }
  bool has_id(std::uint32_t id, std::uint32_t position) {
    std::uint8_t v[4];
    // The index holds numbers big-endian, while the record image keeps its group little-endian,
    // hence the different codecs in these tests.
    qv::put_be32(v, id);
    return has_entry(kUniqueKey, v, position);
  }
  bool has_group(std::uint16_t group, std::uint32_t position) {
    std::uint8_t v[2];
    qv::put_be16(v, group);
    return has_entry(kDupKey, v, position);
  }
  bool has_name(const char* name, std::uint32_t position) {
    char v[8] = {};
    // strncpy pads a short name with zeros; a name of eight characters simply fills the key
    // without a terminator.
    std::strncpy(v, name, 8);
    return has_entry(kNameKey, v, position);
  }
  std::vector<DBREC*> recs_;
};

TEST_F(Records, AWrittenRecordIsFoundByEveryKey) {
  const std::uint32_t position = add(7, 3, "seven");
  for (int key : {kUniqueKey, kDupKey, kNameKey}) {
    DBREC* r = rec(false, key);
    set_testrec(r, 7, 3, "seven");
    ASSERT_EQ(consume(DBREC_Search(r, DBKEY_Find, nullptr)), 0u) << key;
    EXPECT_EQ(r->stored->position, position);
    EXPECT_TRUE(r->current->loaded);
    // After a search the image on file and the editable one must agree; a later write relies on
    // telling them apart.
    EXPECT_FALSE(DBBUF_Differs(r->stored, r->current));
  }
  EXPECT_TRUE(has_id(7, position));
  EXPECT_TRUE(has_group(3, position));
  EXPECT_TRUE(has_name("seven", position));
}

// A lookup answers found or not without an error record for a miss, by
// every kind of key; a key missing from the record object is still an error.
TEST_F(Records, ALookupTellsFoundOrMissedWithoutAnErrorForAMiss) {
  const std::uint32_t position = add(7, 3, "seven");
  struct Case {
    int key;
    std::uint32_t id;
    std::uint16_t group;
    const char* name;
    bool found;
  };
  const Case cases[] = {
      {kUniqueKey, 7, 0, "", true},    {kUniqueKey, 8, 0, "", false},
      {kDupKey, 0, 3, "", true},       {kDupKey, 0, 4, "", false},
      {kNameKey, 0, 0, "seven", true}, {kNameKey, 0, 0, "eight", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.key) + " " + std::to_string(k.id) + " " + k.name);
    DBREC* r = rec(false, k.key);
    set_testrec(r, k.id, k.group, k.name);
    // Starts as the opposite of the expected answer, so a lookup that never sets the flag fails
    // the test.
    bool found = !k.found;
    ASSERT_EQ(consume(DBREC_Lookup(r, &found)), 0u);
    EXPECT_EQ(found, k.found);
    EXPECT_EQ(r->current->loaded, k.found);
    if (k.found) {
      EXPECT_EQ(r->stored->position, position);
    }
    // The search of old says the same, the miss as DB-1.
    set_testrec(r, k.id, k.group, k.name);
    EXPECT_EQ(consume(DBREC_Search(r, DBKEY_Find, nullptr)), k.found ? 0u : DB_ERR_NOT_FOUND);
  }
  DBREC* r = rec();
  // Without a current key there is nothing to look up by, which must not be mistaken for a missing
  // record.
  r->currentKey = nullptr;
  bool found = true;
  EXPECT_EQ(consume(DBREC_Lookup(r, &found)), DB_ERR_NO_KEY);
}

TEST_F(Records, AnEmptyNameIsNotStoredInItsIndex) {
  const std::uint32_t position = add(8, 1, "");
  EXPECT_FALSE(has_name("", position));
  // The name index does not take all-zero keys, so a scan along it passes over a record that the
  // id scan does meet.
  EXPECT_EQ(ids(kNameKey), std::vector<std::uint32_t>{});
  EXPECT_EQ(ids(kUniqueKey), std::vector<std::uint32_t>{8});
}

// The group sits at offset 4 of the image, after the four bytes of the id.
bool even_group(DBREC* r, const void*) { return qv::get_le16(r->current->data + 4) % 2 == 0; }

struct ScanCase {
  const char* name;
  int mode;
  bool reverse;
  std::uint32_t from;  // id in the current image (modes 2 and 3)
  int stop_after;      // modes 1 and 3: the visit that sets the stop flag
  bool filtered;       // only even groups
  std::vector<std::uint32_t> expected;
};

class Scans : public Records, public ::testing::WithParamInterface<ScanCase> {};

struct ScanState {
  std::vector<std::uint32_t> seen;
  int stop_after = 0;
};

ERRREC* visit_stop(DBREC* r, void* const* args) {
  auto* state = static_cast<ScanState*>(args[1]);
  state->seen.push_back(testrec_id(r));
  // With stop_after 2 the second visit makes the size 2 and sets the flag, so two records are
  // seen. Records a filter holds back never get here and do not count.
  if (static_cast<int>(state->seen.size()) == state->stop_after) *static_cast<int*>(args[0]) = 1;
  // The visitor may change the current image: the scan goes on regardless.
  std::memset(r->current->data, 0, 4);
  return nullptr;
}

ERRREC* visit(DBREC* r, void* const* args) {
  static_cast<ScanState*>(args[0])->seen.push_back(testrec_id(r));
  return nullptr;
}

TEST_P(Scans, VisitTheRecordsInKeyOrder) {
  const ScanCase& c = GetParam();
  // ids 10..60 with groups 1..6 (even groups: 20, 40, 60).
  for (std::uint32_t i = 1; i <= 6; ++i) {
    const std::string name = "n" + std::to_string(i);
    add(i * 10, static_cast<std::uint16_t>(i), name.c_str());
  }
  DBREC* r = rec();
  r->reverse = c.reverse;
  // Group i belongs to id i * 10, so the filter passes 20, 40 and 60.
  if (c.filtered) DBREC_AddFilter(r, DBFILTER_New(5, even_group, nullptr, 0));
  // Matters to modes 2 and 3 alone, which take their start from the current image.
  set_testrec(r, c.from, 0, "");
  ScanState state;
  state.stop_after = c.stop_after;
  int stop = 0;
  // The stopping modes expect the address of the stop flag as first argument, which moves the
  // state to args[1]; visit finds it at args[0].
  ERRREC* err = (c.mode == 1 || c.mode == 3)
                    ? DBREC_ForEach(r, c.mode, visit_stop, 2, &stop, &state)
                    : DBREC_ForEach(r, c.mode, visit, 1, &state);
  EXPECT_EQ(consume(err), 0u);
  EXPECT_EQ(state.seen, c.expected);
}

// An absent start goes to the next record in the direction of the scan: from 35 that is 40
// forwards and 30 in reverse. An exact start is still filtered: 30 has the odd group 3, so the
// first visit is 40. Starting past the last id visits nothing and is no error.
INSTANTIATE_TEST_SUITE_P(
    AllModes, Scans,
    ::testing::Values(ScanCase{"FromFirst", 0, false, 0, 0, false, {10, 20, 30, 40, 50, 60}},
                      ScanCase{"FromLast", 0, true, 0, 0, false, {60, 50, 40, 30, 20, 10}},
                      ScanCase{"FromFirstFiltered", 0, false, 0, 0, true, {20, 40, 60}},
                      ScanCase{"StopAfterTwo", 1, false, 0, 2, false, {10, 20}},
                      ScanCase{"StopAfterOneReversedFiltered", 1, true, 0, 1, true, {60}},
                      ScanCase{"FromExactValue", 2, false, 30, 0, false, {30, 40, 50, 60}},
                      ScanCase{"FromAbsentValue", 2, false, 35, 0, false, {40, 50, 60}},
                      ScanCase{"FromAbsentValueReversed", 2, true, 35, 0, false, {30, 20, 10}},
                      ScanCase{"FromExactValueFiltered", 2, false, 30, 0, true, {40, 60}},
                      ScanCase{"FromValueStop", 3, false, 20, 3, false, {20, 30, 40}},
                      ScanCase{"FromPastTheEnd", 2, false, 99, 0, false, {}}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return info.param.name; });

TEST_F(Records, AScanOfNoRecordsNeverCallsTheVisitor) {
  DBREC* r = rec();
  ScanState state;
  EXPECT_EQ(consume(DBREC_ForEach(r, DBREC_FROM_FIRST, visit, 1, &state)), 0u);
  EXPECT_TRUE(state.seen.empty());
  // A visitor's own DB-1 is not taken for the end of the records.
  add(1, 1, "a");
  auto not_found = [](DBREC*, void* const*) -> ERRREC* {
    return EH_New(DB_ERR_NOT_FOUND, nullptr, nullptr);
  };
  // The scan ends on the same code internally, so it has to tell a step's not found from one
  // returned by the visitor, and pass the latter on.
  EXPECT_EQ(consume(DBREC_ForEach(r, DBREC_FROM_FIRST, not_found, 0)), DB_ERR_NOT_FOUND);
  // 7 is no scan mode. The expected code has the module in its upper 16 bits and 97 in the lower.
  EXPECT_EQ(consume(DBREC_ForEach(r, 7, visit, 1, &state)), DB_MODULE << 16 | 97);
}

TEST_F(Records, FiltersAreKeptInDescendingPriority) {
  DBREC* r = rec();
  const std::uint8_t a = 1, b = 2, c = 3;
  DBREC_AddFilter(r, DBFILTER_New(10, even_group, &a, 1));
  DBREC_AddFilter(r, DBFILTER_New(20, even_group, &b, 1));
  DBREC_AddFilter(r, DBFILTER_New(10, even_group, &c, 1));
  std::vector<std::pair<int, int>> chain;
  for (DBFILTER* f = r->filters; f; f = f->next) {
    chain.emplace_back(f->priority, *static_cast<std::uint8_t*>(f->criteria));
  }
  // Among equal priorities the newest goes first: the filter marked 3 was added after the one
  // marked 1 and stands before it.
  EXPECT_EQ(chain, (std::vector<std::pair<int, int>>{{20, 2}, {10, 3}, {10, 1}}));
  DBREC* copy = DBREC_Clone(r);
  recs_.push_back(copy);
  int n = 0;
  for (DBFILTER* f = copy->filters; f; f = f->next) ++n;
  EXPECT_EQ(n, 3);
  EXPECT_EQ(copy->changeHandler, nullptr);
  EXPECT_EQ(copy->currentKey->keyNumber, kUniqueKey);
  DBREC_ClearFilters(r);
  EXPECT_EQ(r->filters, nullptr);
}

TEST_F(Records, SelectingAnUnknownKeyIsReportedAndChangesNothing) {
  // Static because a lambda used as a plain function pointer cannot capture; cleared since it
  // would outlive a repeated run of the test.
  static std::vector<std::uint32_t> reported;
  reported.clear();
  auto old = qv::db_set_report_hook([](ERRREC* chain) { reported.push_back(consume(chain)); });
  DBREC* r = rec();
  EXPECT_EQ(DBREC_SelectKey(r, kNameKey), kUniqueKey);
  // The return value is the key selected before the call. For the unknown 99 that is also the one
  // that stays selected.
  EXPECT_EQ(DBREC_SelectKey(r, 99), kNameKey);
  EXPECT_EQ(r->currentKey->keyNumber, kNameKey);
  EXPECT_EQ(reported, std::vector<std::uint32_t>{DB_ERR_NO_KEY});
  // The hook is not tied to the fixture, so it must be put back for the tests that follow.
  qv::db_set_report_hook(old);
}

// A record whose slot is freed behind the layer's back leaves stale entries.
class StaleKeys : public Records, public ::testing::WithParamInterface<bool> {
 protected:
  void free_behind(std::uint32_t position) {
    const int file = db_->baseFileNumber + (GetParam() ? kVarFile : kFixedFile);
    // Goes straight to the engine: the slot is freed while the index entries still point to it.
    ASSERT_EQ(GetParam() ? CT_FreeVarRecord(file, position) : CT_FreeRecord(file, position), 0);
  }
};

TEST_P(StaleKeys, AnExactSearchRemovesTheStaleEntryAndEndsWithNotFound) {
  const bool variable = GetParam();
  const std::uint32_t gone = add(5, 1, "five", variable);
  add(6, 1, "six", variable);
  const std::uint32_t later = add(9, 1, "nine", variable);
  free_behind(gone);
  if (!variable) free_behind(later);  // gone is no longer the chain head
  DBREC* r = rec(variable);
  Changes changes;
  r->changeHandler = Changes::handler;
  r->changeData = &changes;
  set_testrec(r, 5, 0, "");
  // The search finds the entry, fails to read its record and removes the entry; an exact search
  // has no next entry to try, so it ends as a miss.
  EXPECT_EQ(consume(DBREC_Search(r, DBKEY_Find, nullptr)), DB_ERR_NOT_FOUND);
  ASSERT_EQ(changes.chains.size(), 1u);
  // The chain runs from the read failure to the outcome, with the repair as its last code.
  EXPECT_EQ(changes.chains[0].back(), DB_ERR_KEY_REPAIRED);
  EXPECT_TRUE(std::find(changes.chains[0].begin(), changes.chains[0].end(), DB_ERR_READ) !=
              changes.chains[0].end());
  EXPECT_FALSE(has_id(5, gone));
  // The other keys of the freed record stay until a search meets them.
  EXPECT_TRUE(has_name("five", gone));
}

TEST_P(StaleKeys, AStepSearchRemovesTheStaleEntryAndFindsTheNextRecord) {
  const bool variable = GetParam();
  const std::uint32_t gone = add(5, 1, "five", variable);
  add(6, 1, "six", variable);
  free_behind(gone);
  // By name "five" sorts before "six", so the first entry met is the stale one and the search has
  // to step on.
  DBREC* r = rec(variable, kNameKey);
  Changes changes;
  r->changeHandler = Changes::handler;
  r->changeData = &changes;
  ASSERT_EQ(consume(DBREC_Search(r, DBKEY_First, DBKEY_Next)), 0u);
  EXPECT_EQ(testrec_id(r), 6u);
  EXPECT_EQ(changes.chains.size(), 1u);
  EXPECT_FALSE(has_name("five", gone));
}

INSTANTIATE_TEST_SUITE_P(FixedAndVariable, StaleKeys, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Variable" : "Fixed";
                         });

TEST_F(Records, AnIoErrorNeverRemovesAKey) {
  const std::uint32_t position = add(5, 1, "five");
  for (int error : {CT_SEEK_FAILED, CT_SHORT_READ}) {
    FaultyEngine::Install([error](const char* call, int) {
      // Returning 0 lets a call go through to the real engine; any other value becomes its error.
      return std::strcmp(call, "readRecord") == 0 ? error : 0;
    });
    DBREC* r = rec();
    Changes changes;
    r->changeHandler = Changes::handler;
    r->changeData = &changes;
    set_testrec(r, 5, 0, "");
    // Two codes and no repair: a failed read does not show that the record is gone, so removing
    // its key could lose a good entry.
    EXPECT_EQ(codes(DBREC_Search(r, DBKEY_Find, nullptr)),
              (std::vector<std::uint32_t>{qv::db_ct_code(error), DB_ERR_READ}));
    EXPECT_TRUE(changes.chains.empty());
    FaultyEngine::Reset();
    EXPECT_TRUE(has_id(5, position)) << error;
  }
  // Even when the engine's own error chain also names a stale condition.
  ERRREC* chain = EH_New(qv::db_ct_code(CT_SEEK_FAILED), nullptr, nullptr);
  EH_Append(&chain, EH_New(qv::db_ct_code(CT_POSITION_PAST_END), nullptr, nullptr));
  // The seek failure must outweigh the stale condition behind it; a test that merely looked for a
  // stale code anywhere in the chain would allow the removal.
  EXPECT_FALSE(DB_IsStaleKeyError(chain));
  EH_Delete(chain);
}

TEST_F(Records, AStaleEntryIsLeftWhenTheIndexCannotBeWritten) {
  const std::uint32_t gone = add(5, 1, "five");
  add(6, 1, "six");
  ASSERT_EQ(CT_FreeRecord(db_->baseFileNumber + kFixedFile, gone), 0);
  // Without the lock the search may still read, but it must pass over the stale entry without
  // removing it or calling the handler.
  ASSERT_EQ(consume(DB_Unlock(db_)), 0u);  // reading without the lock
  DBREC* r = rec(false, kNameKey);
  Changes changes;
  r->changeHandler = Changes::handler;
  r->changeData = &changes;
  ASSERT_EQ(consume(DBREC_Search(r, DBKEY_First, DBKEY_Next)), 0u);
  EXPECT_EQ(testrec_id(r), 6u);
  EXPECT_TRUE(changes.chains.empty());
  EXPECT_TRUE(has_name("five", gone));
  // Gives back the lock that the test released.
  ASSERT_EQ(consume(DB_Lock(db_)), 0u);
}

TEST_F(Records, ANewRecordWhoseLaterKeyIsTakenLeavesNothingBehind) {
  const std::uint32_t other = add(1, 1, "taken");
  const std::int32_t before = CT_RecordCount(db_->baseFileNumber + kFixedFile);
  DBREC* r = rec();
  // Id and group are free but the name is not, so entries already added and the new record itself
  // have to be taken out again.
  set_testrec(r, 2, 2, "taken");
  EXPECT_EQ(codes(DBREC_Write(r)),
            (std::vector<std::uint32_t>{qv::db_ct_code(CT_KEY_EXISTS), DB_ERR_KEY_ADD}));
  EXPECT_EQ(CT_RecordCount(db_->baseFileNumber + kFixedFile), before);
  EXPECT_EQ(ids(kUniqueKey), std::vector<std::uint32_t>{1});
  EXPECT_EQ(ids(kDupKey), std::vector<std::uint32_t>{1});
  EXPECT_TRUE(has_name("taken", other));
  // The object still counts as holding a new record, not one that exists on file.
  EXPECT_FALSE(r->current->loaded);
}

TEST_F(Records, AFailedRewriteIsRolledBackAcrossItsKeys) {
  const std::uint32_t position = add(1, 1, "one");
  const std::uint32_t other = add(2, 2, "two");
  DBREC* r = rec();
  set_testrec(r, 1, 0, "");
  // Loading first turns the write below into a rewrite and keeps the old image in stored, against
  // which the edits are made.
  ASSERT_EQ(consume(DBREC_Search(r, DBKEY_Find, nullptr)), 0u);
  // Id and group change; the new name is another record's.
  set_testrec(r, 11, 5, "two");
  EXPECT_EQ(codes(DBREC_Write(r)),
            (std::vector<std::uint32_t>{qv::db_ct_code(CT_KEY_EXISTS), DB_ERR_KEY_ADD}));
  EXPECT_TRUE(has_id(1, position));
  EXPECT_FALSE(has_id(11, position));
  EXPECT_TRUE(has_group(1, position));
  EXPECT_FALSE(has_group(5, position));
  EXPECT_TRUE(has_name("one", position));
  EXPECT_TRUE(has_name("two", other));
  // Read through another object, since r still holds the edited image; this shows that the record
  // on file was restored, not just its keys.
  DBREC* check = found(1);
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(qv::get_le16(check->current->data + 4), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(check->current->data + 8), "one");
  // The edits stay in the current image; a corrected write goes through.
  set_testrec(r, 11, 5, "eleven");
  ASSERT_EQ(consume(DBREC_Write(r)), 0u);
  EXPECT_EQ(r->stored->position, position);
  // Id 1 has given way to 11 at the same position, so the rewrite neither added a record nor left
  // the old entry.
  EXPECT_EQ(ids(kUniqueKey), (std::vector<std::uint32_t>{2, 11}));
  EXPECT_FALSE(has_name("one", position));
}

TEST_F(Records, AnInjectedFailureInTheThirdKeyIsRolledBack) {
  const std::uint32_t position = add(1, 1, "one");
  DBREC* r = found(1);
  ASSERT_NE(r, nullptr);
  set_testrec(r, 3, 3, "three");
  const int name_file = db_->baseFileNumber + kNameKey;
  // The first add to the name index fails; the undo then goes through.
  bool failed = false;
  FaultyEngine::Install([name_file, &failed](const char* call, int file) -> int {
    // Fails a single call: once failed is set every call passes, including any the undo makes on
    // the same index.
    if (failed || std::strcmp(call, "addKey") != 0 || file != name_file) return 0;
    failed = true;
    return CT_SHORT_WRITE;
  });
  EXPECT_EQ(codes(DBREC_Write(r)),
            (std::vector<std::uint32_t>{qv::db_ct_code(CT_SHORT_WRITE), DB_ERR_KEY_ADD}));
  // The lambda refers to a local variable and must be out of use before the test returns.
  FaultyEngine::Reset();
  EXPECT_TRUE(has_id(1, position));
  EXPECT_FALSE(has_id(3, position));
  EXPECT_TRUE(has_group(1, position));
  EXPECT_FALSE(has_group(3, position));
  EXPECT_TRUE(has_name("one", position));
  EXPECT_FALSE(has_name("three", position));
  DBREC* check = found(1);
  ASSERT_NE(check, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(check->current->data + 8), "one");
}

TEST_F(Records, AnUndoThatFailsTooIsReported) {
  const std::uint32_t position = add(1, 1, "one");
  DBREC* r = found(1);
  ASSERT_NE(r, nullptr);
  set_testrec(r, 3, 3, "three");
  const int name_file = db_->baseFileNumber + kNameKey;
  // After the name index fails, every removal of the undo fails too.
  bool failed = false;
  FaultyEngine::Install([name_file, &failed](const char* call, int file) -> int {
    if (std::strcmp(call, "addKey") == 0 && file == name_file) {
      failed = true;
      return CT_SHORT_WRITE;
    }
    // Removals before the name failure still work, so the rewrite gets far enough to have
    // something to undo.
    if (failed && std::strcmp(call, "deleteKeyAt") == 0) return CT_SHORT_WRITE;
    return 0;
  });
  const std::vector<std::uint32_t> chain = codes(DBREC_Write(r));
  FaultyEngine::Reset();
  // More codes may follow the three checked, and the indexing below needs at least those.
  ASSERT_GE(chain.size(), 3u);
  EXPECT_EQ(chain[0], qv::db_ct_code(CT_SHORT_WRITE));
  EXPECT_EQ(chain[1], DB_ERR_KEY_ADD);
  // The original cause stays in front; the failed undo is added behind it and does not replace it.
  EXPECT_EQ(chain[2], DB_ERR_NOT_RESTORED);
  (void)position;
}

TEST_F(Records, DeleteRemovesTheRecordAndEveryKey) {
  const std::uint32_t position = add(4, 2, "four");
  add(5, 2, "five");
  DBREC* r = rec();
  // Just the id is given, so the group and name entries to remove must be taken from the record on
  // file, not from this image.
  set_testrec(r, 4, 0, "");
  ASSERT_EQ(consume(DBREC_Delete(r)), 0u);
  EXPECT_FALSE(has_id(4, position));
  EXPECT_FALSE(has_group(2, position));
  EXPECT_FALSE(has_name("four", position));
  // Both records share group 2; the entry to delete is told from the other by its position.
  EXPECT_EQ(ids(kDupKey), std::vector<std::uint32_t>{5});
  // Another cursor that still holds the record deletes nothing and succeeds.
  EXPECT_EQ(consume(DBREC_Delete(r)), 0u);
}

}  // namespace
