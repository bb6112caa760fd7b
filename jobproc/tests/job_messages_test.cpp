// The job messages 1, 16 and 20 to the byte (11, 12 and 13 are checked with
// their codecs in jobnet), and the result code and flags of a run.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "jobnet/channel_message.h"
#include "jobproc/controller_link.h"
#include "jobproc/job_app.h"

namespace {

OPID sample_opid() {
  OPID id{};
  id.job.number = 0x01020304;
  id.job.created = 0x0A0B0C0D;
  id.step = 2;
  return id;
}

// The 22-byte head: marker 1, the id (job number, submit time, step, three
// zero bytes), the type, four reserved zero bytes.
std::vector<std::uint8_t> head(std::uint32_t type) {
  return {0x01,
          0x00,
          0x04,
          0x03,
          0x02,
          0x01,
          0x0D,
          0x0C,
          0x0B,
          0x0A,
          0x02,
          0x00,
          0x00,
          0x00,
          static_cast<std::uint8_t>(type),
          static_cast<std::uint8_t>(type >> 8),
          0x00,
          0x00,
          0x00,
          0x00,
          0x00,
          0x00};
}

void expect_head(const std::uint8_t* message, std::uint32_t type) {
  const auto expected = head(type);
  EXPECT_EQ(std::vector<std::uint8_t>(message, message + 22), expected) << type;
}

TEST(JobProgramMessages, RegisterAndNextPassAreTheHeadAlone) {
  std::uint8_t m[JCM_HEADER_SIZE];
  qv::jcm::build_header(m, sizeof m, nullptr, 0);
  OPID id = sample_opid();
  qv::jcm::build_header(m, sizeof m, &id, JCM_REGISTER);
  expect_head(m, 1);
  qv::jcm::build_next_pass(m, id);
  expect_head(m, 20);
}

TEST(JobProgramMessages, Attention) {
  std::uint8_t m[JCM_ATTENTION_SIZE];
  ASSERT_EQ(sizeof m, 23u);
  qv::jcm::build_attention(m, sample_opid(), true);
  expect_head(m, 16);
  EXPECT_EQ(m[22], 1);
  bool open = false;
  ASSERT_TRUE(qv::jcm::read_attention(m, sizeof m, &open));
  EXPECT_TRUE(open);
  qv::jcm::build_attention(m, sample_opid(), false);
  EXPECT_EQ(m[22], 0);
  EXPECT_FALSE(qv::jcm::read_attention(m, 22, &open));
}

struct ResultCase {
  std::uint32_t code;  // 0: the run succeeded
  std::uint16_t operation;
  std::uint32_t expectCode;
  std::uint8_t expectFlags;
};

TEST(JobProgramMessages, ResultCodeAndFlags) {
  const ResultCase cases[] = {
      {0, 0x1201, 0, 3},
      {0, 0x120C, 0, 1},
      {0x17000F, 0x120C, 0x17000F, 5},  // a failure keeps its code
      {0x220037, 0x1201, 0x220037, 3},
      {0x170030, 0, 0x170030, 1},
  };
  for (const ResultCase& c : cases) {
    ERRREC* chain = c.code ? EH_New(c.code, nullptr, nullptr) : nullptr;
    if (chain) EH_Append(&chain, EH_New(0x170001, nullptr, nullptr));
    const qv::jcm::JobResult r = VQ_MakeResult(chain, c.operation, "");
    EXPECT_EQ(r.code, c.expectCode);
    EXPECT_EQ(r.flags, c.expectFlags);
    EH_Delete(chain);
  }
}

}  // namespace
