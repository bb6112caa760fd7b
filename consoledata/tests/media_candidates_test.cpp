// The classification of media candidates and their order: flags from the
// schedule's sets, retirement, space, special tags, the daily change at the
// rotation point, and the blank medium of the wanted set.
#include "consoledata/media_candidates.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "consoledata/rotation_record.h"
#include "consoledata/tests/rotation_support.h"
#include "database/device_records.h"
#include "foundation/error_record.h"
#include "platform/byte_codec.h"

namespace {

namespace m = dbmedia;
using qv::testing::Plan;

class MediaCandidates : public qv::testing::RotationDb {
 protected:
  void SetUp() override {
    RotationDb::SetUp();
    Plan plan;
    plan.change_daily = 1;
    write_plan(plan);
    add_set(1, local(2027, 1, 4, 18, 0).time, "LIB:A");
    set_library(1, 101, local(2027, 1, 4, 18, 0).time);
  }
  void TearDown() override {
    RM_Delete(schedule_);
    RotationDb::TearDown();
  }
  // A medium last cleaned in this rotation day.
  void medium(std::uint16_t id, std::uint16_t set, const char* label,
              const std::function<void(std::uint8_t*)>& edit = {}) {
    const std::uint32_t cleaned = local(2027, 1, 5, 18, 30).time;
    add_medium(id, set, label, [&](std::uint8_t* d) {
      qv::put_le32(d + m::kCleanTime, cleaned);
      if (edit) edit(d);
    });
  }
  // Plans set A for the operation at the reference time.
  std::vector<MOUNTREQ> plan(std::uint16_t operation = RM_OP_ROTATION,
                             const PTM& reference = local(2027, 1, 5, 19, 0)) {
    if (!schedule_) schedule_ = load();
    EXPECT_EQ(EH_Consume(RM_Start(schedule_, &reference, operation, 0, 0, "")), 0u);
    MUM_PLANNING* manager = MUM_NewPlanning(schedule_);
    manager->wantedSet = 101;
    manager->alternativeSet = 103;
    manager->Scan();
    std::vector<MOUNTREQ> out;
    MOUNTREQ c;
    for (std::uint32_t i = 0; MUM_GetCandidate(manager, i, &c); ++i) out.push_back(c);
    MUM_DeletePlanning(manager);
    return out;
  }
  static std::vector<std::string> names(const std::vector<MOUNTREQ>& list) {
    std::vector<std::string> out;
    for (const MOUNTREQ& c : list) out.emplace_back(c.labelName);
    return out;
  }
  static std::uint32_t flags_of(const std::vector<MOUNTREQ>& list, const char* name) {
    for (const MOUNTREQ& c : list) {
      if (std::strcmp(c.labelName, name) == 0) return c.flags;
    }
    ADD_FAILURE() << name;
    return 0;
  }
  RMSCHED* schedule_ = nullptr;
};

TEST_F(MediaCandidates, AGoodMediumComesBeforeTheBlankOneNamedForTheSet) {
  medium(1, 101, "LIB:A:1", [](std::uint8_t* d) { qv::put_le16(d + m::kUpdates, 0); });
  const std::vector<MOUNTREQ> list = plan();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_STREQ(list[0].labelName, "LIB:A:1");
  EXPECT_EQ(list[0].flags, 0u);
  EXPECT_EQ(list[0].blank, 0u);
  // The blank candidate carries the label a new medium of the set gets.
  EXPECT_STREQ(list[1].labelName, "LIB:A:1");
  EXPECT_STREQ(list[1].labelTag, "{SIDBL}");
  EXPECT_EQ(list[1].flags, 0x1u);
  EXPECT_EQ(list[1].blank, 1u);
  EXPECT_EQ(list[1].setId, 101);
}

TEST_F(MediaCandidates, EachConditionSetsItsFlag) {
  medium(1, 101, "retired", [](std::uint8_t* d) { d[m::kRetired] = 1; });
  medium(2, 101, "full", [](std::uint8_t* d) { qv::put_le_double(d + m::kFreeSpace, 0); });
  medium(3, 101, "unknown size", [](std::uint8_t* d) {
    qv::put_le_double(d + m::kFreeSpace, 0);
    qv::put_le_double(d + m::kTotalSpace, 0);
  });
  medium(4, 101, "almost full",
         [](std::uint8_t* d) { qv::put_le_double(d + m::kFreeSpace, 1000.0); });
  medium(5, 101, "exported",
         [](std::uint8_t* d) { qv::put_record_text(d, m::kPrefix, m::kPrefixSize, "{XPORT}"); });
  medium(6, 101, "suspect", [](std::uint8_t* d) { d[m::kSuspect] = 1; });
  // Cleaned at 17:00 today: before the 18:00 point, so yesterday's rotation
  // day; asked at 19:00, today's. One cleaned at 18:30 is of today's.
  medium(7, 101, "cleaned 17:00",
         [&](std::uint8_t* d) { qv::put_le32(d + m::kCleanTime, local(2027, 1, 5, 17, 0).time); });
  medium(8, 101, "cleaned 18:30");
  medium(9, 101, "two days ago",
         [&](std::uint8_t* d) { qv::put_le32(d + m::kCleanTime, local(2027, 1, 3, 19, 0).time); });
  const std::vector<MOUNTREQ> list = plan();
  const struct {
    const char* name;
    std::uint32_t flags;
  } expected[] = {{"retired", 0x400000},  {"full", 0x800000},       {"unknown size", 0x10},
                  {"almost full", 0x10},  {"exported", 0x40000000}, {"suspect", 0x200000},
                  {"cleaned 17:00", 0x8}, {"cleaned 18:30", 0},     {"two days ago", 0x8}};
  for (const auto& e : expected) EXPECT_EQ(flags_of(list, e.name), e.flags) << e.name;
  // The exported medium sorts after every ordinary medium and the blank one.
  EXPECT_EQ(names(list).back(), "exported");
  EXPECT_EQ(names(list).front(), "cleaned 18:30");
}

TEST_F(MediaCandidates, ARetiredMediumStaysUsableForAnotherOperation) {
  medium(1, 101, "retired", [](std::uint8_t* d) { d[m::kRetired] = 1; });
  const std::vector<MOUNTREQ> list = plan(0x1200);
  EXPECT_EQ(flags_of(list, "retired"), 0x400u);
  EXPECT_LT(flags_of(list, "retired"), MUM_USABLE_LIMIT);
}

TEST_F(MediaCandidates, MediaOfOtherSetsAreMarkedBySet) {
  // Asked with the schedule's sets: wanted A (101), scheduled A, alternative
  // C (103). A medium of another set is flagged against the wanted one.
  MUM_PLANNING* manager = MUM_NewPlanning(schedule_ = load());
  const PTM at = local(2027, 1, 5, 19, 0);
  ASSERT_EQ(EH_Consume(RM_Start(schedule_, &at, RM_OP_ROTATION, 0, 0, "")), 0u);
  manager->wantedSet = 102;
  manager->alternativeSet = 103;
  qv::RecordPtr<DBMEDIA> r(DBMEDIA_New(db_, CDB_KEY_MEDIA_ID));
  MOUNTREQ c;
  MOUNTREQ_Clear(&c);
  const struct {
    std::uint16_t set;
    std::uint32_t flags;
  } cases[] = {{102, 0}, {101, 0x40}, {103, 0x80}, {104, 0x100}};
  for (const auto& k : cases) {
    c.setId = k.set;
    EXPECT_EQ(MUM_ClassifyCandidate(manager, &c, r.get()), k.flags) << k.set;
  }
  MUM_DeletePlanning(manager);
}

TEST_F(MediaCandidates, EqualFlagsSortByIdentifierThenName) {
  // Unusable media inserted before the first usable one keep the order of
  // their flags alone (equal flags: the order they came in, by identifier).
  medium(9, 101, "b-suspect", [](std::uint8_t* d) { d[m::kSuspect] = 1; });
  medium(3, 101, "a-suspect", [](std::uint8_t* d) { d[m::kSuspect] = 1; });
  medium(5, 101, "usable-5");
  medium(4, 101, "usable-4");
  const std::vector<MOUNTREQ> list = plan();
  EXPECT_EQ(names(list), (std::vector<std::string>{"usable-4", "usable-5", "LIB:A:1", "a-suspect",
                                                   "b-suspect"}));
}

TEST_F(MediaCandidates, CheckpointSpaceOfOldBackupsCanBeGivenUp) {
  // A backup medium of another set whose retention ran out gives its
  // checkpoint space to the usable space; a write-once medium never does.
  const auto edit = [&](std::uint32_t overwrite) {
    return [overwrite, this](std::uint8_t* d) {
      qv::put_le32(d + m::kOverwriteType, overwrite);
      qv::put_le16(d + m::kLastOperation, 0x1106);
      qv::put_le_double(d + m::kFreeSpace, 0);
      qv::put_le_double(d + m::kCkptSpace, 5242880.0);
      qv::put_le32(d + m::kUpdateTime, local(2026, 1, 1, 0, 0).time);
    };
  };
  medium(1, 102, "old backup", edit(2));
  medium(2, 102, "write once", edit(1));
  if (!schedule_) schedule_ = load();
  const PTM at = local(2027, 1, 5, 19, 0);
  ASSERT_EQ(EH_Consume(RM_Start(schedule_, &at, RM_OP_ROTATION, 0, 0, "")), 0u);
  MUM_PLANNING* manager = MUM_NewPlanning(schedule_);
  manager->wantedSet = 102;
  manager->Scan();
  MOUNTREQ first;
  MOUNTREQ second;
  ASSERT_TRUE(MUM_GetCandidate(manager, 0, &first));
  EXPECT_STREQ(first.labelName, "old backup");
  EXPECT_EQ(first.usableSpace, 5242880.0);
  ASSERT_TRUE(MUM_GetCandidate(manager, 2, &second));
  EXPECT_STREQ(second.labelName, "write once");
  EXPECT_EQ(second.flags & 0x800000, 0x800000u);
  MUM_DeletePlanning(manager);
}

}  // namespace
