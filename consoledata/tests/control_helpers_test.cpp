// The console's operations on records of the System Control Database: the
// retirement of a medium with its sessions and resources, the check of a
// session, the console's filters, the media-set helpers and rotation days.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "consoledata/console_helpers.h"
#include "consoledata/console_records.h"
#include "database/db_check.h"
#include "database/device_records.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "database/testing/db_testing.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "platform/byte_codec.h"
#include "platform/testing/scoped_home.h"
#include "services/error_manager.h"

namespace {

using qv::get_le16;
using qv::get_le32;
using qv::put_le16;
using qv::put_le32;
using RecPtr = qv::CdbRecordPtr;

// Gives the outcome of a call as a number, 0 when no error came back, so that it can be compared
// in an assertion.
unsigned consume(ERRREC* err) { return EH_Consume(err); }

// The status hook is a plain function pointer without an argument of its own, so the codes it sees
// go into a global list that SetUp empties for each test. The hook only reads the chain and does
// not delete it.
std::vector<std::uint32_t> g_reported;
void remember(EHMGR*, ERRREC* chain) { g_reported.push_back(chain->code); }

// Besides a new database, each test gets an error manager of its own, so that reports raised
// inside the helpers can be counted. The helper methods write records with chosen fields and read
// them back through new record objects.
class ControlHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home_.sub("inst"));
    db_ = CDB_New(qv::testing::dir_path(home_.sub("inst")), "4.0a", -1, ".KVB");
    ASSERT_NE(db_, nullptr);
    ASSERT_EQ(consume(CDB_Create(db_)), 0u);  // left locked once
    ASSERT_EQ(consume(db_->OpenTables()), 0u);
    g_reported.clear();
    manager_ = EHMGR_New(qv::testing::dir_path(home_.sub("inst")), nullptr, nullptr);
    // Display, log, print and notification are switched off and only the status channel stays on,
    // so a report reaches the hook and nothing else.
    manager_->displayEnabled = manager_->logEnabled = manager_->printEnabled = 0;
    manager_->notifyEnabled = 0;
    manager_->statusEnabled = 1;
    manager_->statusHook = remember;
    // The manager in force is saved before it is replaced. TearDown puts it back before deleting
    // the test's own, so the current manager never points to a deleted object.
    old_manager_ = EHMGR_Get();
    EHMGR_SetCurrent(manager_);
  }
  void TearDown() override {
    EHMGR_SetCurrent(old_manager_);
    EHMGR_Delete(manager_);
    EH_Delete(DB_Unlock(db_));
    EH_Delete(db_->Close());
    DB_Free(db_);
  }
  void medium(std::uint16_t id, std::uint16_t set, bool retired, const char* label) {
    RecPtr m(DBMEDIA_New(db_, CDB_KEY_MEDIA_ID));
    std::memset(m->current->data, 0, dbmedia::kSize);
    put_le16(m->current->data + dbmedia::kId, id);
    put_le16(m->current->data + dbmedia::kSetId, set);
    m->current->data[dbmedia::kRetired] = retired ? 1 : 0;
    std::strcpy(reinterpret_cast<char*>(m->current->data + dbmedia::kLabel), label);
    // The bar code is made from the identifier, B3 for medium 3, so no two media of a test share
    // one.
    std::snprintf(reinterpret_cast<char*>(m->current->data + dbmedia::kBarCode), 33, "B%u", id);
    ASSERT_EQ(consume(DBREC_Write(m.get())), 0u);
  }
  void session(std::uint16_t media, std::uint16_t id, std::int16_t volume, std::uint32_t bit) {
    RecPtr s(DBSESSION_New(db_, CDB_KEY_SESSION));
    std::uint8_t* d = s->current->data;
    std::memset(d, 0, dbsession::kSize);
    put_le16(d + dbsession::kId, id);
    put_le16(d + dbsession::kMediaId, media);
    put_le16(d + dbsession::kVolumeId, static_cast<std::uint16_t>(volume));
    // The label joins medium and session, for example S3.1.
    std::snprintf(reinterpret_cast<char*>(d + dbsession::kLabel), 46, "S%u.%u", media, id);
    put_le32(d + dbsession::kRotationBit, bit);
    ASSERT_EQ(consume(DBREC_Write(s.get())), 0u);
  }
  void volume(std::int16_t id, std::uint8_t active, std::uint8_t flags, std::uint16_t auto_op) {
    RecPtr v(DBVOLUME_New(db_, CDB_KEY_VOLUME_ID));
    std::uint8_t* d = v->current->data;
    std::memset(d, 0, dbvolume::kSize);
    // The sequence number is set equal to the identifier, which keeps it different for each volume
    // of a test.
    put_le16(d + dbvolume::kSequence, static_cast<std::uint16_t>(id));
    put_le16(d + dbvolume::kId, static_cast<std::uint16_t>(id));
    d[dbvolume::kIsActive] = active;
    d[dbvolume::kFlags] = flags;
    put_le16(d + dbvolume::kCurrentAutoOp, auto_op);
    ASSERT_EQ(consume(DBREC_Write(v.get())), 0u);
  }
  // The stored session, or null when it is gone.
  RecPtr find_session(std::uint16_t media, std::uint16_t id) {
    RecPtr s(DBSESSION_New(db_, CDB_KEY_SESSION));
    // The medium and the session identifier are both filled in before the search. Any failure of
    // the search counts as gone, not only a missing entry.
    put_le16(s->current->data + dbsession::kMediaId, media);
    put_le16(s->current->data + dbsession::kId, id);
    if (ERRREC* err = DBREC_Search(s.get(), DBKEY_Find, qv::cdb_no_next)) {
      EH_Delete(err);
      return nullptr;
    }
    return s;
  }
  std::uint8_t volume_flags(std::int16_t id) {
    // The flags are read through a new record, so the result is what the database holds and not
    // what an older object remembers.
    RecPtr v(DBVOLUME_New(db_, CDB_KEY_VOLUME_ID));
    put_le16(v->current->data + dbvolume::kId, static_cast<std::uint16_t>(id));
    EXPECT_EQ(consume(DBREC_Search(v.get(), DBKEY_Find, qv::cdb_no_next)), 0u);
    return v->current->data[dbvolume::kFlags];
  }
  static std::uint32_t count(DBREC* r) {
    std::uint32_t n = 0;
    // The number after the callback says how many pointers follow it: one here, none for
    // DBMEDIA_Retire and two for DBMEDIA_SET_FindNextByAutoTime.
    EXPECT_EQ(consume(DBREC_ForEach(r, DBREC_FROM_FIRST, DB_CountRecordsCallback, 1, &n)), 0u);
    return n;
  }

  qv::testing::ScopedHome home_;
  CDB* db_ = nullptr;
  EHMGR* manager_ = nullptr;
  EHMGR* old_manager_ = nullptr;
};

