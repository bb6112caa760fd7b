/*
 * Checks the text and byte forms of job and operation ids against fixed strings and bytes. job_at
 * turns local clock fields into a time record and stores that in a job id; the tests then format
 * it, read the time back or encode it. Tests that format or convert times set a ScopedTz first, so
 * that the conversions run in a known zone.
 */
#include "foundation/job_id.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/tests/scoped_tz.h"
#include "foundation/time_record.h"

namespace {

using qv::testing::local_tm;
using qv::testing::ScopedTz;

JOBID job_at(std::uint32_t number, int year, int month, int day, int hour, int minute, int second) {
  PTM r;
  PTM_Init(&r);
  std::tm tm = local_tm(year, month, day, hour, minute, second);
  PTM_SetTm(&r, &tm);
  JOBID id;
  JOBID_Init(&id);
  JOBID_Set(&id, number, &r);
  return id;
}

struct FormatCase {
  std::uint32_t number;
  int year, month, day, hour, minute, second;
  std::uint8_t step;
  const char* job_text;
  const char* op_text;
};

class IdFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(IdFormat, TextsToTheCharacter) {
  const FormatCase& c = GetParam();
  // The creation time is kept as local clock fields, so the same input must give the same text in
  // both zones.
  for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
    ScopedTz tz(zone);
    OPID op{};
    op.job = job_at(c.number, c.year, c.month, c.day, c.hour, c.minute, c.second);
    op.step = c.step;
    char job[JOBID_TEXT_SIZE];
    char text[OPID_TEXT_SIZE];
    EXPECT_STREQ(JOBID_Format(&op.job, job), c.job_text) << zone;
    EXPECT_STREQ(OPID_Format(&op, text), c.op_text) << zone;
  }
}

// FAT keeps seconds in steps of two: an odd second is shown one lower.
INSTANTIATE_TEST_SUITE_P(
    Examples, IdFormat,
    ::testing::Values(
        FormatCase{42, 1996, 5, 6, 14, 3, 8, 3, "000042:050696:140308", "000042:050696:140308:003"},
        FormatCase{42, 1996, 5, 6, 14, 3, 9, 3, "000042:050696:140308", "000042:050696:140308:003"},
        FormatCase{7, 2005, 12, 31, 23, 59, 58, 0, "000007:123105:235958",
                   "000007:123105:235958:000"},
        FormatCase{999999, 2026, 3, 28, 2, 30, 0, 127, "999999:032826:023000",
                   "999999:032826:023000:127"},
        FormatCase{0, 1980, 1, 1, 0, 0, 0, 1, "000000:010180:000000", "000000:010180:000000:001"}));

TEST(IdFormatEdge, TextsLongerThanTheirFieldAreCutInsideTheBuffer) {
  ScopedTz tz("UTC");
  OPID op{};
  // Seven digits make the text 21 characters long, one more than the field holds, so the final 8
  // of the seconds is lost to the terminator.
  op.job = job_at(1234567, 1996, 5, 6, 14, 3, 8);
  op.step = 128;
  std::vector<char> job(JOBID_TEXT_SIZE + 8, '#');
  JOBID_Format(&op.job, job.data());
  EXPECT_STREQ(job.data(), "1234567:050696:14030");
  // The byte just past the field still has its filler, so the cut text did not run over.
  EXPECT_EQ(job[JOBID_TEXT_SIZE], '#');

  op.job.number = 42;
  std::vector<char> text(OPID_TEXT_SIZE + 8, '#');
  OPID_Format(&op, text.data());
  EXPECT_STREQ(text.data(), "000042:050696:140308:128");
  EXPECT_EQ(text[OPID_TEXT_SIZE], '#');

  char roomy[40];
  OPID_Format(&op, roomy, sizeof roomy);
  EXPECT_STREQ(roomy, "000042:050696:140308:128");
  // The step is printed unsigned; read as a signed byte, 200 would come out as -56.
  op.step = 200;
  OPID_Format(&op, roomy, sizeof roomy);
  EXPECT_STREQ(roomy, "000042:050696:140308:200");
}

