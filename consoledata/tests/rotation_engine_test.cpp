// The rotation engine: Tower of Hanoi and grandfather-father-son sequences
// against calendars written out by hand, their time rules across daylight
// saving, labels, set creation, the pending set and the refusals of plans
// that would search for ever.
#include "consoledata/rotation_engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "consoledata/console_helpers.h"
#include "consoledata/rotation_record.h"
#include "consoledata/tests/rotation_support.h"
#include "database/device_records.h"
#include "database/system_records.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "platform/byte_codec.h"
#include "services/message_catalog.h"

namespace {

using qv::testing::Plan;
using Steps = std::vector<std::pair<std::string, std::string>>;

class RotationEngine : public qv::testing::RotationDb {
 protected:
  std::vector<std::string> labels(const Steps& steps) {
    std::vector<std::string> out;
    for (const auto& s : steps) out.push_back(s.second);
    return out;
  }
  std::vector<std::string> times(const Steps& steps) {
    std::vector<std::string> out;
    for (const auto& s : steps) out.push_back(s.first);
    return out;
  }
  // The set a rotation started at a time picks on the database as it stands
  // (-1 when the start fails).
  int next_set_at(const PTM& at) {
    RMSCHED* s = load();
    const std::uint32_t code = EH_Consume(RM_Start(s, &at, RM_OP_ROTATION, 0, 0, ""));
    EXPECT_EQ(code, 0u);
    const int next = code == 0 ? s->nextSet : -1;
    RM_Delete(s);
    return next;
  }
};

TEST_F(RotationEngine, TowerOfHanoiWithFourSetsRunsABACABADThenAAgain) {
  write_plan(Plan{});
  RMSCHED* s = load();
  ASSERT_NE(s, nullptr);
  const Steps steps = simulate(s, local(2027, 1, 4, 10, 0), 9);
  EXPECT_EQ(labels(steps), (std::vector<std::string>{"LIB:A", "LIB:B", "LIB:A", "LIB:C", "LIB:A",
                                                     "LIB:B", "LIB:A", "LIB:D", "LIB:A"}));
  // The first rotation runs at once (never rotated), then every day at 18:00.
  EXPECT_EQ(steps[0].first, "01/04/2027 10:00");
  EXPECT_EQ(steps[1].first, "01/04/2027 18:00");
  EXPECT_EQ(steps[8].first, "01/11/2027 18:00");
  // The sets were created as they were first used; the state never holds a
  // bit beyond the active sets.
  const std::uint8_t* l = s->library->current->data;
  EXPECT_EQ(l[dbmedia_lib::kActiveSets], 4);
  EXPECT_EQ(qv::get_le16(l + dbmedia_lib::kLastSet), 104);
  EXPECT_EQ(qv::get_le32(l + dbmedia_lib::kRotationState), 9u);
  RM_Delete(s);
}

TEST_F(RotationEngine, TheTowerOfHanoiStateKeepsOnlyActiveSetsAndNeverBecomesZero) {
  write_plan(Plan{});
  RMSCHED* s = load();
  // state, set number, active sets -> new state
  const struct {
    std::uint32_t state;
    int n;
    std::uint8_t active;
    std::uint32_t expected;
  } cases[] = {{0, 1, 4, 1},
               {1, 2, 4, 2},
               {7, 4, 4, 8},
               {7, 4, 3, 1},
               {0x1234, 1, 16, 0x1235},
               {0x8000, 1, 16, 0xFFFF8001u}};
  for (const auto& c : cases) {
    s->library->current->data[dbmedia_lib::kActiveSets] = c.active;
    EXPECT_EQ(s->RotatedState(c.state, c.n), c.expected) << c.state << " " << c.n;
  }
  RM_Delete(s);
}

TEST_F(RotationEngine, RotationTimesKeepTheirWallClockHourAcrossDaylightSaving) {
  // Tower of Hanoi on Monday, Wednesday and Friday (mask 0x2A). The times
  // are the calendars of the zones' changes in 2027 (United States 14 March
  // and 7 November, central Europe 28 March and 31 October).
  struct Case {
    const char* zone;
    int hour, minute;
    int y, m, d;  // last rotation at the rotation time of this day
    std::vector<std::string> expected;
  } cases[] = {
      {"America/New_York",
       18,
       0,
       2027,
       3,
       12,
       {"03/15/2027 18:00", "03/17/2027 18:00", "03/19/2027 18:00"}},
      {"America/New_York",
       1,
       30,
       2027,
       11,
       5,
       {"11/08/2027 01:30", "11/10/2027 01:30", "11/12/2027 01:30"}},
      {"Europe/Berlin",
       18,
       0,
       2027,
       3,
       26,
       {"03/29/2027 18:00", "03/31/2027 18:00", "04/02/2027 18:00"}},
      {"Europe/Berlin",
       23,
       30,
       2027,
       10,
       29,
       {"11/01/2027 23:30", "11/03/2027 23:30", "11/05/2027 23:30"}},
      {"UTC", 0, 0, 2027, 12, 31, {"01/03/2028 00:00", "01/05/2028 00:00", "01/07/2028 00:00"}},
  };
  for (const Case& c : cases) {
    use_zone(c.zone);
    Plan plan;
    plan.days = 0x2A;
    plan.hour = static_cast<std::uint8_t>(c.hour);
    plan.minute = static_cast<std::uint8_t>(c.minute);
    write_plan(plan);
    PTM last = local(c.y, c.m, c.d, c.hour, c.minute);
    set_library(1, 101, last.time);
    RMSCHED* s = load();
    std::vector<std::string> got;
    PTM t = last;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      ASSERT_EQ(EH_Consume(RM_NextRotationTime(s, &t)), 0u);
      got.push_back(text(t));
    }
    EXPECT_EQ(got, c.expected) << c.zone;
    RM_Delete(s);
  }
}