TEST_F(ControlHelpers, ARetiredMediumReleasesItsSessionsAndMarksTheirResources) {
  medium(3, 1, false, "WEEKLY 3");
  medium(4, 1, false, "WEEKLY 4");
  volume(7, 1, 0, 0);
  session(3, 1, 7, 0x4);
  session(3, 2, 99, 0x8);  // its resource is gone: not an error
  session(4, 3, 7, 0x2);   // session identifiers are unique (key 18)
  RecPtr m(DBMEDIA_New(db_, CDB_KEY_MEDIA_ID));
  put_le16(m->current->data + dbmedia::kId, 3);
  ASSERT_EQ(consume(DBREC_Search(m.get(), DBKEY_Find, qv::cdb_no_next)), 0u);
  // Retiring medium 3 clears the rotation bits of sessions 3.1 and 3.2 and leaves 4.3 with its
  // 0x2.
  ASSERT_EQ(consume(DBMEDIA_Retire(m.get())), 0u);
  EXPECT_EQ(m->stored->data[dbmedia::kRetired], 1);
  EXPECT_EQ(get_le32(find_session(3, 1)->current->data + dbsession::kRotationBit), 0u);
  EXPECT_EQ(get_le32(find_session(3, 2)->current->data + dbsession::kRotationBit), 0u);
  EXPECT_EQ(get_le32(find_session(4, 3)->current->data + dbsession::kRotationBit), 0x2u);
  // Volume 7 is marked although session 3 on medium 4, which is still in use, names it too: one
  // session on the retired medium is enough.
  EXPECT_EQ(volume_flags(7) & dbvolume::kRetired, dbvolume::kRetired);
  // Retired twice: reported once.
  ASSERT_EQ(consume(DBMEDIA_Retire(m.get())), 0u);
  EXPECT_EQ(g_reported, std::vector<std::uint32_t>{DB_ERR_MEDIA_RETIRED});

  // As a scan visitor over every medium.
  RecPtr all(DBMEDIA_New(db_, CDB_KEY_MEDIA_ID));
  // The scan meets media 3 and 4. Medium 3 is already retired and adds no report, medium 4 adds
  // the second one, and its session now loses its bit as well.
  ASSERT_EQ(consume(DBREC_ForEach(all.get(), DBREC_FROM_FIRST, DBMEDIA_Retire, 0)), 0u);
  EXPECT_EQ(g_reported.size(), 2u);
  EXPECT_EQ(get_le32(find_session(4, 3)->current->data + dbsession::kRotationBit), 0u);
}

