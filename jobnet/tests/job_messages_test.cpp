// The job messages between the job server and a job program, to the byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jobnet/channel_message.h"
#include "platform/byte_codec.h"

namespace {

// Each half of the job identity has four different bytes, so a wrong byte order or two exchanged
// fields shows up in expect_header. Members not named here stay zero through the empty braces.
OPID sample_opid() {
  OPID id{};
  id.job.number = 0x01020304;
  id.job.created = 0x0A0B0C0D;
  id.step = 7;
  return id;
}

// The numbers lie low byte first and unaligned: 0x01020304 at offset 2 is stored as 04 03 02 01.
// The header ends at 22, where the body of each message type starts.
void expect_header(const std::uint8_t* m, std::uint32_t type) {
  EXPECT_EQ(qv::get_le16(m), 1);
  EXPECT_EQ(qv::get_le32(m + 2), 0x01020304u);
  EXPECT_EQ(qv::get_le32(m + 6), 0x0A0B0C0Du);
  EXPECT_EQ(m[10], 7);
  EXPECT_EQ(qv::get_le32(m + 14), type);
  EXPECT_EQ(qv::get_le32(m + 18), 0u);
}

TEST(JobMessages, ARunRequestLiesAtItsOffsets) {
  std::uint8_t m[JCM_RUN_JOB_SIZE];
  qv::jcm::RunJob job;
  job.parameterPath = "/inst/jobFiles/TMP00001";
  job.queueJobNumber = 42;
  job.recipient = "OPS";
  job.server = "SRV";
  job.mail = "ops@example.org";
  job.notifyFlags = 3;
  job.reportLevel = 2;
  job.quiet = 1;
  qv::jcm::build_run_job(m, sample_opid(), job);
  expect_header(m, 11);
  EXPECT_STREQ(reinterpret_cast<const char*>(m + 22), "/inst/jobFiles/TMP00001");
  EXPECT_EQ(qv::get_le32(m + 1046), 42u);
  // The three texts follow one another, each with its terminator: 4 + 4 + 16 = 24 bytes. There is
  // no fixed offset for the server or the mail text.
  EXPECT_EQ(std::memcmp(m + 1060, "OPS\0SRV\0ops@example.org\0", 24), 0);
  EXPECT_EQ(m[1211], 3);
  EXPECT_EQ(m[1212], 2);
  EXPECT_EQ(m[1213], 1);
  qv::jcm::RunJob back;
  ASSERT_TRUE(qv::jcm::read_run_job(m, sizeof m, &back));
  EXPECT_EQ(back.parameterPath, job.parameterPath);
  EXPECT_EQ(back.queueJobNumber, 42u);
  EXPECT_EQ(back.recipient, "OPS");
  EXPECT_EQ(back.server, "SRV");
  EXPECT_EQ(back.mail, "ops@example.org");
  EXPECT_EQ(back.quiet, 1);
  EXPECT_FALSE(qv::jcm::read_run_job(m, sizeof m - 1, &back)) << "a short message";
}

TEST(JobMessages, TheNotificationTextsShareTheirFieldAndAreCutToIt) {
  std::uint8_t m[JCM_RUN_JOB_SIZE];
  qv::jcm::RunJob job;
  job.recipient = std::string(48, 'r');
  job.server = std::string(48, 's');
  job.mail = std::string(75, 'm');
  qv::jcm::build_run_job(m, sample_opid(), job);
  qv::jcm::RunJob back;
  ASSERT_TRUE(qv::jcm::read_run_job(m, sizeof m, &back));
  EXPECT_EQ(back.recipient, job.recipient);
  EXPECT_EQ(back.server, job.server);
  // The shared field runs from 1060 up to the flags at 1211, which is 151 bytes. Two texts of 48
  // take 49 each with their terminators, leaving 53, so 52 of the 75 letters fit before the last
  // zero.
  EXPECT_EQ(back.mail, std::string(151 - 49 - 49 - 1, 'm'));
  EXPECT_EQ(m[1210], 0) << "the last text ends inside its field";
}

TEST(JobMessages, AResultAndTheMonitorAddressLieAtTheirOffsets) {
  std::uint8_t m[JCM_JOB_RESULT_SIZE];
  qv::jcm::build_job_result(m, sample_opid(), {0x220037, "/inst/TMP00003", 5});
  expect_header(m, 12);
  EXPECT_EQ(qv::get_le32(m + 22), 0x220037u);
  EXPECT_STREQ(reinterpret_cast<const char*>(m + 26), "/inst/TMP00003");
  EXPECT_EQ(m[1050], 5);
  qv::jcm::JobResult back;
  ASSERT_TRUE(qv::jcm::read_job_result(m, sizeof m, &back));
  EXPECT_EQ(back.code, 0x220037u);
  EXPECT_EQ(back.reportPath, "/inst/TMP00003");
  EXPECT_EQ(back.flags, 5);
  // Fills 26 to 1049, the whole path field, so no zero is left before the flags byte at 1050.
  std::memset(m + 26, 'x', 1024);
  EXPECT_FALSE(qv::jcm::read_job_result(m, sizeof m, &back)) << "an unterminated path";

  std::uint8_t s[JCM_PROCESS_STARTED_SIZE];
  std::uint8_t list[22] = {1, 2, 3};
  ASSERT_TRUE(qv::jcm::build_process_started(s, sample_opid(), list, sizeof list));
  expect_header(s, 13);
  // The length is sent ahead of the list, so the zero bytes inside it survive the reading back.
  // The list ends at 24 + 22 = 46.
  EXPECT_EQ(qv::get_le16(s + 22), 22);
  EXPECT_EQ(std::memcmp(s + 24, list, 22), 0);
  EXPECT_EQ(s[46], 0);
  std::string got;
  ASSERT_TRUE(qv::jcm::read_process_started(s, sizeof s, &got));
  EXPECT_EQ(got, std::string(reinterpret_cast<const char*>(list), 22));
  // Unlike the notification texts, a list that is too long is refused and not cut.
  std::uint8_t long_list[49] = {};
  EXPECT_FALSE(qv::jcm::build_process_started(s, sample_opid(), long_list, sizeof long_list));
}

}  // namespace