TEST_F(RotationEngine, ADailyRotationInTheSpringGapMovesToTheNextValidTime) {
  use_zone("Europe/Berlin");
  Plan plan;
  plan.hour = 2;
  plan.minute = 30;
  write_plan(plan);
  RMSCHED* s = load();
  PTM t = local(2027, 3, 27, 2, 30);
  std::vector<std::string> got;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(EH_Consume(RM_NextRotationTime(s, &t)), 0u);
    got.push_back(text(t));
  }
  // 28 March 02:30 does not exist there: mktime places it at 03:30.
  EXPECT_EQ(got, (std::vector<std::string>{"03/28/2027 03:30", "03/29/2027 02:30"}));
  RM_Delete(s);
}

TEST_F(RotationEngine, RotationTimesAfter2079KeepTheirCentury) {
  write_plan(Plan{});
  RMSCHED* s = load();
  PTM t = local(2079, 12, 31, 18, 0);
  ASSERT_EQ(EH_Consume(RM_NextRotationTime(s, &t)), 0u);
  EXPECT_EQ(text(t), "01/01/2080 18:00");
  ASSERT_EQ(EH_Consume(RM_NextRotationTime(s, &t)), 0u);
  EXPECT_EQ(text(t), "01/02/2080 18:00");
  RM_Delete(s);
}

