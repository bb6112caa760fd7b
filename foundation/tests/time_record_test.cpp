/*
 * Pins down the time record, which keeps a 32-bit time next to its local calendar fields, and its
 * conversions to FAT date-times, ECMA-167 timestamps and a packed count of seconds. The fields
 * depend on the zone in force when they are filled, so a test sets its zone before it builds a
 * record. make_local builds records from clock fields and expect_fields compares them in calendar
 * terms. Expected values are mostly fixed numbers or bytes, so a change in a stored form is
 * noticed even when writing and reading still agree.
 */
#include "foundation/time_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "foundation/tests/scoped_tz.h"

namespace {

using qv::testing::local_tm;
using qv::testing::ScopedTz;

// Call this only after the zone is set. It goes through PTM_SetTm, which applies no floor, so
// dates such as 1965 come through as given.
PTM make_local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  PTM record;
  PTM_Init(&record);
  std::tm tm = local_tm(year, month, day, hour, minute, second);
  PTM_SetTm(&record, &tm);
  return record;
}

// Takes the full year and months from 1, and adds the record's offsets back. Weekday, day of the
// year and the daylight flag are not compared.
void expect_fields(const PTM& r, int year, int month, int day, int hour, int minute, int second) {
  EXPECT_EQ(r.year + 1900, year);
  EXPECT_EQ(r.mon + 1, month);
  EXPECT_EQ(r.mday, day);
  EXPECT_EQ(r.hour, hour);
  EXPECT_EQ(r.min, minute);
  EXPECT_EQ(r.sec, second);
}

TEST(TimeRecordLayout, IsFortyFourBytesInRunTimeOrder) {
  // Eleven four-byte fields: the time, nine fields from sec at 4 to isdst at 36, and day_first at
  // 40.
  EXPECT_EQ(sizeof(PTM), 44u);
  EXPECT_EQ(offsetof(PTM, time), 0u);
  EXPECT_EQ(offsetof(PTM, sec), 4u);
  EXPECT_EQ(offsetof(PTM, isdst), 36u);
  EXPECT_EQ(offsetof(PTM, day_first), 40u);
  EXPECT_EQ(sizeof(qv::EcmaTimestamp), 12u);
}

class TimeFloor : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(TimeFloor, SetTimeBelowFloorGivesFloor) {
  ScopedTz tz("America/New_York");
  PTM r;
  PTM_Init(&r);
  PTM_SetTime(&r, static_cast<std::time_t>(GetParam()));
  // The floor is 1980-01-01 20:45:14 UTC: 315532800 is midnight of that day, and 20 hours, 45
  // minutes and 14 seconds add 74714. Negative times have to be compared before they are narrowed,
  // since -1 in 32 unsigned bits would be far above the floor.
  EXPECT_EQ(r.time, 315607514u);
  expect_fields(r, 1980, 1, 1, 15, 45, 14);
}

INSTANTIATE_TEST_SUITE_P(BelowFloor, TimeFloor,
                         ::testing::Values(0, -1, -86400, std::numeric_limits<std::int32_t>::min(),
                                           315532800, 315607513, 315607514));

TEST(TimeFloorEdge, OneAboveFloorIsKept) {
  ScopedTz tz("UTC");
  PTM r;
  PTM_Init(&r);
  PTM_SetTime(&r, 315607515);
  EXPECT_EQ(r.time, 315607515u);
  expect_fields(r, 1980, 1, 1, 20, 45, 15);
}

TEST(TimeFloorEdge, InitSetsFloorAndMonthFirst) {
  ScopedTz tz("Europe/Berlin");
  PTM r;
  // Junk in the record first, so a field that PTM_Init fails to set does not pass as zero.
  std::memset(&r, 0x5A, sizeof r);
  PTM_Init(&r);
  EXPECT_EQ(r.time, 315607514u);
  EXPECT_EQ(r.day_first, 0);
  expect_fields(r, 1980, 1, 1, 21, 45, 14);
  EXPECT_EQ(r.wday, 2);  // a Tuesday
  EXPECT_EQ(r.yday, 0);
  EXPECT_EQ(r.isdst, 0);
}