TEST_F(ControlHelpers, TheCheckOfASessionFollowsItsMedium) {
  medium(5, 1, true, "OLD");
  session(5, 1, 7, 0x10);  // on a retired medium: loses its rotation bit
  session(6, 2, 7, 0x10);  // its medium is gone: the session goes
  char* text = nullptr;
  std::size_t size = 0;
  // The report needs a stream, and this one writes to memory. The buffer belongs to the test and
  // may be freed only after the stream is closed, which sets the order of the last three calls.
  std::FILE* out = open_memstream(&text, &size);
  DBCHECK* report = DBCHECK_New(db_, out);

  RecPtr kept = find_session(5, 1);
  // Starting from 1 shows that Check itself sets the value to 0 for a record it keeps.
  int removed = 1;
  ASSERT_EQ(consume(kept->Check(report, &removed)), 0u);
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(get_le32(find_session(5, 1)->current->data + dbsession::kRotationBit), 0u);
  // Clearing the rotation bit is not counted as a problem; only the removal of the orphan below
  // is.
  EXPECT_EQ(report->problems, 0);

  RecPtr orphan = find_session(6, 2);
  // Medium 6 was never written, so this session has nothing to belong to. It is deleted, and the
  // report counts one problem and one correction.
  ASSERT_EQ(consume(orphan->Check(report, &removed)), 0u);
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(find_session(6, 2), nullptr);
  EXPECT_EQ(report->problems, 1);
  EXPECT_EQ(report->corrected, 1);
  ASSERT_EQ(DBCHECK_KindCount(report), 1u);
  EXPECT_EQ(DBCHECK_KindAt(report, 0), 11);
  DBCHECK_Free(report);
  std::fclose(out);
  std::free(text);
}

TEST_F(ControlHelpers, TheConsoleFiltersPassTheirRecordsOnly) {
  medium(1, 1, false, "A");
  medium(2, 1, true, "B");
  medium(3, 2, true, "C");
  medium(4, 2, false, "D");
  RecPtr retired(DBMEDIA_New(db_, CDB_KEY_MEDIA_ID));
  DBMEDIA_AddRetiredFilter(retired.get());
  EXPECT_EQ(count(retired.get()), 2u);
  // Filters on one record add up. Media 2 and 3 are retired, and of these only medium 3 belongs to
  // set 2, so the count falls from 2 to 1.
  DBMEDIA_AddMediaSetFilter(retired.get(), 2);
  EXPECT_EQ(count(retired.get()), 1u);
  RecPtr set(DBMEDIA_New(db_, CDB_KEY_MEDIA_ID));
  // With the set filter alone the retired state does not matter: media 1 and 2 both pass.
  DBMEDIA_AddMediaSetFilter(set.get(), 1);
  EXPECT_EQ(count(set.get()), 2u);

  volume(1, 0, 0x1F, 1);  // inactive: never passes
  volume(2, 1, 0, 0);     // active, nothing to do
  volume(3, 1, 0x04, 0);  // active, maintenance due
  volume(4, 1, 0x20, 0);  // a flag outside the maintenance bits
  volume(5, 1, 0, 9);     // active, an automatic operation under way
  RecPtr active(DBVOLUME_New(db_, CDB_KEY_VOLUME_ID));
  DBVOLUME_AddActiveFilter(active.get());
  // Volumes 2 to 5 are active. Volume 1 stays out although its flags and automatic operation would
  // both count as work.
  EXPECT_EQ(count(active.get()), 4u);
  RecPtr work(DBVOLUME_New(db_, CDB_KEY_VOLUME_ID));
  DBVOLUME_AddActiveWithWorkFilter(work.get());
  // Volume 3 passes by its flag 0x04 and volume 5 by its automatic operation. Volume 4 has only
  // 0x20, which does not count as work.
  EXPECT_EQ(count(work.get()), 2u);
}