TEST_F(RotationEngine, StartCountsEveryPassedRotationTimeAndTheExactOne) {
  write_plan(Plan{});
  set_library(1, 101, local(2027, 1, 4, 18, 0).time);
  RMSCHED* s = load();
  const struct {
    PTM reference;
    int due;
    const char* next;
  } cases[] = {
      {local(2027, 1, 5, 17, 59), 0, "01/05/2027 18:00"},
      {local(2027, 1, 5, 18, 0), 1, "01/05/2027 18:00"},  // exactly at the time: passed
      {local(2027, 1, 8, 12, 0), 3, "01/05/2027 18:00"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(EH_Consume(RM_Start(s, &c.reference, RM_OP_ROTATION, 0, 0, "")), 0u);
    EXPECT_EQ(s->rotationsDue, c.due) << text(c.reference);
    EXPECT_EQ(text(s->nextRotationTime), c.next);
  }
  // Before the last rotation: reported, and nothing is due.
  const PTM early = local(2027, 1, 3, 12, 0);
  ASSERT_EQ(EH_Consume(RM_Start(s, &early, RM_OP_ROTATION, 0, 0, "")), 0u);
  EXPECT_EQ(s->rotationsDue, 0);
  EXPECT_EQ(reports_, std::vector<std::uint32_t>{RM_ERR_BEFORE_LAST});
  RM_Delete(s);
}

TEST_F(RotationEngine, ALibraryThatNeverRotatedIsDueAtTheReferenceTime) {
  write_plan(Plan{});
  RMSCHED* s = load();
  const PTM now = local(2027, 6, 1, 9, 15);
  ASSERT_EQ(EH_Consume(RM_Start(s, &now, RM_OP_ROTATION, 0, 0, "")), 0u);
  EXPECT_EQ(s->rotationsDue, 1);
  EXPECT_EQ(text(s->nextRotationTime), "06/01/2027 09:15");
  EXPECT_EQ(RM_CurrentMediaSet(s), 101);  // the next set, A
  RM_Delete(s);
}

TEST_F(RotationEngine, PlansThatWouldSearchForEverAreRefused) {
  Plan plan;
  plan.days = 0;
  write_plan(plan);
  RMSCHED* s = nullptr;
  ERRREC* err = RM_Load(db_, &s);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, RM_ERR_NO_ROTATION_DAY);
  EH_Delete(err);
  EXPECT_EQ(s, nullptr);
  // A day bit above Saturday is no rotation day either.
  plan.days = 0x80;
  write_plan(plan);
  EXPECT_EQ(EH_Consume(RM_Load(db_, &s)), RM_ERR_NO_ROTATION_DAY);
}

TEST_F(RotationEngine, AnUnknownRotationTypeMakesNoScheduleAndNoError) {
  Plan plan;
  plan.type = 3;
  write_plan(plan);
  RMSCHED* s = nullptr;
  EXPECT_EQ(EH_Consume(RM_Load(db_, &s)), 0u);
  EXPECT_EQ(s, nullptr);
}

TEST_F(RotationEngine, TowerOfHanoiLabelsRunFromAToZThenBA) {
  write_plan(Plan{});
  RMSCHED* s = load();
  const struct {
    int n;
    const char* label;
  } cases[] = {{1, "LIB:A"}, {26, "LIB:Z"}, {27, "LIB:BA"}, {32, "LIB:BF"}, {33, ""}};
  for (const auto& c : cases) EXPECT_EQ(label_of(s, c.n), c.label) << c.n;
  RM_Delete(s);
}

TEST_F(RotationEngine, SetIdsAndNumbers) {
  write_plan(Plan{});
  RMSCHED* s = load();
  EXPECT_EQ(RM_SetIdFromIndex(s, 1), 101);
  EXPECT_EQ(RM_SetIdFromIndex(s, 32), 132);
  EXPECT_EQ(RM_SetIdFromIndex(s, 0), 0);
  EXPECT_EQ(RM_SetIdFromIndex(s, 33), 0);
  EXPECT_EQ(RM_IndexFromSetId(s, 105), 5);
  EXPECT_EQ(RM_IndexFromSetId(s, 99), 0);
  EXPECT_EQ(RM_IndexFromSetId(s, 133), 0);
  EXPECT_EQ(RM_IndexFromSetId(s, 0x8000), 0);
  EXPECT_EQ(RM_LowestSetBit(0), 0);
  EXPECT_EQ(RM_LowestSetBit(0x28), 4);
  EXPECT_EQ(RM_LowestSetBit(0x80000000u), 0);
  RM_Delete(s);
}

