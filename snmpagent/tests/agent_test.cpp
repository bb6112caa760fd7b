// The trap agent's core without an SNMP service: writers on its pipe, the
// queue, the hand-out calls, bad writers and the unload.
#include "snmpagent/agent.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/byte_codec.h"
#include "platform/os/local_pipe.h"
#include "platform/snmp/trap_message.h"
#include "platform/testing/scoped_home.h"

namespace {

using namespace qv::snmp;
using Bytes = std::vector<std::uint8_t>;

// Builds the bytes of one trap message, numbering the variables from 1. The spans point into
// values, which therefore has to live until the parts have been copied into out.
Bytes message(std::uint32_t specific, std::vector<std::string> values) {
  std::vector<TrapVariableValue> variables;
  for (std::size_t i = 0; i < values.size(); ++i) {
    variables.push_back(
        {static_cast<std::uint32_t>(i + 1),
         std::span(reinterpret_cast<const std::uint8_t*>(values[i].data()), values[i].size())});
  }
  const std::uint32_t suffix[] = {1};
  Bytes out;
  for (const auto& part : trap_message_parts(suffix, specific, variables)) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// Connects, writes the bytes and waits until the agent has closed its side.
void write_raw(const Bytes& bytes) {
  // A failed ASSERT leaves only this helper, and the calling test goes on.
  int fd = qv::os::pipe_connect(kTrapPipeName);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(qv::os::write_all(fd, bytes.data(), bytes.size(), 5000), 0);
  ::shutdown(fd, SHUT_WR);
  char byte;
  // The agent sends nothing back, so the socket becomes readable when the agent closes it.
  // serve_writer queues or logs before pipe_thread closes the connection, so the outcome is
  // settled once this returns, and successive calls keep their order.
  pollfd pfd{fd, POLLIN, 0};
  ::poll(&pfd, 1, 10000);
  (void)!::read(fd, &byte, 1);
  ::close(fd);
}

// Polls every 10 ms for about 10 seconds, then checks one last time.
bool wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

struct Received {
  std::vector<std::uint32_t> enterprise;
  std::int32_t generic = 0;
  std::int32_t specific = 0;
  std::uint32_t stamp = 0;
  std::vector<std::string> values;
};

// One hand-out call; false when it produced no trap.
bool take(Received* out) {
  // A true answer fills these with copies that belong to the caller, so their contents are taken
  // over before both are freed. A false answer leaves them empty, with nothing to free.
  SnmpOid enterprise;
  SnmpVarBindList bindings;
  if (!SnmpExtensionTrap(&enterprise, &out->generic, &out->specific, &out->stamp, &bindings)) {
    return false;
  }
  out->enterprise.assign(enterprise.ids, enterprise.ids + enterprise.count);
  out->values.clear();
  for (std::uint32_t i = 0; i < bindings.count; ++i) {
    const SnmpVarBind& b = bindings.list[i];
    out->values.emplace_back(reinterpret_cast<const char*>(b.value.bytes), b.value.length);
  }
  snmp_oid_free(&enterprise);
  snmp_varbind_list_free(&bindings);
  return true;
}

// Loads a fresh agent for each test and collects its failure reports. home_ is a member, so it
// exists before SetUp loads the agent and still exists when TearDown unloads it.
class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::oskelby::set_log_sink([this](int number, const std::string& text) {
      std::lock_guard lock(log_mutex_);
      log_.push_back(text + " #" + std::to_string(number));
    });
    ASSERT_EQ(DllMain(nullptr, kProcessAttach, nullptr), 1);
    SnmpOid view;
    // The time zero is set 12340 ms back. If the subtraction wraps below zero, the agent's own
    // subtraction wraps it back to 12340.
    ASSERT_EQ(SnmpExtensionInit(snmp_tick_count() - 12340, &event_, &view), 1);
    EXPECT_EQ(std::vector<std::uint32_t>(view.ids, view.ids + view.count),
              (std::vector<std::uint32_t>{1, 3, 6, 1, 4, 1, 45123}));
    snmp_oid_free(&view);
  }
  void TearDown() override {
    // The unload comes first because it joins the pipe thread, which may still call the sink, and
    // the sink captures this fixture. The read limit is global and would otherwise carry over into
    // later tests.
    EXPECT_EQ(DllMain(nullptr, kProcessDetach, nullptr), 1);
    qv::oskelby::set_read_limit_ms(qv::oskelby::kReadLimitMs);
    qv::oskelby::set_log_sink(nullptr);
  }
  std::vector<std::string> log() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }

  qv::testing::ScopedHome home_;
  int event_ = -1;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

