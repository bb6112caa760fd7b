// The monitor's list-change requests over a real channel: the greeting of a
// new conversation, the answer to 400, and which requests count as
// well-formed.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "emulators/migmonitor/tests/monitor_channel.h"
#include "platform/byte_codec.h"

namespace {

using ListChanges = qv::migmonitor::testing::MonitorChannel;

TEST_F(ListChanges, AGreetingMonitorSendsItsAddressFirstAndAnswersTheRequest) {
  std::vector<std::pair<std::size_t, std::size_t>> seen;
  // Set before connecting, so that no request can be counted without the hook seeing it.
  monitor_.SetListChangeHook([&](std::size_t good, std::size_t bad) {
    seen.push_back({good, bad});
  });
  ASSERT_NO_FATAL_FAILURE(Connect(true));
  // Read before anything is sent, so this message can only be the greeting.
  std::vector<std::uint8_t> greeting = Next();
  std::string address;
  ASSERT_TRUE(qv::jcm::read_monitor_address(greeting.data(), greeting.size(), &address));
  EXPECT_EQ(address, monitor_.AddressText());

  std::uint8_t m[JCM_HEADER_SIZE] = {};
  ASSERT_EQ(EH_Consume(channel_.SendControl(m, JCM_MIGRATION_CHANGED, JCM_HEADER_SIZE)), 0u);
  std::vector<std::uint8_t> answer = Next();
  EXPECT_EQ(TypeOf(answer), JCM_MIGRATION_CHANGED);
  EXPECT_EQ(answer.size(), JCM_HEADER_SIZE);
  EXPECT_EQ(monitor_.ListChanges(), 1u);
  EXPECT_EQ(monitor_.MalformedListChanges(), 0u);
  // Exactly one pair shows that the hook ran once, and {1, 0} that the request was already counted
  // when it ran.
  EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 0}}));
}

TEST_F(ListChanges, WithoutTheGreetingNothingComesBeforeARequest) {
  ASSERT_NO_FATAL_FAILURE(Connect(false));
  // A request of another kind is answered; nothing came before its answer.
  std::uint8_t m[JCM_HEADER_SIZE] = {};
  ASSERT_EQ(EH_Consume(channel_.SendControl(m, JCM_FIND_MIGRATION_MONITOR, JCM_HEADER_SIZE)), 0u);
  EXPECT_EQ(TypeOf(Next()), JCM_MIGRATION_MONITOR_ADDRESS);
  // The greeting and the answer to the address query both carry the address, so the first check
  // alone can't tell them apart. Had a greeting come first, the query's answer would still be
  // queued and turn up here in place of the 400.
  ASSERT_EQ(EH_Consume(channel_.SendControl(m, JCM_MIGRATION_CHANGED, JCM_HEADER_SIZE)), 0u);
  EXPECT_EQ(TypeOf(Next()), JCM_MIGRATION_CHANGED);
}

// One request 400 that differs from the plain form in its length or in a single byte.
struct RequestCase {
  const char* what;
  std::size_t length;
  std::size_t poke;  // byte made non-zero; 0: none
  bool wellFormed;
};

class RequestForms : public ListChanges, public ::testing::WithParamInterface<RequestCase> {};

// Each case runs with a fresh monitor, so one request must leave one counter at 1 and the other at
// 0. The answer is awaited first, since the monitor only handles the request while Next steps it.
TEST_P(RequestForms, AreCountedApartAndAllAnswered) {
  const RequestCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Connect(false));
  // Larger than the longest case (24 bytes) and zeroed, so the bytes not written below count as
  // zero in the check.
  std::uint8_t m[32] = {};
  qv::jcm::build_control(m, JCM_MIGRATION_CHANGED);
  qv::put_le16(m + 0, JCM_MARKER);
  // Offset 0 can stand for "none" because it lies in the marker, which no case alters.
  if (c.poke) m[c.poke] = 0x5A;
  ASSERT_EQ(EH_Consume(channel_.Send(m, static_cast<std::uint16_t>(c.length), 1)), 0u) << c.what;
  EXPECT_EQ(TypeOf(Next()), JCM_MIGRATION_CHANGED) << c.what;
  EXPECT_EQ(monitor_.ListChanges(), c.wellFormed ? 1u : 0u) << c.what;
  EXPECT_EQ(monitor_.MalformedListChanges(), c.wellFormed ? 0u : 1u) << c.what;
  EXPECT_EQ(qv::migmonitor::MigrationMonitor::IsWellFormedListChange(m, c.length), c.wellFormed);
}

// The bytes poked are the first and last of the id (2 and 13) and of the reserved field (18 and
// 21), so a check that stops one byte short would fail. The last case has only zero bytes added,
// leaving the length as its one defect.
INSTANTIATE_TEST_SUITE_P(Table, RequestForms,
                         ::testing::Values(RequestCase{"the header alone", 22, 0, true},
                                           RequestCase{"a job number in the id", 22, 2, false},
                                           RequestCase{"the id's last byte", 22, 13, false},
                                           RequestCase{"a reserved byte", 22, 18, false},
                                           RequestCase{"the last reserved byte", 22, 21, false},
                                           RequestCase{"two bytes too long", 24, 0, false}));

}  // namespace