TEST_F(RotationEngine, APendingAutomaticOperationIsRepeatedOnTheSameSet) {
  write_plan(Plan{});
  add_set(1, local(2027, 1, 4, 18, 0).time, "LIB:A");
  // Set A rotated and its operation did not complete.
  set_library(1, 101, local(2027, 1, 4, 18, 0).time, /*completed=*/0, /*rotated=*/1);
  RMSCHED* s = load();
  const PTM later = local(2027, 1, 6, 12, 0);
  ASSERT_EQ(EH_Consume(RM_Start(s, &later, RM_OP_ROTATION, 0, 0, "")), 0u);
  EXPECT_EQ(s->rotationsDue, 1);  // 5 January 18:00 has passed
  EXPECT_TRUE(RM_IsPendingSet(s, 101));
  EXPECT_EQ(RM_CurrentMediaSet(s), 101);
  // The pending set of a rotated run takes the rotation list, resolved
  // against the resources: none is busy, so a full backup.
  EXPECT_EQ(s->OperationFor(101), RM_OP_FULL_BACKUP);
  RM_Delete(s);
}

TEST_F(RotationEngine, OperationsComeFromTheWeekdayListOrTheRotationList) {
  write_plan(Plan{});
  {
    ASSERT_EQ(EH_Consume(DB_Lock(db_)), 0u);
    qv::RecordPtr<DBROTATION> r(DBROTATION_New(db_, CDB_KEY_LIBRARY));
    ASSERT_EQ(EH_Consume(DBREC_Search(r.get(), DBKEY_First, DBKEY_Next)), 0u);
    DBROTATION_DayList(r.get(), 3)[dbrotation::kMigrate] = 1;                       // Wednesday
    DBROTATION_DayList(r.get(), 7)[dbrotation::kArchive] = 1;                       // rotation
    qv::put_le16(DBROTATION_DayList(r.get(), 4) + dbrotation::kOperation, 0x1107);  // Thursday
    ASSERT_EQ(EH_Consume(DBREC_Write(r.get())), 0u);
    ASSERT_EQ(EH_Consume(DB_Unlock(db_)), 0u);
  }
  set_library(1, 101, local(2027, 1, 4, 18, 0).time);
  RMSCHED* s = load();
  const struct {
    PTM at;
    std::uint16_t operation;
    std::uint16_t set;
    std::uint16_t expected;
  } cases[] = {
      {local(2027, 1, 6, 9, 0), RM_OP_ROTATION, 101, RM_OP_MIGRATION},  // Wednesday, same set
      {local(2027, 1, 7, 9, 0), RM_OP_ROTATION, 101, 0x1107},           // Thursday's code
      {local(2027, 1, 7, 9, 0), RM_OP_ROTATION, 102, RM_OP_ARCHIVE},    // a new set: rotation
      {local(2027, 1, 7, 9, 0), 0x1200, 102, 0x1200},                   // not automatic
  };
  for (const auto& c : cases) {
    ASSERT_EQ(EH_Consume(RM_Start(s, &c.at, c.operation, 0, 0, "")), 0u);
    EXPECT_EQ(s->OperationFor(c.set), c.expected) << text(c.at) << " " << c.set;
  }
  EXPECT_EQ(DBROTATION_DayList(s->rotation, 8), nullptr);
  RM_Delete(s);
}

// --- Grandfather-father-son ------------------------------------------------------

Plan gfs_plan() {
  Plan plan;
  plan.type = RM_GFS;
  plan.days = 0x20;  // the weekly day: Friday
  plan.weeks = 5;
  plan.months = 12;
  plan.monthly_day = 0;  // the month's last day
  return plan;
}

