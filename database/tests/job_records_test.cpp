// DBJOB: layout, dump, DBJOB_Prepare's identifiers and labels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "database/job_records.h"
#include "database/tests/cdb_support.h"
#include "foundation/job_id.h"
#include "platform/byte_codec.h"

namespace {

using qv::testing::consume;
using qv::testing::ControlDatabase;

// The widths add up to 1108 bytes. Each row's offset should equal the sum of the widths before it:
// Label begins at 4, Queue Job at 4 + 32 = 36, Previous Job at 44. A field that is widened or
// moved therefore shifts every row after it. The two reserved bytes at 70 have a row of their own
// because a gap there would break the chain.
TEST(DbjobLayout, OffsetsOfTheTable) {
  const qv::testing::FieldRow rows[] = {
      {"Identifier", dbjob::kId, 4},
      {"Label", dbjob::kLabel, 32},
      {"Queue Job", dbjob::kQueueJob, 8},
      {"Previous Job", dbjob::kPrevious, 4},
      {"Next Job", dbjob::kNext, 4},
      {"Last Time", dbjob::kLastTime, 4},
      {"Next Time", dbjob::kNextTime, 4},
      {"Time Interval", dbjob::kInterval, 4},
      {"service type", dbjob::kServiceType, 4},
      {"operation", dbjob::kOperation, 2},
      {"reserved", 70, 2},
      {"Repeat Times", dbjob::kRepeat, 4},
      {"priority", dbjob::kPriority, 2},
      {"Days", dbjob::kDays, 2},
      {"Is Automatic", dbjob::kAutomatic, 1},
      {"state", dbjob::kState, 1},
      {"period", dbjob::kPeriod, 1},
      {"Bad Days", dbjob::kBadDays, 1},
      {"Command File", dbjob::kCommandFile, 1024},
  };
  qv::testing::expect_contiguous(rows, std::size(rows), dbjob::kSize);
  // 84 is also the offset of Command File, so the minimum covers the fixed fields and none of the
  // command text.
  EXPECT_EQ(dbjob::kMinimum, 84u);
}

// Fixture for the DBJOB tests. Its helper stores bare records so that a test can choose which
// identifiers already exist.
class JobRecords : public ControlDatabase {
 protected:
  // Stores a record that is zero except for its identifier, bypassing DBJOB_Prepare, which would
  // pick the identifier itself. The length is set by hand to the full record size before the
  // write.
  void add(std::uint32_t id) {
    DBJOB* job = DBJOB_New(db_, CDB_KEY_JOB_ID);
    std::memset(job->current->data, 0, dbjob::kSize);
    job->current->length = dbjob::kSize;
    qv::put_le32(job->current->data, id);
    EXPECT_EQ(write(job), 0u) << id;
    DBREC_Free(job);
  }
};

TEST_F(JobRecords, FirstJobGetsOneAndTheDefaults) {
  DBJOB* job = DBJOB_New(db_, CDB_KEY_JOB_ID);
  // With no job stored, the identifier is 1. The last argument, 1, is read back below as the
  // service type at offset 64.
  ASSERT_EQ(consume(DBJOB_Prepare(job, "Nightly", 1)), 0u);
  const std::uint8_t* r = job->current->data;
  EXPECT_EQ(qv::get_le32(r + 0), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(r + 4), "Nightly");
  EXPECT_EQ(qv::get_le32(r + 64), 1u);
  EXPECT_EQ(qv::get_le32(r + 72), 1u);
  // Priorities are stored negated: -1 is the default here and dumps as 1, the high end of the
  // scale.
  EXPECT_EQ(static_cast<std::int16_t>(qv::get_le16(r + 76)), -1);
  EXPECT_EQ(r[81], 1);
  EXPECT_GE(qv::get_le32(r + 56), 315607514u);
  EXPECT_EQ(write(job), 0u);
  // The same object is prepared again. The first job is stored by now, so the next identifier is 1
  // + 1 = 2.
  ASSERT_EQ(consume(DBJOB_Prepare(job, "Second", 5)), 0u);
  EXPECT_EQ(qv::get_le32(job->current->data), 2u);
  EXPECT_EQ(write(job), 0u);
  // Both are found by key 19.
  qv::put_le32(job->current->data, 1);
  // The buffer still holds the label "Second" with its identifier overwritten by 1. Reading
  // "Nightly" afterwards shows that the search replaced the contents with the stored record.
  ASSERT_EQ(consume(DBREC_Search(job, DBKEY_Find, DBKEY_Next)), 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(job->current->data + 4), "Nightly");
  DBREC_Free(job);
}

// With 1 and 0x80000000 stored, a signed comparison would take 1 as the highest and give out 2.
// The unsigned one gives 0x80000001. Once 0xFFFFFFFF is stored, adding one would wrap to 0, so
// DBJOB_Prepare must fail instead.
TEST_F(JobRecords, HighestIdIsComparedUnsignedAndNeverWrapsToZero) {
  add(1);
  add(0x80000000u);
  DBJOB* job = DBJOB_New(db_, CDB_KEY_JOB_ID);
  ASSERT_EQ(consume(DBJOB_Prepare(job, "x", 1)), 0u);
  EXPECT_EQ(qv::get_le32(job->current->data), 0x80000001u);
  add(0xFFFFFFFFu);
  // Five bytes include the ending zero. The label is a marker: it must survive the failed
  // DBJOB_Prepare, so the error has to be found before the record is touched.
  std::memcpy(job->current->data + 4, "kept", 5);
  EXPECT_EQ(consume(DBJOB_Prepare(job, "y", 1)), DB_ERR_NO_JOB_ID);
  EXPECT_STREQ(reinterpret_cast<const char*>(job->current->data + 4), "kept");
  DBREC_Free(job);
}

// The label field is 32 bytes at offset 4, so 31 characters fit and byte 35 holds the ending zero.
// Both 32 characters through DBJOB_Prepare and 40 through DBJOB_SetLabel are refused rather than
// cut, and the earlier label stays.
TEST_F(JobRecords, LabelsKeepTheirZero) {
  DBJOB* job = DBJOB_New(db_, CDB_KEY_JOB_ID);
  const std::string max(31, 'L');
  ASSERT_EQ(consume(DBJOB_Prepare(job, max.c_str(), 1)), 0u);
  EXPECT_EQ(job->current->data[4 + 31], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(job->current->data + 4)), max);
  EXPECT_EQ(consume(DBJOB_Prepare(job, std::string(32, 'L').c_str(), 1)), DB_ERR_LABEL_TOO_LONG);
  EXPECT_EQ(consume(DBJOB_SetLabel(job, std::string(40, 'M').c_str())), DB_ERR_LABEL_TOO_LONG);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(job->current->data + 4)), max);
  DBREC_Free(job);
}

