/*
 * Covers the parsing of operator dates, compact 13-character dates and job ids, along with ZQTime,
 * the class that wraps a time record. A parser returns null on success, or a chain of error
 * records with the cause first and the context after it. The tables list the expected codes in
 * that order, and codes_of turns a chain into such a list and frees it. Most tests fix the time
 * zone first, because the record holds local time. Refused operator texts and job ids must leave
 * their target as it was.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "foundation/job_id.h"
#include "foundation/memory.h"
#include "foundation/tests/scoped_tz.h"
#include "foundation/time_record.h"

namespace {

using qv::testing::ScopedTz;

// The codes of a chain, first to last; the chain is freed.
std::vector<std::uint32_t> codes_of(ERRREC* chain) {
  // A null chain means success and gives an empty list, which equals an empty errors column. The
  // codes are copied out before the chain is deleted.
  std::vector<std::uint32_t> codes;
  for (const ERRREC* r = chain; r; r = r->next) codes.push_back(r->code);
  EH_Delete(chain);
  return codes;
}

std::vector<std::uint32_t> no_errors() { return {}; }

// Year and month are calendar values (1996, 2), not the record's offsets. In rows that expect
// errors the six numbers are not looked at.
struct DateTimeCase {
  const char* text;
  const char* time_text;
  int day_first;
  std::vector<std::uint32_t> errors;
  int year, month, day, hour, minute, second;
};

// googletest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of the type.
void PrintTo(const DateTimeCase& c, std::ostream* os) {
  *os << '"' << c.text << '"' << (c.day_first ? " day first" : "");
}

class ParseDateTime : public ::testing::TestWithParam<DateTimeCase> {};

TEST_P(ParseDateTime, OperatorTexts) {
  const DateTimeCase& c = GetParam();
  ScopedTz tz("Europe/Berlin");
  PTM r;
  PTM_Init(&r);
  // Set after PTM_Init, which resets the flag to 0.
  r.day_first = c.day_first;
  const PTM before = r;
  EXPECT_EQ(codes_of(PTM_ParseDateTime(&r, c.text, c.time_text)), c.errors);
  if (!c.errors.empty()) {
    // Comparing raw bytes is sound because the record is eleven four-byte fields with no padding
    // between them.
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);  // unchanged
    return;
  }
  EXPECT_EQ(r.year + 1900, c.year);
  EXPECT_EQ(r.mon + 1, c.month);
  EXPECT_EQ(r.mday, c.day);
  EXPECT_EQ(r.hour, c.hour);
  EXPECT_EQ(r.min, c.minute);
  EXPECT_EQ(r.sec, c.second);
  EXPECT_EQ(r.day_first, c.day_first);
}

// Two-digit years from 80 up belong to the 1900s and lower ones to the 2000s: 80 gives 1980, 79
// gives 2079 and 5 gives 2005, while three digits are refused. "13/1/95" has a bad month unless
// the day comes first. At twelve o'clock, am means hour 0 and pm hour 12. The separate time text
// counts only when the first text has no time of its own: "1/2/96@" takes 6:30, but "1/2/96@5:00"
// keeps 5:00. Blanks are skipped, and a text of nothing but blanks is empty rather than too short.
INSTANTIATE_TEST_SUITE_P(
    Examples, ParseDateTime,
    ::testing::Values(
        DateTimeCase{"2/29/96@1:05pm", nullptr, 0, no_errors(), 1996, 2, 29, 13, 5, 0},
        DateTimeCase{"2/29/95", nullptr, 0, {PTM_ERR_DAY}, 0, 0, 0, 0, 0, 0},
        DateTimeCase{"13/1/95", nullptr, 0, {PTM_ERR_MONTH}, 0, 0, 0, 0, 0, 0},
        DateTimeCase{"13/1/95", nullptr, 1, no_errors(), 1995, 1, 13, 0, 0, 0},
        DateTimeCase{"1/1/5", nullptr, 0, no_errors(), 2005, 1, 1, 0, 0, 0},
        DateTimeCase{"1/1/79", nullptr, 0, no_errors(), 2079, 1, 1, 0, 0, 0},
        DateTimeCase{"1/1/80", nullptr, 0, no_errors(), 1980, 1, 1, 0, 0, 0},
        DateTimeCase{"1/1/1975", nullptr, 0, no_errors(), 1975, 1, 1, 0, 0, 0},
        DateTimeCase{"1/1/975", nullptr, 0, {PTM_ERR_DATE}, 0, 0, 0, 0, 0, 0},
        DateTimeCase{"2/29/2100", nullptr, 0, no_errors(), 2100, 3, 1, 0, 0, 0},
        DateTimeCase{"4/31/96", nullptr, 0, {PTM_ERR_DAY}, 0, 0, 0, 0, 0, 0},
        DateTimeCase{"0/10/96", nullptr, 0, {PTM_ERR_MONTH}, 0, 0, 0, 0, 0, 0},
        DateTimeCase{"1/0/96", nullptr, 0, {PTM_ERR_DAY}, 0, 0, 0, 0, 0, 0},
        DateTimeCase{"1-2-96@12:00am", nullptr, 0, no_errors(), 1996, 1, 2, 0, 0, 0},
        DateTimeCase{"1.2.96@12:00p", nullptr, 0, no_errors(), 1996, 1, 2, 12, 0, 0},
        DateTimeCase{" 1 / 2 / 96 @ 7 : 08 : 09 ", nullptr, 0, no_errors(), 1996, 1, 2, 7, 8, 9},
        DateTimeCase{"1/2/96", "23.59.58", 0, no_errors(), 1996, 1, 2, 23, 59, 58},
        DateTimeCase{"1/2/96@", "6:30", 0, no_errors(), 1996, 1, 2, 6, 30, 0},
        DateTimeCase{"1/2/96@5:00", "6:30", 0, no_errors(), 1996, 1, 2, 5, 0, 0},
        DateTimeCase{"1/2/96@7:60", nullptr, 0, {PTM_ERR_MINUTES}, 0, 0, 0, 0, 0, 0},
        DateTimeCase{"1/2/96@25:00", nullptr, 0, {PTM_ERR_HOUR}, 0, 0, 0, 0, 0, 0},
        DateTimeCase{"1/2/96@13:00pm", nullptr, 0, {PTM_ERR_HOUR}, 0, 0, 0, 0, 0, 0},
        DateTimeCase{"1/2/96@0:00am", nullptr, 0, {PTM_ERR_HOUR}, 0, 0, 0, 0, 0, 0},
        DateTimeCase{"1/2/96@1:00xm", nullptr, 0, {PTM_ERR_TIME}, 0, 0, 0, 0, 0, 0},
        DateTimeCase{"1/2/96@100", nullptr, 0, {PTM_ERR_TIME}, 0, 0, 0, 0, 0, 0},
        DateTimeCase{"1/2/96@123:00", nullptr, 0, {PTM_ERR_TIME}, 0, 0, 0, 0, 0, 0},
        DateTimeCase{"1/2/96@1:2x", nullptr, 0, {PTM_ERR_TIME}, 0, 0, 0, 0, 0, 0},
        DateTimeCase{"1296", nullptr, 0, {PTM_ERR_LENGTH}, 0, 0, 0, 0, 0, 0},
        DateTimeCase{"1/2/1996@12:00:00pm123", nullptr, 0, {PTM_ERR_LENGTH}, 0, 0, 0, 0, 0, 0},
        DateTimeCase{"   ", nullptr, 0, {PTM_ERR_EMPTY}, 0, 0, 0, 0, 0, 0},
        DateTimeCase{"", nullptr, 0, {PTM_ERR_EMPTY}, 0, 0, 0, 0, 0, 0},
        DateTimeCase{"1/296", nullptr, 0, {PTM_ERR_DATE}, 0, 0, 0, 0, 0, 0},
        DateTimeCase{"1/2/9x", nullptr, 0, {PTM_ERR_DATE}, 0, 0, 0, 0, 0, 0},
        DateTimeCase{"123/2/96", nullptr, 0, {PTM_ERR_DATE}, 0, 0, 0, 0, 0, 0}));

TEST(ParseDateTimeText, ErrorsCarryTheGivenText) {
  PTM r;
  PTM_Init(&r);
  ERRREC* e = PTM_ParseDateTime(&r, "2/29/95", nullptr);
  ASSERT_NE(e, nullptr);
  // The refused text travels as an argument of a plain "%s", so a percent sign typed by the
  // operator is not read as a format.
  EXPECT_STREQ(e->format, "%s");
  ASSERT_EQ(e->packedCount, 1);
  EXPECT_STREQ(e->packedArgs[0].s, "2/29/95");
  EH_Delete(e);
}

TEST(ParseDateTimeText, DaylightSavingIsLeftToTheRunTime) {
  ScopedTz tz("America/New_York");
  PTM r;
  PTM_Init(&r);
  ASSERT_EQ(PTM_ParseDateTime(&r, "7/4/26@12:00", nullptr), nullptr);
  // The text says nothing of daylight time; the zone rules supply it, so noon is UTC-4 and falls
  // at 16:00 UTC.
  EXPECT_EQ(r.isdst, 1);
  EXPECT_EQ(r.time, 1783180800u);  // 2026-07-04 16:00 UTC
}

struct CompactCase {
  const char* text;
  int day_first;
  std::vector<std::uint32_t> errors;
  int month, day, year;
};

void PrintTo(const CompactCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseCompact : public ::testing::TestWithParam<CompactCase> {};

TEST_P(ParseCompact, ThirteenCharacters) {
  const CompactCase& c = GetParam();
  ScopedTz tz("UTC");
  PTM r;
  PTM_Init(&r);
  // The order of day and month comes from the argument here, not from the record's own flag.
  EXPECT_EQ(codes_of(PTM_ParseCompact(&r, c.text, c.day_first)), c.errors);
  if (c.errors.empty()) {
    EXPECT_EQ(r.mon + 1, c.month);
    EXPECT_EQ(r.mday, c.day);
    EXPECT_EQ(r.year + 1900, c.year);
    // Holds for the day-first row as well: the order used for parsing does not stay behind in the
    // record.
    EXPECT_EQ(r.day_first, 0);
  }
}

// The text is six date digits, a separator and six time digits. "050696" is 6 May with the month
// first and 5 June with the day first. The last code tells how far parsing got: faults of shape
// end in PTM_ERR_COMPACT, while values refused after the text was expanded, such as month 13 or
// minute 60, end in PTM_ERR_COMPACT_EXPANDED.
INSTANTIATE_TEST_SUITE_P(
    Examples, ParseCompact,
    ::testing::Values(
        CompactCase{"050696:140308", 0, {}, 5, 6, 1996},
        CompactCase{"050696-140308", 1, {}, 6, 5, 1996},
        CompactCase{"123105.235958", 0, {}, 12, 31, 2005},
        CompactCase{"050696@140308", 0, {PTM_ERR_COMPACT_SEPARATOR, PTM_ERR_COMPACT}, 0, 0, 0},
        CompactCase{"050696:14030", 0, {PTM_ERR_LENGTH, PTM_ERR_COMPACT}, 0, 0, 0},
        CompactCase{"05x696:140308", 0, {PTM_ERR_DATE, PTM_ERR_COMPACT}, 0, 0, 0},
        CompactCase{"050696:14x308", 0, {PTM_ERR_TIME, PTM_ERR_COMPACT}, 0, 0, 0},
        CompactCase{"130696:140308", 0, {PTM_ERR_MONTH, PTM_ERR_COMPACT_EXPANDED}, 0, 0, 0},
        CompactCase{"050696:146008", 0, {PTM_ERR_MINUTES, PTM_ERR_COMPACT_EXPANDED}, 0, 0, 0}));

TEST(ParseCompactText, ExpandedTextIsNamed) {
  PTM r;
  PTM_Init(&r);
  r.day_first = 1;  // the record's own order does not change the expansion
  ERRREC* e = PTM_ParseCompact(&r, "023196:120000", 0);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->next, nullptr);
  // The code shows which order was used: month first makes 31 a bad day, whereas the record's
  // day-first flag would have made 31 a bad month.
  EXPECT_EQ(e->code, PTM_ERR_DAY);
  EXPECT_EQ(e->next->code, PTM_ERR_COMPACT_EXPANDED);
  // The second record names both texts, the one given and the expanded one that was actually
  // parsed.
  ASSERT_EQ(e->next->packedCount, 2);
  EXPECT_STREQ(e->next->packedArgs[0].s, "023196:120000");
  EXPECT_STREQ(e->next->packedArgs[1].s, "02-31-96@12:00:00");
  EXPECT_EQ(r.day_first, 1);
  EH_Delete(e);
}

struct JobIdCase {
  const char* text;
  std::vector<std::uint32_t> errors;
};

void PrintTo(const JobIdCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class JobIdParse : public ::testing::TestWithParam<JobIdCase> {};

TEST_P(JobIdParse, RefusesBadTexts) {
  const JobIdCase& c = GetParam();
  // Both fields start with recognisable values, so a parser that stores the number before it has
  // checked the date is caught.
  JOBID id{7, 0x12345678};
  EXPECT_EQ(codes_of(JOBID_Parse(&id, c.text)), c.errors);
  EXPECT_EQ(id.number, 7u);  // unchanged
  EXPECT_EQ(id.created, 0x12345678u);
}

// A job id has 6 + 1 + 6 + 1 + 6 = 20 characters with colons at indexes 6 and 13. A dash before
// the time is refused here, although the compact parser accepts it. When the date part is at
// fault, the compact parser's own codes come first and ZOR_ERR_JOB_ID closes the chain.
INSTANTIATE_TEST_SUITE_P(
    Examples, JobIdParse,
    ::testing::Values(
        JobIdCase{"000042:050696:14030", {ZOR_ERR_JOB_ID_LENGTH, ZOR_ERR_JOB_ID}},
        JobIdCase{"000042:050696:1403088", {ZOR_ERR_JOB_ID_LENGTH, ZOR_ERR_JOB_ID}},
        JobIdCase{"000042 050696:140308", {ZOR_ERR_JOB_ID_SEPARATORS, ZOR_ERR_JOB_ID}},
        JobIdCase{"000042:050696-140308", {ZOR_ERR_JOB_ID_SEPARATORS, ZOR_ERR_JOB_ID}},
        JobIdCase{"0000x2:050696:140308", {ZOR_ERR_JOB_ID_CHARACTERS, ZOR_ERR_JOB_ID}},
        JobIdCase{"000042:130696:140308",
                  {PTM_ERR_MONTH, PTM_ERR_COMPACT_EXPANDED, ZOR_ERR_JOB_ID}},
        JobIdCase{"000042:05x696:140308", {PTM_ERR_DATE, PTM_ERR_COMPACT, ZOR_ERR_JOB_ID}}));

TEST(JobIdParseText, RoundTripsTheFormattedText) {
  for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
    ScopedTz tz(zone);
    JOBID id{};
    ASSERT_EQ(JOBID_Parse(&id, "000042:050696:140309"), nullptr);
    EXPECT_EQ(id.number, 42u);
    // The value packs local clock fields, so it is the same in both zones. Second 9 is halved to 4
    // and comes back as 8, which is why the formatted text differs from the input but then parses
    // to the same value.
    EXPECT_EQ(id.created, 0x20A67064u);  // 1996-05-06 14:03:08 (two-second steps)
    char text[JOBID_TEXT_SIZE];
    EXPECT_STREQ(JOBID_Format(&id, text), "000042:050696:140308");
    JOBID again{};
    ASSERT_EQ(JOBID_Parse(&again, text), nullptr);
    EXPECT_EQ(again.created, id.created);
  }
}

TEST(JobIdParseText, LengthErrorNamesTheText) {
  JOBID id{};
  ERRREC* e = JOBID_Parse(&id, "short");
  ASSERT_NE(e, nullptr);
  // The first record gives only the reason; the refused text is in the record after it.
  EXPECT_EQ(e->format, nullptr);
  ASSERT_NE(e->next, nullptr);
  ASSERT_EQ(e->next->packedCount, 1);
  EXPECT_STREQ(e->next->packedArgs[0].s, "short");
  EH_Delete(e);
}

TEST(ZQTimeClass, OwnsItsRecordAndForwards) {
  ScopedTz tz("Europe/Berlin");
  ZQTime t;
  EXPECT_EQ(t.GetTime(), PTM_TIME_FLOOR);
  ASSERT_EQ(t.Parse("2/29/96@1:05pm", nullptr), nullptr);
  EXPECT_EQ(t.GetYear(), 96);
  // Months count from 0 and years from 1900, so 1 is February and 96 is 1996.
  EXPECT_EQ(t.GetMonth(), 1);
  EXPECT_EQ(t.GetDay(), 29);
  EXPECT_TRUE(t.IsLeapYear());
  EXPECT_TRUE(t.IsLastDayOfMonth());
  EXPECT_EQ(t.DaysInMonth(), 29);
  ZQTime copy(t);
  // The copy has a record of its own; otherwise adding a minute to it would move t as well.
  EXPECT_NE(copy.GetRecord(), t.GetRecord());
  copy.AddSeconds(60);
  // The difference is the object's time less the argument's, in seconds, so a later object gives a
  // positive number.
  EXPECT_EQ(copy.CompareTime(t.GetRecord()), 60);
  EXPECT_EQ(copy.CompareSeconds(t.GetTime()), 60);
  copy = t;
  EXPECT_EQ(copy.CompareTime(t.GetRecord()), 0);
  char text[32];
  EXPECT_STREQ(t.FormatDefault(text, sizeof text), "02/29/96 13:05:00");
  t.SetHour(8);
  t.SetMinute(30);
  t.SetSecond(15);
  EXPECT_STREQ(t.FormatDefault(text, sizeof text), "02/29/96 08:30:15");
  // February 1996 has 29 days, so day 31 runs over to 2 March.
  t.SetDay(31);  // normalised by the run time
  EXPECT_EQ(t.GetMonth(), 2);
  EXPECT_EQ(t.GetDay(), 2);
  t.SetMonth(0);
  EXPECT_EQ(t.GetMonth(), 0);
  EXPECT_FALSE(t.IsLastDayOfMonth());
  PTM out;
  t.CopyTo(&out);
  EXPECT_EQ(out.time, t.GetTime());
  EXPECT_EQ(t.CompareDate(&out), 0);
  EXPECT_EQ(t.CompareTimeOfDay(&out), 0);
  // Writing to the record directly leaves its time alone. Refresh rebuilds the fields from the
  // time, so hour 8 returns.
  t.GetRecord()->hour = 3;
  t.Refresh();
  EXPECT_EQ(t.GetHour(), 8);
  t.GetRecord()->mday = 40;
  // Normalize works the other way, from the fields to the time: 40 January becomes 9 February.
  t.Normalize();
  EXPECT_EQ(t.GetMonth(), 1);
  t.SetTime(0);
  EXPECT_EQ(t.GetTime(), PTM_TIME_FLOOR);
}

TEST(ZQTimeClass, LeapYears) {
  ZQTime t;
  for (auto [year, leap] : std::vector<std::pair<int, bool>>{
           {1996, true}, {1900, false}, {2000, true}, {2100, false}, {2026, false}}) {
    std::tm tm = qv::testing::local_tm(year, 6, 1);
    // SetTm applies no floor; SetTime would lift 1900 to 1980.
    t.SetTm(&tm);
    EXPECT_EQ(t.IsLeapYear(), leap) << year;
  }
}

TEST(FormatAllocation, NullBufferGivesAnAllocationOfTheSize) {
  ScopedTz tz("UTC");
  PTM r;
  PTM_Init(&r);
  // With a null buffer the function allocates the given size, and the caller must release it with
  // MEM_Free.
  char* text = PTM_Format(&r, nullptr, 32, "%Y-%m-%d");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "1980-01-01");
  MEM_Free(text);
  // "1980-01-01" needs 11 bytes with its terminator. Four are too few, so the text is empty, but
  // it is still an allocation to be freed.
  text = PTM_Format(&r, nullptr, 4, "%Y-%m-%d");
  EXPECT_STREQ(text, "");
  MEM_Free(text);
}

}  // namespace