TEST_F(RotationEngine, GfsWeeksOfTheMonthAndTwelveMonthsByHand) {
  // W = 5 (weeks of the month), M = 12, weekly day Friday, monthly on the
  // last day, rotation at 18:00, no set records at the start, TZ UTC.
  // Written from the rules with the calendar of January/February 2027
  // (1 January 2027 is a Friday):
  // - 4 Jan 10:00: never rotated, so due at once; every level is due from
  //   the floor time; the monthly rule comes first and, before the month's
  //   last day, takes the month before: December.
  // - each day at 18:00 the daily rule takes the weekday's set;
  // - each Friday the weekly rule takes week (day - 1) div 7 + 1 of the
  //   month: 8 Jan week 2, 15 Jan week 3, 22 Jan week 4, 29 Jan week 5,
  //   5 Feb week 1;
  // - 31 January (a Sunday), the month's last day: January.
  write_plan(gfs_plan());
  RMSCHED* s = load();
  ASSERT_NE(s, nullptr);
  const Steps steps = simulate(s, qv::testing::RotationDb::local(2027, 1, 4, 10, 0), 34);
  const Steps expected = {
      {"01/04/2027 10:00", "LIB:December"},  {"01/04/2027 18:00", "LIB:Monday"},
      {"01/05/2027 18:00", "LIB:Tuesday"},   {"01/06/2027 18:00", "LIB:Wednesday"},
      {"01/07/2027 18:00", "LIB:Thursday"},  {"01/08/2027 18:00", "LIB:Week2"},
      {"01/09/2027 18:00", "LIB:Saturday"},  {"01/10/2027 18:00", "LIB:Sunday"},
      {"01/11/2027 18:00", "LIB:Monday"},    {"01/12/2027 18:00", "LIB:Tuesday"},
      {"01/13/2027 18:00", "LIB:Wednesday"}, {"01/14/2027 18:00", "LIB:Thursday"},
      {"01/15/2027 18:00", "LIB:Week3"},     {"01/16/2027 18:00", "LIB:Saturday"},
      {"01/17/2027 18:00", "LIB:Sunday"},    {"01/18/2027 18:00", "LIB:Monday"},
      {"01/19/2027 18:00", "LIB:Tuesday"},   {"01/20/2027 18:00", "LIB:Wednesday"},
      {"01/21/2027 18:00", "LIB:Thursday"},  {"01/22/2027 18:00", "LIB:Week4"},
      {"01/23/2027 18:00", "LIB:Saturday"},  {"01/24/2027 18:00", "LIB:Sunday"},
      {"01/25/2027 18:00", "LIB:Monday"},    {"01/26/2027 18:00", "LIB:Tuesday"},
      {"01/27/2027 18:00", "LIB:Wednesday"}, {"01/28/2027 18:00", "LIB:Thursday"},
      {"01/29/2027 18:00", "LIB:Week5"},     {"01/30/2027 18:00", "LIB:Saturday"},
      {"01/31/2027 18:00", "LIB:January"},   {"02/01/2027 18:00", "LIB:Monday"},
      {"02/02/2027 18:00", "LIB:Tuesday"},   {"02/03/2027 18:00", "LIB:Wednesday"},
      {"02/04/2027 18:00", "LIB:Thursday"},  {"02/05/2027 18:00", "LIB:Week1"},
  };
  EXPECT_EQ(steps, expected);
  // The first use created every set up to December at once.
  EXPECT_EQ(qv::get_le16(s->library->current->data + dbmedia_lib::kLastSet), 124);
  RM_Delete(s);
}

TEST_F(RotationEngine, GfsAcrossTheSpringChangeKeepsItsDays) {
  // The same plan in New York over 14 March 2027 (clocks go forward at
  // 02:00): the Saturday-to-Sunday day has 23 hours; the daily rule counts
  // calendar days, so Sunday still rotates at 18:00.
  use_zone("America/New_York");
  write_plan(gfs_plan());
  // Week 2 was rotated on Friday 12 March, Saturday on the 13th.
  add_set(7, local(2027, 3, 13, 18, 0).time, "LIB:Saturday");
  add_set(9, local(2027, 3, 12, 18, 0).time, "LIB:Week2");
  add_set(14, local(2027, 2, 28, 18, 0).time, "LIB:February");
  set_library(1u << 6, 107, local(2027, 3, 13, 18, 0).time);
  RMSCHED* s = load();
  const Steps steps = simulate(s, local(2027, 3, 13, 18, 0), 3);
  EXPECT_EQ(steps, (Steps{{"03/14/2027 18:00", "LIB:Sunday"},
                          {"03/15/2027 18:00", "LIB:Monday"},
                          {"03/16/2027 18:00", "LIB:Tuesday"}}));
  RM_Delete(s);
}