TEST(IdFormatEdge, TheLongestIdsFitTheirLongestBuffers) {
  ScopedTz tz("UTC");
  OPID op{};
  // The extremes of each field: the largest 32-bit number has ten digits, and 2107 is 1980 + 127,
  // the last year that fits the seven year bits of a DOS date. That gives 10 + 1 + 6 + 1 + 6 = 24
  // characters, and 28 with ":255".
  op.job = job_at(4294967295u, 2107, 12, 31, 23, 59, 58);
  op.step = 255;
  char job[JOBID_TEXT_MAX_SIZE];
  char text[OPID_TEXT_MAX_SIZE];
  EXPECT_STREQ(JOBID_Format(&op.job, job, sizeof job), "4294967295:123107:235958");
  EXPECT_STREQ(OPID_Format(&op, text, sizeof text), "4294967295:123107:235958:255");
  EXPECT_EQ(std::strlen(job), JOBID_TEXT_MAX_LENGTH);
  EXPECT_EQ(std::strlen(text), OPID_TEXT_MAX_LENGTH);
}

TEST(JobId, NoCreationTimeShowsTheFloorDay) {
  ScopedTz tz("America/New_York");
  JOBID id;
  JOBID_Init(&id);
  char text[JOBID_TEXT_SIZE];
  // An id without a creation time still formats, with January 1, 1980, the first day a DOS date
  // can express.
  EXPECT_STREQ(JOBID_Format(&id, text), "000000:010180:154514");
}

TEST(JobId, GetTimeGivesANewRecordOfTheCreationTime) {
  ScopedTz tz("Europe/Berlin");
  const JOBID id = job_at(42, 1996, 5, 6, 14, 3, 8);
  // DOS packing: the high word is 16 << 9 | 5 << 5 | 6 = 0x20A6 for year 1980 + 16, month 5, day
  // 6. The low word is 14 << 11 | 3 << 5 | 4 = 0x7064, with the seconds halved.
  EXPECT_EQ(id.created, 0x20A67064u);
  PTM* r = JOBID_GetTime(&id);
  ASSERT_NE(r, nullptr);
  // As in std::tm, years count from 1900 and months from 0, so May 1996 is 96 and 4.
  EXPECT_EQ(r->year, 96);
  EXPECT_EQ(r->mon, 4);
  EXPECT_EQ(r->mday, 6);
  EXPECT_EQ(r->hour, 14);
  EXPECT_EQ(r->min, 3);
  EXPECT_EQ(r->sec, 8);
  EXPECT_EQ(PTM_ToDosDateTime(r), id.created);
  // The record belongs to the caller, separate from the id.
  PTM_Delete(r);
}

TEST(JobId, NewAndDeleteAreZeroed) {
  JOBID* id = JOBID_New();
  EXPECT_EQ(id->number, 0u);
  EXPECT_EQ(id->created, 0u);
  id->number = 5;
  // Clearing resets the fields but keeps the block, which still has to be deleted.
  JOBID_Clear(id);
  EXPECT_EQ(id->number, 0u);
  JOBID_Delete(id);
  OPID* op = OPID_New();
  EXPECT_EQ(op->step, 0u);
  EXPECT_EQ(op->job.number, 0u);
  OPID_Delete(op);
}

TEST(OperationIdBytes, TwelveBytesLittleEndianWithZeroTail) {
  OPID op{};
  op.job.number = 42;
  op.job.created = 0x20A67064u;
  op.step = 3;
  op.reserved[0] = 0x77;  // never written out
  std::uint8_t bytes[OPID_SIZE];
  // Filler that would show up in the comparison if the encoder left a byte unwritten, the zero
  // tail included.
  std::memset(bytes, 0xEE, sizeof bytes);
  qv::OPID_Encode(op, bytes);
  const std::vector<std::uint8_t> want = {0x2A, 0, 0, 0, 0x64, 0x70, 0xA6, 0x20, 3, 0, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + OPID_SIZE), want);
  const OPID back = qv::OPID_Decode(bytes);
  EXPECT_EQ(back.job.number, 42u);
  EXPECT_EQ(back.job.created, 0x20A67064u);
  EXPECT_EQ(back.step, 3u);
  EXPECT_EQ(back.reserved[0], 0u);
}

}  // namespace
