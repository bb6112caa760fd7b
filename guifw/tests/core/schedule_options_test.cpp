// The schedule of the Scheduling Options dialog: the repeat controls read
// from a job record, the commands, the description line and the fields it
// writes, to the byte.
#include "guifw/schedule_options.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "database/job_records.h"
#include "platform/byte_codec.h"

namespace {

// The texts of the string table, as the resource script has them.
std::string texts(std::uint32_t id) {
  // The map is static, so it is built at the first call and shared by later ones. Description
  // receives this function as its source of texts and fills in the day, month and time itself.
  static const std::map<std::uint32_t, std::string> table = {{17409, "on Sundays"},
                                                             {17410, "on Mondays"},
                                                             {17411, "on Tuesdays"},
                                                             {17412, "on Wednesdays"},
                                                             {17413, "on Thursdays"},
                                                             {17414, "on Fridays"},
                                                             {17415, "on Saturdays"},
                                                             {17416, "on day %d of each month"},
                                                             {17417, "at %I:%M %p"},
                                                             {17418, "on %B %d at %I:%M %p"},
                                                             {17419, "on day %d of the month"}};
  // An unlisted id gives "?" and not an empty text, because "" is a valid expected line and would
  // hide a wrong id.
  auto it = table.find(id);
  return it == table.end() ? "?" : it->second;
}

using Record = std::array<std::uint8_t, dbjob::kSize>;

// Builds a job record straight in its stored layout, with the numbers in little-endian order, so
// the tests do not depend on the class they check. Weekday, automatic and repeat fields are left
// at 0 for the caller to set.
Record job(std::uint32_t id, std::uint8_t type, std::uint32_t interval, std::uint32_t start,
           std::uint32_t predecessor = 0) {
  // The zero fill also ends the label: the copy below takes the seven letters of "Nightly" without
  // a terminator.
  Record r{};
  qv::put_le32(r.data() + dbjob::kId, id);
  std::memcpy(r.data() + dbjob::kLabel, "Nightly", 7);
  r[dbjob::kPeriod] = type;
  qv::put_le32(r.data() + dbjob::kInterval, interval);
  qv::put_le32(r.data() + dbjob::kNextTime, start);
  qv::put_le32(r.data() + dbjob::kPrevious, predecessor);
  return r;
}

// Monday 2026-12-28 09:30 UTC.
constexpr std::uint32_t kMonday0930 = 1798450200;

// Fixes the time zone for each test, since the expected lines name a local weekday, day and hour.
// In another zone 09:30 would read differently and the day could shift.
class Schedule : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument replaces a TZ already set by the environment, and tzset makes the C
    // library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

// An interval in seconds is shown in the largest unit that divides it: 1209600 is 2 * 604800, so
// unit 3 with count 2, while 5400 is no whole number of hours and becomes 90 of unit 0. A
// remainder below a minute is dropped, so 90 seconds give 1. Types 2 to 4 map to units 4 to 6 with
// count 1, and type 0 selects no unit.
TEST_F(Schedule, RepeatControlsFromTheRecord) {
  struct Case {
    std::uint8_t type;
    std::uint32_t interval;
    int unit;
    std::int64_t count;
  } cases[] = {{1, 7200, 1, 2}, {1, 1209600, 3, 2}, {1, 172800, 2, 2},
               {1, 90, 0, 1},   {1, 5400, 0, 90},   {0, 7200, -1, 1},
               {2, 1, 4, 1},    {3, 1, 5, 1},       {4, 1, 6, 1}};
  for (const Case& c : cases) {
    const Record r = job(1, c.type, c.interval, kMonday0930);
    ZQScheduleOptions s(r.data());
    // The type is widened to int because a uint8_t would be printed as a character.
    EXPECT_EQ(s.UnitSelection(), c.unit) << int{c.type} << " " << c.interval;
    EXPECT_EQ(s.Count(), c.count) << int{c.type} << " " << c.interval;
  }
}

// The line depends on type and interval together. Type 1 names the weekday for two whole weeks,
// gives only the time for one day, and stays empty for two hours. Type 0 is empty as well, and
// types 2 to 4 take the day from the start time.
TEST_F(Schedule, DescriptionLines) {
  struct Case {
    std::uint8_t type;
    std::uint32_t interval;
    const char* line;
  } cases[] = {{0, 0, ""},
               {1, 7200, ""},
               {1, 1209600, "on Mondays at 09:30 AM"},
               {1, 86400, "at 09:30 AM"},
               {2, 1, "on day 28 of each month at 09:30 AM"},
               {3, 1, "on day 28 of the month at 09:30 AM"},
               {4, 1, "on December 28 at 09:30 AM"}};
  for (const Case& c : cases) {
    const Record r = job(1, c.type, c.interval, kMonday0930);
    ZQScheduleOptions s(r.data());
    EXPECT_EQ(s.Description(kMonday0930, texts), c.line) << int{c.type} << " " << c.interval;
  }
}

// One object goes through the commands in sequence, so each block starts from the state the
// previous one left.
TEST_F(Schedule, CommandsChangeTypeIntervalAndWeekdays) {
  Record r = job(1, 0, 0, kMonday0930);
  ZQScheduleOptions s(r.data());
  EXPECT_FALSE(s.WeekdaysEnabled());
  // The record has interval 0, so the command supplies one day, 86400 seconds, which reads back as
  // unit 2 with count 1.
  s.Periodically();
  EXPECT_EQ(s.Type(), ZQ_SCHED_INTERVAL);
  EXPECT_EQ(s.Interval(), 86400u);
  EXPECT_EQ(s.UnitSelection(), 2);
  EXPECT_EQ(s.Count(), 1);
  EXPECT_TRUE(s.WeekdaysEnabled());
  // A non-zero mask is set first, so that a second Periodically that reset the state would be
  // noticed.
  s.SetExcludedDays(0x41);
  s.Periodically();  // already periodic: nothing changes
  EXPECT_EQ(s.ExcludedDays(), 0x41);
  // For this unit the interval holds the count 1, not a number of seconds.
  s.SelectUnit(5, 1);
  EXPECT_EQ(s.Type(), ZQ_SCHED_QUARTERLY);
  EXPECT_EQ(s.Interval(), 1u);
  // Going back to a single run also clears the weekday mask, here from 0x41 to 0.
  s.Once();
  EXPECT_EQ(s.Type(), ZQ_SCHED_ONCE);
  EXPECT_EQ(s.ExcludedDays(), 0);

  // The id, interval, start and weekday mask all differ from those of the first record, so each
  // check below shows that the value was taken from the selected job.
  Record other = job(7, 1, 3600, kMonday0930 + 600);
  other[dbjob::kBadDays] = 0x02;
  s.SelectJob(other.data());
  EXPECT_TRUE(s.AfterJob());
  EXPECT_EQ(s.Predecessor(), 7u);
  EXPECT_EQ(s.Interval(), 3600u);
  EXPECT_EQ(s.Start(), kMonday0930 + 600);
  EXPECT_EQ(s.ExcludedDays(), 0x02);
  // The weekdays are taken over but can't be edited while the schedule follows another job, even
  // though the type is periodic.
  EXPECT_FALSE(s.WeekdaysEnabled());
  s.SelectJob(nullptr);  // no other job: nothing changes
  EXPECT_EQ(s.Predecessor(), 7u);
  // The start comes from the argument; the link to job 7 and its periodic type are dropped.
  s.Default(kMonday0930 + 5);
  EXPECT_FALSE(s.AfterJob());
  EXPECT_EQ(s.Type(), ZQ_SCHED_ONCE);
  EXPECT_EQ(s.Start(), kMonday0930 + 5);
}

TEST_F(Schedule, OkWritesTheFieldsToTheByte) {
  Record r = job(3, 0, 0, 0);
  r[dbjob::kAutomatic] = 0;
  // The expected record grows from this copy, so the comparison also covers the bytes Apply must
  // leave alone.
  const Record before = r;
  ZQScheduleOptions s(r.data());
  s.Periodically();
  s.SetExcludedDays(0x41);  // Sunday and Saturday
  s.SetDescription("A description of more than thirty-one characters");
  // Unit 1 with count 2 overrides the one-day interval set by Periodically: 2 * 3600 = 7200. A
  // result of 0 means there is no message to show and the record was written.
  ASSERT_EQ(s.Apply(r.data(), 1, 2, kMonday0930), 0u);
  Record want = before;
  // The 48-character text is cut to 31 bytes, and what remains of the label field must be zero.
  std::memset(want.data() + dbjob::kLabel, 0, dbjob::kLabelSize);
  std::memcpy(want.data() + dbjob::kLabel, "A description of more than thir", 31);
  qv::put_le32(want.data() + dbjob::kInterval, 7200);
  qv::put_le32(want.data() + dbjob::kNextTime, kMonday0930);
  qv::put_le32(want.data() + dbjob::kRepeat, 0);
  want[dbjob::kPeriod] = 1;
  want[dbjob::kBadDays] = 0x41;
  EXPECT_EQ(r, want);

  // Starts from the periodic record just written, so both the repeat flag and the period have to
  // change.
  ZQScheduleOptions once(r.data());
  once.Once();
  ASSERT_EQ(once.Apply(r.data(), ZQ_SCHED_NO_UNIT, 1, kMonday0930), 0u);
  EXPECT_EQ(qv::get_le32(r.data() + dbjob::kRepeat), 1u) << "the run-once flag";
  EXPECT_EQ(r[dbjob::kPeriod], 0);
}

// Apply returns the string id of its refusal, or 0 when it accepts. An automatic job may repeat
// weekly, but not once, monthly or every two weeks.
TEST_F(Schedule, OkRefusesWhatCannotRun) {
  struct Case {
    const char* name;
    std::uint8_t type;
    bool automatic;
    // One bit for each weekday; 0x7F sets all seven and leaves no day to run on.
    std::uint8_t days;
    int unit;
    std::int64_t count;
    // Held in 64 bits so that a case can go outside the record's unsigned 32-bit field:
    // 0x100000000 is one more than it can hold, and -86400 is a day before its zero.
    std::int64_t start;
    std::uint32_t message;
  } cases[] = {
      {"every weekday excluded", 1, false, 0x7F, 2, 1, kMonday0930, ZQ_SCHED_STR_ONE_DAY_USABLE},
      {"automatic once", 0, true, 0, -1, 1, kMonday0930, ZQ_SCHED_STR_AUTOMATIC_ONCE},
      {"automatic monthly", 2, true, 0, 4, 1, kMonday0930, ZQ_SCHED_STR_AUTOMATIC_WEEKLY},
      {"automatic every two weeks", 1, true, 0, 3, 2, kMonday0930, ZQ_SCHED_STR_AUTOMATIC_WEEKLY},
      {"automatic weekly", 1, true, 0, 3, 1, kMonday0930, 0},
      {"interval 0", 1, false, 0, 1, 0, kMonday0930, ZQ_SCHED_STR_NO_INTERVAL},
      {"start past the 32-bit field", 0, false, 0, -1, 1, 0x100000000ll, ZQ_SCHED_STR_START_RANGE},
      {"start before 1970", 0, false, 0, -1, 1, -86400, ZQ_SCHED_STR_START_RANGE},
  };
  for (const Case& c : cases) {
    // The record's own interval is a valid day in each case, so the "interval 0" refusal can only
    // come from the count passed to Apply.
    Record r = job(1, c.type, 86400, kMonday0930);
    r[dbjob::kAutomatic] = c.automatic ? 1 : 0;
    const Record before = r;
    ZQScheduleOptions s(r.data());
    s.SetExcludedDays(c.days);
    EXPECT_EQ(s.Apply(r.data(), c.unit, c.count, c.start), c.message) << c.name;
    // Checked for refusals only: the accepted weekly case does write to the record.
    if (c.message != 0) {
      EXPECT_EQ(r, before) << c.name << ": the record is unchanged";
    }
  }
}

}  // namespace