TEST_F(RotationEngine, TheGfsDailyRuleCountsCalendarDays) {
  // The last rotation was on Monday at 20:00 (after the rotation point);
  // asked on Wednesday at 10:00, Tuesday's 18:00 has passed: Tuesday's set.
  // Counted in 24-hour units (38 hours: one unit, neither before nor after
  // the point) the rule would not be due and the first daily set would be
  // taken.
  Plan plan = gfs_plan();
  plan.weeks = 0;
  plan.months = 0;
  write_plan(plan);
  add_set(2, local(2027, 1, 4, 20, 0).time, "LIB:Monday");
  set_library(1u << 1, 102, local(2027, 1, 4, 20, 0).time);
  RMSCHED* s = load();
  const PTM wednesday = local(2027, 1, 6, 10, 0);
  ASSERT_EQ(EH_Consume(RM_Start(s, &wednesday, RM_OP_ROTATION, 0, 0, "")), 0u);
  EXPECT_EQ(s->rotationsDue, 1);
  EXPECT_EQ(s->nextSet, 103);  // Tuesday
  RM_Delete(s);
}

TEST_F(RotationEngine, GfsWeeklyDueOnTheNextWeeklyDayAfterASaturday) {
  Plan plan = gfs_plan();
  plan.days = 0x01;  // Sunday
  plan.weeks = 4;
  plan.months = 0;
  write_plan(plan);
  add_set(8, local(2027, 1, 9, 18, 0).time, "LIB:Week1");  // a Saturday
  set_library(1u << 7, 108, local(2027, 1, 9, 18, 0).time);
  RMSCHED* s = load();
  // Sunday before the point: no rule is due (the daily rule counts Saturday
  // 18:00 as this rotation day's); at the point the weekly rule is, and it
  // picks the least recently used weekly set, a missing one first.
  const PTM before = local(2027, 1, 10, 17, 59);
  const PTM at_point = local(2027, 1, 10, 18, 0);
  EXPECT_FALSE(s->IsRotationDay(&before));
  EXPECT_TRUE(s->IsRotationDay(&at_point));
  ASSERT_EQ(EH_Consume(RM_Start(s, &at_point, RM_OP_ROTATION, 0, 0, "")), 0u);
  EXPECT_EQ(s->nextSet, 109);
  RM_Delete(s);
}

TEST_F(RotationEngine, GfsThreeMonthsWithQuartersTakeDecemberBeforeJanuary) {
  Plan plan = gfs_plan();
  plan.weeks = 5;
  plan.months = 3;
  plan.quarters = 4;
  plan.quarter_month = 0;  // quarters end in January, April, July, October
  write_plan(plan);
  // A quarterly set rotated on 15 December: no quarterly day since then.
  add_set(5 + 3 + 8, local(2026, 12, 15, 18, 0).time, "LIB:Quarter1");
  set_library(1u << 15, 116, local(2026, 12, 15, 18, 0).time);
  // k = December (11) since the month's last day has not come:
  // W + 8 + 11 mod 3 = set 15, the third monthly set.
  EXPECT_EQ(next_set_at(local(2027, 1, 4, 18, 0)), 115);
}