TEST_F(AgentTest, TrapsComeOutInTheOrderWrittenEachOnceWithItsOwnVariables) {
  write_raw(message(3, {"VQ-15", "first"}));
  write_raw(message(2, {"VQ-2", "second"}));
  ASSERT_TRUE(wait_for([] { return qv::oskelby::pending_traps() == 2; }));
  pollfd pfd{event_, POLLIN, 0};
  EXPECT_EQ(::poll(&pfd, 1, 1000), 1) << "the trap event is signalled";

  Received first, second, none;
  ASSERT_TRUE(take(&first));
  EXPECT_EQ(first.enterprise, (std::vector<std::uint32_t>{1, 3, 6, 1, 4, 1, 45123, 1, 0}));
  EXPECT_EQ(first.generic, 6);
  EXPECT_EQ(first.specific, 3);
  EXPECT_EQ(first.values, (std::vector<std::string>{"VQ-15", "first"}));
  // Hundredths of a second since the time zero, which lay 12.34 s back.
  EXPECT_GE(first.stamp, 1234u);
  // The upper bound leaves ten minutes for a slow machine, since 60000 hundredths are 600 seconds.
  EXPECT_LT(first.stamp, 1234u + 60000u);
  ASSERT_TRUE(take(&second));
  EXPECT_EQ(second.specific, 2);
  EXPECT_EQ(second.values, (std::vector<std::string>{"VQ-2", "second"}));
  // This call finds nothing to give, but it is the one that removes the second trap; until then
  // pending_traps would still report 1.
  EXPECT_FALSE(take(&none));
  EXPECT_FALSE(take(&none)) << "an empty queue hands out nothing";
  EXPECT_EQ(qv::oskelby::pending_traps(), 0u);
}

TEST_F(AgentTest, ATrapWithoutVariablesIsATrap) {
  write_raw(message(1, {}));
  ASSERT_TRUE(wait_for([] { return qv::oskelby::pending_traps() == 1; }));
  Received trap;
  ASSERT_TRUE(take(&trap));
  EXPECT_EQ(trap.specific, 1);
  EXPECT_TRUE(trap.values.empty());
}

TEST_F(AgentTest, TheEleventhPendingTrapIsDroppedAndLogged) {
  // Each write_raw returns only after its message has been dealt with, so messages 0 to 9 fill the
  // queue and the one numbered 10 is the one dropped.
  for (int i = 0; i < 11; ++i) write_raw(message(3, {"VQ-15", std::to_string(i)}));
  ASSERT_TRUE(wait_for([this] { return !log().empty(); }));
  EXPECT_EQ(qv::oskelby::pending_traps(), 10u);
  EXPECT_EQ(log(),
            (std::vector<std::string>{"Quorvandel SNMP Extension Agent - Trap Queue Full. #10"}));
  Received trap;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(take(&trap));
    EXPECT_EQ(trap.values[1], std::to_string(i));
  }
  EXPECT_FALSE(take(&trap));
}