TEST(TimeFloorEdge, FloorIsStillFirstOfJanuaryAcrossTheAmericasAndEurope) {
  for (const char* zone : {"Pacific/Honolulu", "America/Los_Angeles", "America/New_York",
                           "Europe/London", "Europe/Berlin", "Europe/Moscow"}) {
    ScopedTz tz(zone);
    PTM r;
    // At 20:45 UTC it is 10:45 in Honolulu and 23:45 in Moscow, still 1 January in both. Midnight
    // UTC would be 1979 in the Americas, and the FAT form would then be 0.
    PTM_Init(&r);
    EXPECT_EQ(r.year, 80) << zone;
    EXPECT_EQ(r.yday, 0) << zone;
    EXPECT_NE(PTM_ToDosDateTime(&r), 0u) << zone;
  }
}

TEST(TimeRecord, SetTmAppliesNoFloorAndNormalises) {
  ScopedTz tz("Europe/Berlin");
  PTM r = make_local(1975, 1, 1);
  EXPECT_EQ(r.time, 157762800u);  // 1974-12-31 23:00 UTC

  std::tm tm = local_tm(2026, 1, 32, 10, 0, 0);
  tm.tm_isdst = 1;  // a wrong flag is left to mktime
  PTM_SetTm(&r, &tm);
  // 32 January becomes 1 February, day 31 of the year counted from 0. Had the wrong flag been
  // obeyed, 10:00 would have come back as 9:00.
  expect_fields(r, 2026, 2, 1, 10, 0, 0);
  EXPECT_EQ(r.isdst, 0);
  EXPECT_EQ(r.wday, 0);
  EXPECT_EQ(r.yday, 31);
}

TEST(TimeRecord, NewAndDelete) {
  ScopedTz tz("UTC");
  PTM* r = PTM_New();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->time, PTM_TIME_FLOOR);
  PTM_Delete(r);
  // Deleting null has to be harmless.
  PTM_Delete(nullptr);
}

// There is no wanted year: the test expects the starting year, so a case must not run past New
// Year.
struct AddCase {
  const char* zone;
  int year, month, day, hour;
  std::int64_t seconds;
  int want_month, want_day, want_hour, want_dst;
};

class AddSeconds : public ::testing::TestWithParam<AddCase> {};

TEST_P(AddSeconds, WholeDaysKeepTheWallClockHour) {
  const AddCase& c = GetParam();
  ScopedTz tz(c.zone);
  PTM r = make_local(c.year, c.month, c.day, c.hour, 30, 15);
  // Noon on 28 March in Berlin plus 86400 elapsed seconds would be 13:00 daylight time. The record
  // is moved back to 12:00, so only 23 hours really pass.
  PTM_AddSeconds(&r, c.seconds);
  expect_fields(r, c.year, c.want_month, c.want_day, c.want_hour, 30, 15);
  EXPECT_EQ(r.isdst, c.want_dst);
  // The record stays consistent: its fields are the local time of its time.
  PTM check;
  // Building a second record from the time alone shows that the corrected hour and the stored time
  // still agree.
  PTM_Init(&check);
  PTM_SetTime(&check, r.time);
  EXPECT_EQ(check.hour, r.hour);
  EXPECT_EQ(check.mday, r.mday);
}

// The rows cross the change in both directions, by a day, a week and backwards. The three-hour row
// shows that part of a day is treated alike: 00:30 becomes 03:30, where elapsed time would give
// 04:30. The June row crosses no change.
INSTANTIATE_TEST_SUITE_P(
    DaylightSaving, AddSeconds,
    ::testing::Values(AddCase{"Europe/Berlin", 2026, 3, 28, 12, 86400, 3, 29, 12, 1},
                      AddCase{"Europe/Berlin", 2026, 10, 24, 12, 86400, 10, 25, 12, 0},
                      AddCase{"Europe/Berlin", 2026, 3, 22, 12, 7 * 86400, 3, 29, 12, 1},
                      AddCase{"Europe/Berlin", 2026, 3, 29, 12, -86400, 3, 28, 12, 0},
                      AddCase{"Europe/Berlin", 2026, 3, 29, 0, 3 * 3600, 3, 29, 3, 1},
                      AddCase{"America/New_York", 2026, 3, 7, 12, 86400, 3, 8, 12, 1},
                      AddCase{"America/New_York", 2026, 10, 31, 12, 86400, 11, 1, 12, 0},
                      AddCase{"America/New_York", 2026, 6, 1, 12, 86400, 6, 2, 12, 1}));