TEST_F(RotationEngine, FourQuartersTakeTheQuarterOfTheirDay) {
  // Quarters end on the last day of January, April, July and October
  // (quarterly month 0); the first quarterly set was used on 31 January.
  Plan plan = gfs_plan();
  plan.weeks = 0;
  plan.months = 0;
  plan.quarters = 4;
  plan.quarter_month = 0;
  plan.quarter_day = 0;
  write_plan(plan);
  add_set(8, local(2027, 1, 31, 18, 0).time, "LIB:Quarter1");
  const struct {
    int m, d;
    std::uint16_t expected;
  } cases[] = {
      {4, 29, 105},  // a Thursday (set 5) before the quarter's day: the daily set
      {4, 30, 109},  // the end of April: the second quarter
      {7, 31, 110},  // the end of July: the third
  };
  for (const auto& c : cases) {
    add_set(1, local(2027, c.m, c.d - 1, 18, 0).time, "LIB:Sunday");
    set_library(1u, 101, local(2027, c.m, c.d - 1, 18, 0).time);
    EXPECT_EQ(next_set_at(local(2027, c.m, c.d, 18, 0)), c.expected) << c.m << "-" << c.d;
  }
}

TEST_F(RotationEngine, AFixedSetIsFoundByItsNameOrCreatedFrom0x8000) {
  write_plan(Plan{});
  RMSCHED* s = load();
  const PTM now = local(2027, 1, 5, 9, 0);
  ASSERT_EQ(EH_Consume(RM_Start(s, &now, 0x1106, 0, 1, "MONTH END")), 0u);
  EXPECT_EQ(RM_CurrentMediaSet(s), 0);  // no set of that name yet
  ASSERT_EQ(EH_Consume(s->BeginOperation(nullptr, RM_CurrentMediaSet(s))), 0u);
  EXPECT_EQ(s->lastCreatedSet, static_cast<std::int16_t>(0x8000));
  EXPECT_EQ(set_label(0x8000), "MONTH END");
  EXPECT_EQ(RM_CurrentMediaSet(s), 0x8000);
  // A second fixed set takes the next id.
  ASSERT_EQ(EH_Consume(RM_Start(s, &now, 0x1106, 0, 1, "YEAR END")), 0u);
  ASSERT_EQ(EH_Consume(s->BeginOperation(nullptr, RM_CurrentMediaSet(s))), 0u);
  EXPECT_EQ(set_label(0x8001), "YEAR END");
  RM_Delete(s);
}

TEST_F(RotationEngine, AYearlyDayOf366RotatesOnTheYearsLastDay) {
  Plan plan = gfs_plan();
  plan.weeks = 0;
  plan.months = 0;
  plan.years = 2;
  plan.yearly_day = 366;
  write_plan(plan);
  const struct {
    int y, m, d;
    std::uint16_t expected;
  } cases[] = {
      {2027, 12, 30, 105},  // a Thursday: the daily set
      {2027, 12, 31, 109},  // the year's last day: the yearly set not used yet
      {2028, 12, 30, 107},  // a Saturday, day 365 of a leap year
      {2028, 12, 31, 109},  // a leap year's last day is day 366
  };
  for (const auto& c : cases) {
    // The first yearly set rotated on New Year's day, a daily set the day
    // before the case's day.
    add_set(8, local(c.y, 1, 1, 18, 0).time, "LIB:Year1");
    add_set(5, local(c.y, c.m, c.d - 1, 18, 0).time, "LIB:Thursday");
    set_library(1u << 1, 102, local(c.y, c.m, c.d - 1, 18, 0).time);
    EXPECT_EQ(next_set_at(local(c.y, c.m, c.d, 18, 0)), c.expected)
        << c.y << "-" << c.m << "-" << c.d;
  }
}

TEST_F(RotationEngine, AGfsLibraryWithoutSetsStartsWithTheLowestYearlySet) {
  Plan plan = gfs_plan();
  plan.quarters = 4;
  plan.years = 3;
  plan.yearly_day = 1;
  write_plan(plan);
  EXPECT_EQ(next_set_at(local(2027, 5, 5, 9, 0)), 100 + 5 + 12 + 4 + 8);
}