TEST_F(ControlHelpers, MediaSetsByTheirNextAutomaticTime) {
  RecPtr set(DBMEDIA_SET_New(db_, CDB_KEY_SET_ID));
  // These become the times of sets 1 to 5. Sets 3 and 5 share the time 30 to test a tie, and set 4
  // keeps 0.
  const std::uint32_t times[] = {50, 10, 30, 0, 30};
  for (std::uint16_t i = 0; i < 5; ++i) {
    std::uint8_t* d = set->current->data;
    std::memset(d, 0, dbmedia_set::kSize);
    put_le16(d + dbmedia_set::kId, static_cast<std::uint16_t>(i + 1));
    put_le16(d + dbmedia_set::kSequence, static_cast<std::uint16_t>(i + 1));
    std::snprintf(reinterpret_cast<char*>(d + dbmedia_set::kLabel), 36, "SET %u", i + 1);
    ASSERT_EQ(consume(DBMEDIA_SET_WriteNew(set.get())), 0u);
    // Written as new with its count and times 0; the times set afterwards.
    EXPECT_EQ(get_le32(set->stored->data + dbmedia_set::kLastAutomatic), 0u);
    put_le32(set->current->data + dbmedia_set::kLastAutomatic, times[i]);
    put_le16(set->current->data + dbmedia_set::kEverInSet, 3);
    ASSERT_EQ(consume(DBREC_Write(set.get())), 0u);
  }
  RecPtr all(DBMEDIA_SET_New(db_, CDB_KEY_SET_ID));
  EXPECT_EQ(count(all.get()), 5u);
  struct Case {
    std::uint32_t after;
    int id;  // 0: none
  } cases[] = {{0, 2}, {10, 3}, {30, 1}, {50, 0}};
  for (const Case& c : cases) {
    DBREC* kept = nullptr;
    // The visitor carries its best candidate from one record to the next through kept. What it
    // leaves there is a record that the caller frees; with no match the pointer stays null.
    ASSERT_EQ(consume(DBREC_ForEach(all.get(), DBREC_FROM_FIRST, DBMEDIA_SET_FindNextByAutoTime, 2,
                                    &c.after, &kept)),
              0u);
    if (c.id == 0) {
      EXPECT_EQ(kept, nullptr) << c.after;
    } else {
      ASSERT_NE(kept, nullptr) << c.after;
      EXPECT_EQ(get_le16(kept->current->data + dbmedia_set::kId), c.id) << c.after;
    }
    DBREC_Free(kept);
  }
  // A kept copy that is not later than the time is let go.
  std::uint32_t after = 40;
  // The copy starts with time 20. That is lower than 50, so a search for the smallest time alone
  // would hold on to it, but it is not later than 40 and must give way to set 1.
  DBREC* kept = DBREC_Clone(all.get());
  put_le32(kept->current->data + dbmedia_set::kLastAutomatic, 20);
  ASSERT_EQ(consume(DBREC_ForEach(all.get(), DBREC_FROM_FIRST, DBMEDIA_SET_FindNextByAutoTime, 2,
                                  &after, &kept)),
            0u);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(get_le32(kept->current->data + dbmedia_set::kLastAutomatic), 50u);
  DBREC_Free(kept);
}

TEST(RotationDays, EachWeekdayIsOneBitFromSunday) {
  RecPtr rotation(DBMEDIA_SET_New(nullptr, 0));  // any record of at least 30 bytes
  rotation->current->data[DBROTATION_DAYS_OFFSET] = 0;
  // The return value is the whole mask after the change: day 0 gives 0x01, day 6 adds 0x40, day 3
  // adds 0x08, and clearing day 0 leaves 0x48.
  EXPECT_EQ(DBROTATION_SetRotationDay(rotation.get(), 0, true), 0x01);
  EXPECT_EQ(DBROTATION_SetRotationDay(rotation.get(), 6, true), 0x41);
  EXPECT_EQ(DBROTATION_SetRotationDay(rotation.get(), 3, true), 0x49);
  EXPECT_EQ(DBROTATION_SetRotationDay(rotation.get(), 0, false), 0x48);
  // Day 7 would be bit 0x80. It is refused, and the unchanged mask comes back.
  EXPECT_EQ(DBROTATION_SetRotationDay(rotation.get(), 7, true), 0x48);  // no such day
  for (int day = 0; day < 7; ++day) {
    EXPECT_EQ(DBROTATION_IsRotationDay(rotation.get(), day), day == 3 || day == 6) << day;
  }
  // A negative day must be refused before any shift, since shifting by a negative count is
  // undefined in C++.
  EXPECT_FALSE(DBROTATION_IsRotationDay(rotation.get(), -1));
}

}  // namespace