TEST(AddSecondsEdge, HourOneAfterAMidnightChangeBecomesHourZero) {
  // A zone whose daylight saving starts at midnight: 00:30 plus one day lands
  // on 01:30 daylight time; the record keeps hour 0 and an hour less.
  ScopedTz tz("XST5XDT,M3.2.0/0,M11.1.0/1");
  // In the zone text, M3.2.0/0 puts the change at 00:00 on the second Sunday of March, which is 8
  // March in 2026.
  PTM r = make_local(2026, 3, 7, 0, 30, 0);
  ASSERT_EQ(r.isdst, 0);
  const std::uint32_t before = r.time;
  PTM_AddSeconds(&r, 86400);
  EXPECT_EQ(r.time, before + 86400 - 3600);
  expect_fields(r, 2026, 3, 8, 0, 30, 0);
}

struct MonthCase {
  int year, month, days;
};

class DaysInMonth : public ::testing::TestWithParam<MonthCase> {};

TEST_P(DaysInMonth, StepsToTheMonthsEnd) {
  ScopedTz tz("Europe/Berlin");
  const MonthCase& c = GetParam();
  // Starts on the first, a middle and the last day, as the answer must not depend on the day. Noon
  // keeps a one-hour shift within the same date; March and October contain Berlin's changes.
  for (int day : {1, 15, c.days}) {
    PTM r = make_local(c.year, c.month, day, 12);
    EXPECT_EQ(PTM_DaysInMonth(&r), c.days) << c.year << "-" << c.month << "-" << day;
  }
}

// 2000 and 2100 separate the century rules: divisible by 400 is a leap year, divisible by 100
// alone is not.
INSTANTIATE_TEST_SUITE_P(Months, DaysInMonth,
                         ::testing::Values(MonthCase{1996, 2, 29}, MonthCase{1995, 2, 28},
                                           MonthCase{2000, 2, 29}, MonthCase{2100, 2, 28},
                                           MonthCase{2026, 3, 31}, MonthCase{2026, 4, 30},
                                           MonthCase{2026, 10, 31}, MonthCase{2026, 12, 31}));

TEST(TimeRecord, CompareDateAndTimeOfDay) {
  ScopedTz tz("UTC");
  PTM a = make_local(1996, 5, 6, 14, 3, 8);
  PTM b = make_local(1996, 5, 7, 9, 0, 0);
  PTM c = make_local(1997, 1, 1, 14, 3, 9);
  // Each comparison ignores the other half of the record: a is the earlier date but the later time
  // of day. c has a smaller month and day than b, yet its year puts it after.
  EXPECT_LT(PTM_CompareDate(&a, &b), 0);
  EXPECT_GT(PTM_CompareDate(&c, &b), 0);
  EXPECT_EQ(PTM_CompareDate(&a, &a), 0);
  EXPECT_GT(PTM_CompareTimeOfDay(&a, &b), 0);
  EXPECT_LT(PTM_CompareTimeOfDay(&a, &c), 0);
  EXPECT_EQ(PTM_CompareTimeOfDay(&c, &c), 0);
  EXPECT_TRUE(PTM_IsDst(&a) == false);
}

TEST(TimeRecord, FormatFillsOrEmptiesTheBuffer) {
  ScopedTz tz("Europe/Berlin");
  PTM r = make_local(1996, 5, 6, 14, 3, 8);
  char buffer[32];
  EXPECT_EQ(PTM_Format(&r, buffer, sizeof buffer, "%m/%d/%y %H:%M:%S"), buffer);
  EXPECT_STREQ(buffer, "05/06/96 14:03:08");
  // The text has 17 characters and needs 18 bytes, so this buffer is one short. The result is
  // empty rather than cut off.
  char small[17];
  std::memset(small, 'x', sizeof small);
  PTM_Format(&r, small, sizeof small, "%m/%d/%y %H:%M:%S");
  EXPECT_STREQ(small, "");
}