TEST_F(AgentTest, BadWritersLoseOnlyTheirOwnConnection) {
  // Far below the 10 seconds that write_raw waits, so the good writer behind a stalled one is
  // still served in time.
  qv::oskelby::set_read_limit_ms(300);
  Bytes good = message(3, {"VQ-15", "good"});
  struct Case {
    const char* what;
    Bytes bytes;
    bool hold_open;  // the writer stays connected without finishing
  } cases[] = {
      {"truncated after the count", Bytes(good.begin(), good.begin() + 4), false},
      {"truncated inside a value", Bytes(good.begin(), good.end() - 2), false},
      {"slow: stops after the lengths", Bytes(good.begin(), good.begin() + 20), true},
      {"eleven variables", message(3, std::vector<std::string>(11, "x")), false},
  };
  // An OID or a value longer than the bounds.
  ASSERT_GE(good.size(), 16u);
  Bytes long_value = good;
  // Only a length field is overwritten, here at offset 4 + 2 * 4 = 12, and the message keeps its
  // real size.
  qv::put_le32(&long_value.at(4 + 2 * 4), 1u << 30);
  Bytes long_oid = good;
  qv::put_le32(&long_oid.at(4), 4 * 1000);
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = qv::os::pipe_connect(kTrapPipeName);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(qv::os::write_all(fd, c.bytes.data(), c.bytes.size(), 5000), 0);
    // Closing gives the agent an early end of data, while a writer held open can be ended only by
    // the read limit.
    if (!c.hold_open) ::close(fd);
    // The good message is sent behind the bad one, so its arrival shows that the thread went on.
    // Exactly one pending trap shows that the bad message queued nothing.
    write_raw(good);
    if (c.hold_open) ::close(fd);
    ASSERT_TRUE(wait_for([] { return qv::oskelby::pending_traps() == 1; }));
    Received trap;
    ASSERT_TRUE(take(&trap));
    EXPECT_EQ(trap.values[1], "good");
    EXPECT_FALSE(take(&trap));
  }
  for (const Bytes* bad : {&long_value, &long_oid}) {
    write_raw(*bad);
    write_raw(good);
    ASSERT_TRUE(wait_for([] { return qv::oskelby::pending_traps() == 1; }));
    Received trap;
    ASSERT_TRUE(take(&trap));
    EXPECT_FALSE(take(&trap));
  }
  std::vector<std::string> lines = log();
  // Four cases and two overlong lengths make six reports. Failed reads and refused messages share
  // one log text, so a single prefix fits them all.
  ASSERT_EQ(lines.size(), 6u);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind("Quorvandel SNMP Extension Agent failed - Information Exchange.", 0), 0u)
        << line;
  }
}

TEST_F(AgentTest, OnlyTheAgentItselfMayStopThePipe) {
  pid_t child = ::fork();
  // The child has the same user but another process id, so it passes the credential check and
  // fails only the stop word's own check. It leaves through _exit, so that it runs none of the
  // test program's cleanup.
  if (child == 0) {
    int fd = qv::os::pipe_connect(kTrapPipeName);
    std::uint8_t stop[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    qv::os::write_all(fd, stop, 4, 1000);
    ::close(fd);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // This trap can be queued only if the pipe thread outlived the child's stop word.
  write_raw(message(2, {"VQ-2", "after"}));
  ASSERT_TRUE(wait_for([] { return qv::oskelby::pending_traps() == 1; }));
  ASSERT_TRUE(wait_for([this] { return !log().empty(); }));
  EXPECT_EQ(log()[0].rfind("Quorvandel SNMP Extension Agent - Stop Word Refused.", 0), 0u);
}

TEST(AgentUnload, UnloadWaitsForTheWriterBeingReadAndRemovesThePipe) {
  qv::testing::ScopedHome home;
  ASSERT_EQ(DllMain(nullptr, kProcessAttach, nullptr), 1);
  // A writer that holds the pipe while the agent unloads: the unload still
  // returns once the writer's read limit has passed, and the pipe is gone.
  qv::oskelby::set_read_limit_ms(200);
  // The limit has to be set before this connection, because it is read when the writer's turn
  // begins. The writer sends nothing, so the stop word waits behind it for up to 200 ms.
  int fd = qv::os::pipe_connect(kTrapPipeName);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(DllMain(nullptr, kProcessDetach, nullptr), 1);
  ::close(fd);
  EXPECT_EQ(qv::os::pipe_connect(kTrapPipeName), -1);
  qv::oskelby::set_read_limit_ms(qv::oskelby::kReadLimitMs);
  Received none;
  // With the agent gone, the export answers 0 instead of reaching for freed state.
  EXPECT_FALSE(take(&none));
}

TEST(AgentQuery, TheAgentServesNoVariables) {
  SnmpVarBindList bindings;
  // Arbitrary non-zero values, so that a write of 0 to either one would show.
  std::int32_t status = 7, index = 9;
  EXPECT_EQ(SnmpExtensionQuery(0xA0, &bindings, &status, &index), 1);
  EXPECT_EQ(bindings.count, 0u);
  EXPECT_EQ(status, 7);
  EXPECT_EQ(index, 9);
}

}  // namespace