TEST_F(RotationEngine, GfsLabelsTakeTheirWordsFromTheCatalog) {
  Plan plan = gfs_plan();
  plan.months = 3;
  plan.quarters = 4;
  plan.years = 2;
  write_plan(plan);
  RMSCHED* s = load();
  const struct {
    int n;
    const char* label;
  } cases[] = {{1, "LIB:Sunday"},
               {7, "LIB:Saturday"},
               {8, "LIB:Week1"},
               {12, "LIB:Week5"},
               {13, "LIB:Month1"},
               {15, "LIB:Month3"},
               {16, "LIB:Quarter1"},
               {19, "LIB:Quarter4"},
               {20, "LIB:Year1"},
               {21, "LIB:Year2"},
               {22, ""}};
  for (const auto& c : cases) EXPECT_EQ(label_of(s, c.n), c.label) << c.n;
  // Without the catalog the label stays as it was and the lookup's error
  // is returned.
  RSC_SetCurrent(nullptr);
  std::uint32_t error = 0;
  EXPECT_EQ(label_of(s, 1, &error), "");
  EXPECT_EQ(error, RM_ERR_NO_WORD);
  RM_Delete(s);
}

TEST_F(RotationEngine, RetiringSetsRetireTheirMediaOnCompletion) {
  Plan plan = gfs_plan();
  write_plan(plan);
  {
    ASSERT_EQ(EH_Consume(DB_Lock(db_)), 0u);
    qv::RecordPtr<DBROTATION> r(DBROTATION_New(db_, CDB_KEY_LIBRARY));
    ASSERT_EQ(EH_Consume(DBREC_Search(r.get(), DBKEY_First, DBKEY_Next)), 0u);
    r->current->data[dbrotation::kRetireMonthly] = 1;
    ASSERT_EQ(EH_Consume(DBREC_Write(r.get())), 0u);
    ASSERT_EQ(EH_Consume(DB_Unlock(db_)), 0u);
  }
  add_medium(1, 124, "LIB:December:1");
  add_medium(2, 124, "LIB:December:2");
  add_medium(3, 102, "LIB:Monday:1");
  RMSCHED* s = load();
  start(s, local(2027, 1, 4, 10, 0));  // the December set, as in the sequence above
  ASSERT_EQ(EH_Consume(s->BeginOperation(nullptr, s->NextSet())), 0u);
  EXPECT_TRUE(s->RetiresMedia(124));
  EXPECT_FALSE(s->RetiresMedia(102));
  ASSERT_EQ(EH_Consume(RM_RecordAutoResult(s, 1)), 0u);
  EXPECT_EQ(reports_, (std::vector<std::uint32_t>{DB_ERR_MEDIA_RETIRED, DB_ERR_MEDIA_RETIRED,
                                                  RM_MSG_RETIRED}));
  qv::RecordPtr<DBMEDIA> m(DBMEDIA_New(db_, CDB_KEY_MEDIA_ID));
  for (std::uint16_t id : {1, 2, 3}) {
    qv::put_le16(m->current->data, id);
    ASSERT_EQ(EH_Consume(DBREC_Search(m.get(), DBKEY_Find, nullptr)), 0u);
    EXPECT_EQ(m->current->data[dbmedia::kRetired], id == 3 ? 0 : 1) << id;
  }
  RM_Delete(s);
}

TEST_F(RotationEngine, MediaLabelsNameTheirSetAndTheNextNumber) {
  write_plan(Plan{});
  add_set(2, 0, "LIB:B");
  RMSCHED* s = load();
  qv::RecordPtr<DBMEDIA> m(DBMEDIA_New(db_, CDB_KEY_MEDIA_ID));
  qv::put_le16(m->current->data + dbmedia::kSetId, 102);
  ASSERT_EQ(EH_Consume(RM_MediaLabel(s, m.get())), 0u);
  EXPECT_EQ(qv::record_text(m->current->data, dbmedia::kLabel, 36), "LIB:B:1");
  // A set without its record is imagined with its label.
  qv::put_le16(m->current->data + dbmedia::kSetId, 103);
  ASSERT_EQ(EH_Consume(RM_MediaLabel(s, m.get())), 0u);
  EXPECT_EQ(qv::record_text(m->current->data, dbmedia::kLabel, 36), "LIB:C:1");
  RM_Delete(s);
}

}  // namespace