// FAT date-times: bits 25-31 year - 1980, 21-24 month, 16-20 day, 11-15 hour,
// 5-10 minute, 0-4 seconds / 2.
constexpr std::uint32_t fat(int year, int month, int day, int hour, int minute, int second) {
  // For 1996-05-06 14:03:08 the parts are 16 << 25, 5 << 21, 6 << 16, 14 << 11, 3 << 5 and 4,
  // together 0x20A67064. The year must lie between 1980 and 2107 to fit its seven bits, and an odd
  // second is rounded down.
  return (static_cast<std::uint32_t>(year - 1980) << 25) |
         (static_cast<std::uint32_t>(month) << 21) | (static_cast<std::uint32_t>(day) << 16) |
         (static_cast<std::uint32_t>(hour) << 11) | (static_cast<std::uint32_t>(minute) << 5) |
         static_cast<std::uint32_t>(second / 2);
}

TEST(DosDateTime, BitLayout) {
  ScopedTz tz("Europe/Berlin");
  PTM r = make_local(1996, 5, 6, 14, 3, 9);
  EXPECT_EQ(PTM_ToDosDateTime(&r), 0x20A67064u);
  EXPECT_EQ(PTM_ToDosDateTime(&r), fat(1996, 5, 6, 14, 3, 8));
  PTM last = make_local(2107, 12, 31, 23, 59, 58);
  // 2107 is the last year the format can hold. An unsigned 32-bit time ends in February 2106, so
  // the value has to come from the fields, not from the time.
  EXPECT_EQ(PTM_ToDosDateTime(&last), 0xFF9FBF7Du);
}

TEST(DosDateTime, YearsBefore1980GiveZero) {
  ScopedTz tz("UTC");
  PTM r = make_local(1979, 12, 31, 23, 59, 59);
  // Zero stands for a date the format cannot hold.
  EXPECT_EQ(PTM_ToDosDateTime(&r), 0u);
}

TEST(DosDateTime, ZeroSetsTheFloorWhoseFormIsNotZero) {
  for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
    ScopedTz tz(zone);
    // Starts from another date, so a conversion that ignored 0 and left the record alone would
    // fail.
    PTM r = make_local(2026, 7, 1, 12);
    PTM_FromDosDateTime(&r, 0);
    EXPECT_EQ(r.time, PTM_TIME_FLOOR);
    EXPECT_NE(PTM_ToDosDateTime(&r), 0u);
  }
}

TEST(DosDateTime, RoundTripAcrossDaylightSaving) {
  ScopedTz tz("America/New_York");
  // The values include the first hour after the spring change and 01:30 on the autumn day, which
  // happens twice. Midnight on 1 January 1980 lies below the floor in New York and must still come
  // back unchanged, so the floor is for 0 only.
  for (std::uint32_t v :
       {fat(1996, 5, 6, 14, 3, 8), fat(2026, 3, 8, 3, 0, 0), fat(2026, 11, 1, 1, 30, 0),
        fat(1980, 1, 1, 0, 0, 0), fat(2026, 12, 31, 23, 59, 58)}) {
    PTM r;
    PTM_Init(&r);
    PTM_FromDosDateTime(&r, v);
    EXPECT_EQ(PTM_ToDosDateTime(&r), v) << std::hex << v;
  }
  PTM r;
  PTM_Init(&r);
  PTM_FromDosDateTime(&r, fat(1996, 5, 6, 14, 3, 8));
  expect_fields(r, 1996, 5, 6, 14, 3, 8);
  // The format stores neither the daylight flag nor the weekday; both are worked out again from
  // the date.
  EXPECT_EQ(r.isdst, 1);
  EXPECT_EQ(r.wday, 1);
}

