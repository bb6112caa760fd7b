// The migration monitor emulator over a real channel: subscription, state
// changes, retry, the address query, and the resource file's lines.
#include "emulators/migmonitor/migration_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <vector>

#include "emulators/migmonitor/tests/monitor_channel.h"

namespace {

// For a refused line only ok counts; the remaining values are fillers that the test doesn't
// compare.
struct LineCase {
  const char* line;
  bool ok;
  std::uint16_t id;
  std::uint32_t code;
  const char* name;
};

class ResourceLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(ResourceLines, AreReadOrRefused) {
  const LineCase& c = GetParam();
  qv::jcm::ResourceState s;
  // The line is printed on failure, as the cases have no names of their own.
  ASSERT_EQ(qv::migmonitor::MigrationMonitor::ParseLine(c.line, &s), c.ok) << c.line;
  if (!c.ok) return;
  EXPECT_EQ(s.resource, c.id);
  EXPECT_EQ(s.code, c.code);
  EXPECT_EQ(s.name, c.name);
}

// The accepted lines cover a hexadecimal code, a name with a space and a line without a name. The
// refused ones each break one rule: an id above 65535, a code that isn't hexadecimal, a percentage
// above 100, and fields that are missing.
INSTANTIATE_TEST_SUITE_P(
    Table, ResourceLines,
    ::testing::Values(LineCase{"5 5C0014 0 97 10 SRV/SYS:", true, 5, 0x5C0014, "SRV/SYS:"},
                      LineCase{"6 0 0 10 0 Volume two", true, 6, 0, "Volume two"},
                      LineCase{"7 5C0013 1 50 50", true, 7, 0x5C0013, ""},
                      LineCase{"70000 0 0 1 1 X", false, 0, 0, ""},
                      LineCase{"8 ZZ 0 1 1 X", false, 0, 0, ""},
                      LineCase{"9 0 0 101 1 X", false, 0, 0, ""},
                      LineCase{"10 0", false, 0, 0, ""}));

// The migration parameters of a line: water marks and prestaged amounts.
TEST(ResourceParameters, AreReadBeforeTheName) {
  // Parameters may come in any order, and those not given stay 0. A key must match in full, so
  // "lowest=3" is left in the name. A known key with a bad value (101 percent, no digits, "12x")
  // refuses the whole line instead of becoming part of the name.
  const struct {
    const char* line;
    bool ok;
    int low, high;
    std::uint32_t amount, total;
    const char* name;
  } cases[] = {
      {"5 5C0014 0 97 10 low=40 high=90 SRV/SYS:", true, 40, 90, 0, 0, "SRV/SYS:"},
      {"5 0 0 50 10 amount=300 total=2000 high=80 Vol two", true, 0, 80, 300, 2000, "Vol two"},
      {"5 0 0 50 10 lowest=3 X", true, 0, 0, 0, 0, "lowest=3 X"},
      {"5 0 0 50 10 low=101 X", false, 0, 0, 0, 0, ""},
      {"5 0 0 50 10 high= X", false, 0, 0, 0, 0, ""},
      {"5 0 0 50 10 amount=12x X", false, 0, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    qv::jcm::ResourceState s;
    ASSERT_EQ(qv::migmonitor::MigrationMonitor::ParseLine(c.line, &s), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(s.lowWater, c.low) << c.line;
    EXPECT_EQ(s.highWater, c.high) << c.line;
    EXPECT_EQ(s.prestagedAmount, c.amount) << c.line;
    EXPECT_EQ(s.prestagedTotal, c.total) << c.line;
    EXPECT_EQ(s.name, c.name) << c.line;
  }
}

class Monitor : public qv::migmonitor::testing::MonitorChannel {
 protected:
  // Connects without the greeting, so the first message a test reads is the reply to its own
  // request. The macro is needed because a fatal failure inside Connect only leaves Connect.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Connect()); }
};

TEST_F(Monitor, SubscribersGetEveryStateAndRetryClearsOne) {
  qv::jcm::ResourceState s;
  s.resource = 5;
  s.code = HSM_STATE_CRITICAL;
  s.actual = 97;
  s.name = "SRV/SYS:";
  // Set while nobody is subscribed, so nothing is sent yet; the state read below can only come
  // from the subscription itself.
  monitor_.SetResource(s);
  ASSERT_NO_FATAL_FAILURE(Send(JCM_MIGRATION_SUBSCRIBE));
  std::vector<std::uint8_t> m = Next();
  qv::jcm::ResourceState got;
  ASSERT_TRUE(qv::jcm::read_resource_state(m.data(), m.size(), &got));
  EXPECT_EQ(m.size(), JCM_RESOURCE_STATE_SIZE);
  EXPECT_EQ(got.resource, 5);
  EXPECT_EQ(got.code, HSM_STATE_CRITICAL);
  EXPECT_EQ(got.actual, 97);
  EXPECT_EQ(got.name, "SRV/SYS:");
  EXPECT_TRUE(qv::jcm::resource_state_alerts(got));

  std::uint8_t retry[JCM_MIGRATION_RETRY_SIZE];
  // Names resource 5, the one set above. For an unknown id the monitor would send no state, and
  // Next would wait out its bound and return an empty message.
  qv::jcm::build_migration_retry(retry, 5);
  ASSERT_EQ(EH_Consume(channel_.Send(retry, sizeof retry, 1)), 0u);
  m = Next();
  ASSERT_TRUE(qv::jcm::read_resource_state(m.data(), m.size(), &got));
  // The new state arrives without another request, because the retry goes through SetResource and
  // this conversation is still subscribed.
  EXPECT_EQ(got.code, 0u);
  EXPECT_FALSE(qv::jcm::resource_state_alerts(got));
}

TEST_F(Monitor, TellsItsOwnAddressInOneEntryOfTheQueueHeadersSize) {
  ASSERT_NO_FATAL_FAILURE(Send(JCM_FIND_MIGRATION_MONITOR));
  std::vector<std::uint8_t> m = Next();
  std::string address;
  ASSERT_TRUE(qv::jcm::read_monitor_address(m.data(), m.size(), &address));
  EXPECT_EQ(address, monitor_.AddressText());
  EXPECT_LE(address.size(), 49u);  // fits the queue header's field
  EXPECT_EQ(monitor_.Received(JCM_FIND_MIGRATION_MONITOR), 1u);
}

}  // namespace

namespace {

TEST_F(Monitor, AConversationThatEndsIsNoSubscriberAnyMore) {
  ASSERT_NO_FATAL_FAILURE(Send(JCM_MIGRATION_SUBSCRIBE));
  // With no resources known, a subscription gets no reply, so there is no message to wait for. The
  // monitor is stepped until the count changes, at most 200 times so that a failure ends the test.
  for (int i = 0; i < 200 && monitor_.Subscribers() == 0; ++i) monitor_.Step(5);
  ASSERT_EQ(monitor_.Subscribers(), 1u);
  // The console goes (its close message, then the connection).
  ASSERT_EQ(EH_Consume(channel_.SendClose()), 0u);
  ASSERT_EQ(EH_Consume(channel_.Disconnect()), 0u);
  // The monitor notices the close only while it is stepped.
  for (int i = 0; i < 200 && monitor_.Conversations() > 0; ++i) monitor_.Step(5);
  ASSERT_EQ(monitor_.Conversations(), 0u);
  EXPECT_EQ(monitor_.Subscribers(), 0u);
  // A state change goes to nobody (nothing is sent on the freed one).
  qv::jcm::ResourceState s;
  s.resource = 3;
  s.code = HSM_STATE_CRITICAL;
  // A pointer left in the subscriber set would be used for sending here, after its conversation
  // was freed.
  monitor_.SetResource(s);
  // Nor on one that breaks off without a word.
  ZQTliChannel other;
  ASSERT_EQ(EH_Consume(other.SetAddress(monitor_.AddressText().c_str())), 0u);
  ASSERT_EQ(EH_Consume(other.ConnectTo(nullptr, nullptr)), 0u);
  std::uint8_t m[JCM_HEADER_SIZE];
  // A new channel is used because the fixture's own is disconnected by now.
  ASSERT_EQ(EH_Consume(other.SendControl(m, JCM_MIGRATION_SUBSCRIBE, JCM_HEADER_SIZE)), 0u);
  for (int i = 0; i < 200 && monitor_.Subscribers() == 0; ++i) monitor_.Step(5);
  ASSERT_EQ(monitor_.Subscribers(), 1u);
  monitor_.DropConversations();
  // Checked without another step: dropping the conversations must itself take them out of the set.
  EXPECT_EQ(monitor_.Subscribers(), 0u);
  // The state is the same as before, but SetResource sends without comparing, so a subscriber left
  // behind would still be written to.
  monitor_.SetResource(s);
}

}  // namespace