TEST_F(JobRecords, DumpWhole) {
  DBJOB* job = DBJOB_New(db_, CDB_KEY_JOB_ID);
  std::uint8_t* r = job->current->data;
  std::memset(r, 0, dbjob::kSize);
  qv::put_le32(r + 0, 7);
  std::strcpy(reinterpret_cast<char*>(r + 4), "Weekly");
  qv::put_le32(r + 44, 6);
  qv::put_le32(r + 48, 8);
  qv::put_le32(r + 60, 3600);
  // A service type of 5 has no name in the dump and is printed as UNKNOWN.
  qv::put_le32(r + 64, 5);
  qv::put_le32(r + 72, 2);
  qv::put_le16(r + 76, static_cast<std::uint16_t>(-10));
  // 0x41 has bits 0 and 6 set, the first and last day of the week, giving SUN and SAT. The same
  // field is printed a second time as the plain number 65 on the Day line.
  qv::put_le16(r + 78, 0x41);
  r[80] = 1;
  r[81] = 2;
  r[82] = 3;
  r[83] = 0;
  std::strcpy(reinterpret_cast<char*>(r + 84), "SYS:\\JOBS\\W.JOB");
  // The time fields are left at 0, and the expected text comes from the same formatter, so the
  // test does not depend on the time zone of the machine.
  const std::string t = qv::cdb_time_text(0);
  const std::string dump = qv::dbrec_capture([job](std::FILE* out) { job->Dump(out); });
  char queue[64];
  JOBID none{0, 0};
  JOBID_Format(&none, queue, sizeof queue);
  const std::string want =
      std::string("\n  Identifier       :  7\n  Label            :  Weekly") +
      "\n  Previous Job     :  6\n  Next Job         :  8\n  Queue Job        :  " + queue +
      "\n  State            :  SUBMITTED\n  Period           :  QUARTERLY" +
      "\n  Days             :  SUN  SAT  \n  Bad Days         :  NONE" +
      "\n  Repeat Times     :  2\n  Last Time        :  " + t + "\n  Next Time        :  " + t +
      "\n  Time Interval    :  3600 (seconds)\n  Day              :  65" +
      "\n  Is Automatic     :  TRUE\n  Service Type     :  UNKNOWN" +
      "\n  Priority         :  10 (1=HIGH, 10=LOW)\n  Command File     :  SYS:\\JOBS\\W.JOB\n";
  EXPECT_EQ(dump, want);
  DBREC_Free(job);
}

// The sign is dropped for display and one-digit values are padded, which keeps the bracketed part
// in the same column. -1 to -10 is the scale, 0 also has a text, and -11 or a positive 5 falls
// outside.
TEST(DbjobPriority, Texts) {
  EXPECT_STREQ(qv::dbjob_priority_text(-1), "1  (1=HIGH, 10=LOW)");
  EXPECT_STREQ(qv::dbjob_priority_text(-9), "9  (1=HIGH, 10=LOW)");
  EXPECT_STREQ(qv::dbjob_priority_text(-10), "10 (1=HIGH, 10=LOW)");
  EXPECT_STREQ(qv::dbjob_priority_text(0), "0  (1=HIGH, 10=LOW)");
  EXPECT_STREQ(qv::dbjob_priority_text(-11), "UNKNOWN");
  EXPECT_STREQ(qv::dbjob_priority_text(5), "UNKNOWN");
}

}  // namespace