TEST(EcmaTimestamp, WrittenWithTheOffsetInForceToTheByte) {
  struct Case {
    const char* zone;
    int month;
    std::vector<std::uint8_t> bytes;
  };
  // The first two bytes, low byte first, hold the type in the top four bits and the zone in
  // minutes in the other twelve. 0x103C is type 1 with +60, and 0x1ED4 is type 1 with 0xED4 - 4096
  // = -300. The next two give the year: 0x07EA is 2026.
  const Case cases[] = {
      {"Europe/Berlin", 1, {0x3C, 0x10, 0xEA, 0x07, 1, 15, 12, 34, 56, 0, 0, 0}},
      {"Europe/Berlin", 7, {0x78, 0x10, 0xEA, 0x07, 7, 15, 12, 34, 56, 0, 0, 0}},
      {"America/New_York", 1, {0xD4, 0x1E, 0xEA, 0x07, 1, 15, 12, 34, 56, 0, 0, 0}},
      {"America/New_York", 7, {0x10, 0x1F, 0xEA, 0x07, 7, 15, 12, 34, 56, 0, 0, 0}},
      {"UTC", 1, {0x00, 0x10, 0xEA, 0x07, 1, 15, 12, 34, 56, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    ScopedTz tz(c.zone);
    PTM r = make_local(2026, c.month, 15, 12, 34, 56);
    qv::EcmaTimestamp ts;
    // The filler shows that the last three bytes are really written as zeros.
    std::memset(ts.bytes, 0xEE, sizeof ts.bytes);
    PTM_ToEcmaTimestamp(&r, &ts);
    EXPECT_EQ(std::vector<std::uint8_t>(ts.bytes, ts.bytes + 12), c.bytes) << c.zone;
  }
}

// Winter and daylight time: the moment read back in another zone, and the
// bytes read as ECMA-167 defines them (the fields less the zone), are the
// moment written.
TEST(EcmaTimestamp, ReadInAnotherZoneGivesTheSameMoment) {
  for (int month : {1, 7}) {
    qv::EcmaTimestamp ts;
    std::uint32_t written;
    {
      // Ends with this block, so Berlin is no longer the zone when the timestamp is read below.
      ScopedTz tz("Europe/Berlin");
      PTM r = make_local(2026, month, 15, 12, 0, 0);
      written = r.time;
      PTM_ToEcmaTimestamp(&r, &ts);
    }
    std::tm fields{};
    fields.tm_year = ts.year() - 1900;
    fields.tm_mon = ts.month() - 1;
    fields.tm_mday = ts.day();
    fields.tm_hour = ts.hour();
    long zone = ts.type_and_zone() & 0xFFF;
    // Extends the sign of the 12-bit zone: values from 0x800 up are negative.
    if (zone & 0x800) zone -= 4096;
    // timegm takes the fields as UTC, and subtracting the zone corrects that: 12:00 at +60 is
    // 11:00 UTC.
    EXPECT_EQ(static_cast<std::uint32_t>(timegm(&fields) - zone * 60), written) << month;
    ScopedTz tz("America/New_York");
    PTM r;
    PTM_Init(&r);
    PTM_FromEcmaTimestamp(&r, &ts);
    EXPECT_EQ(r.time, written) << month;
    // Berlin is six hours ahead of New York in both months, so noon reads as 06:00 each time.
    expect_fields(r, 2026, month, 15, 6, 0, 0);
  }
}

TEST(EcmaTimestamp, ReadInTheSameZoneKeepsTheWallClock) {
  ScopedTz tz("Europe/Berlin");
  PTM r = make_local(2026, 7, 15, 12, 0, 0);  // daylight time
  qv::EcmaTimestamp ts;
  PTM_ToEcmaTimestamp(&r, &ts);
  PTM back;
  PTM_Init(&back);
  PTM_FromEcmaTimestamp(&back, &ts);
  EXPECT_EQ(back.time, r.time);
}

struct EcmaReadCase {
  const char* zone;
  // In stored order: type and zone, then year, both low byte first; then month, day, hour, minute,
  // second and three bytes that are zero here.
  std::uint8_t bytes[12];
  int hour;  // local hour of the moment read
};

class EcmaRead : public ::testing::TestWithParam<EcmaReadCase> {};

// Every case is the moment 2026-01-15 12:00 UTC.
TEST_P(EcmaRead, ZoneOfTheTimestampDecides) {
  const EcmaReadCase& c = GetParam();
  ScopedTz tz(c.zone);
  qv::EcmaTimestamp ts;
  std::memcpy(ts.bytes, c.bytes, sizeof ts.bytes);
  PTM r;
  PTM_Init(&r);
  PTM_FromEcmaTimestamp(&r, &ts);
  // The moment is the same for every row, so only the local hour depends on the reader's zone.
  EXPECT_EQ(r.time, 1768478400u);
  expect_fields(r, 2026, 1, 15, c.hour, 0, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, EcmaRead,
    ::testing::Values(
        // Type 2 is not local time: the fields are read as UTC.
        EcmaReadCase{"Europe/Berlin", {0x3C, 0x20, 0xEA, 0x07, 1, 15, 12, 0, 0, 0, 0, 0}, 13},
        // Type 1, zone -300 minutes (0xED4): 07:00 at UTC-5.
        EcmaReadCase{"UTC", {0xD4, 0x1E, 0xEA, 0x07, 1, 15, 7, 0, 0, 0, 0, 0}, 12},
        EcmaReadCase{"Europe/Berlin", {0xD4, 0x1E, 0xEA, 0x07, 1, 15, 7, 0, 0, 0, 0, 0}, 13},
        // Type 1, zone +60: 13:00 at UTC+1, read in New York.
        EcmaReadCase{"America/New_York", {0x3C, 0x10, 0xEA, 0x07, 1, 15, 13, 0, 0, 0, 0, 0}, 7}));

// Years before 1900 are read as 1900; later years keep their value. Zone 0
// read in UTC leaves the fields as mktime normalised them.
TEST(EcmaTimestamp, YearsBefore1900AreReadAs1900) {
  ScopedTz tz("UTC");
  const struct {
    std::int16_t year;
    int want_year;  // since 1900
  } cases[] = {{1850, 0}, {0, 0}, {-1, 0}, {1899, 0}, {1900, 0}, {1901, 1}, {2026, 126}};
  for (const auto& c : cases) {
    qv::EcmaTimestamp ts;
    std::memset(ts.bytes, 0, sizeof ts.bytes);
    // Type 1 with zone 0: the fields are local time without an offset, so nothing shifts in UTC.
    ts.set_type_and_zone(0x1000);
    ts.set_year(c.year);
    ts.bytes[4] = 3;  // March
    ts.bytes[5] = 2;
    ts.bytes[6] = 10;
    PTM r;
    PTM_Init(&r);
    PTM_FromEcmaTimestamp(&r, &ts);
    EXPECT_EQ(r.year, c.want_year) << c.year;
    // Month, day and hour must survive the change of year; the record counts March as 2.
    EXPECT_EQ(r.mon, 2) << c.year;
    EXPECT_EQ(r.mday, 2) << c.year;
    EXPECT_EQ(r.hour, 10) << c.year;
  }
}

TEST(PackedSeconds, TenSecondsIntoNineteenSeventy) {
  ScopedTz tz("UTC");
  PTM r = make_local(1970, 1, 1, 0, 0, 10);
  // 1970 is year 0 in the upper bits, so only the ten seconds remain.
  EXPECT_EQ(PTM_ToPackedSeconds(&r), 10u);
}

TEST(PackedSeconds, YearsBefore1970AreStoredAsTen) {
  ScopedTz tz("Europe/Berlin");
  PTM r = make_local(1965, 6, 1, 0, 0, 0);
  const std::uint32_t v = PTM_ToPackedSeconds(&r);
  // The top seven bits count years from 1970. 1965 would be -5 there, and 10, which stands for
  // 1980, is stored instead.
  EXPECT_EQ(v >> 25, 10u);
  // June is five full months of 31 days. The 25 bits are enough: twelve such months are 32140800
  // seconds, below 33554432.
  EXPECT_EQ(v & 0x1FFFFFF, 5u * 31 * 86400);
}

TEST(PackedSeconds, ThirtyOneDayMonthsAndRoundTrip) {
  ScopedTz tz("Europe/Berlin");
  PTM r = make_local(2026, 3, 29, 12, 34, 56);
  // The year part is 2026 - 1970 = 56. Every month counts as 31 days, so 29 March is day 2 * 31 +
  // 28 = 90, and the lower part comes to 7821296 seconds. With months of equal length, reading
  // back needs no calendar table.
  const std::uint32_t want = (56u << 25) | ((((2u * 31 + 28) * 24 + 12) * 60 + 34) * 60 + 56);
  EXPECT_EQ(PTM_ToPackedSeconds(&r), want);
  PTM back;
  PTM_Init(&back);
  EXPECT_EQ(PTM_FromPackedSeconds(&back, want), r.time);
  expect_fields(back, 2026, 3, 29, 12, 34, 56);
  // The packed form has no daylight flag; it follows from the date, the day Berlin's clocks go
  // forward.
  EXPECT_EQ(back.isdst, 1);
}

}  // namespace
