// The tests' side of a conversation with the migration monitor emulator:
// the monitor in this process, a console channel connected to it, and the
// next message it sends (the monitor is stepped while the test waits).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "emulators/migmonitor/migration_monitor.h"
#include "jobnet/tli_channel.h"
#include "platform/testing/scoped_home.h"

namespace qv::migmonitor::testing {

class MonitorChannel : public ::testing::Test {
 protected:
  // Opens the monitor (greeting new conversations or not) and connects.
  void Connect(bool greet = false) {
    monitor_.SetGreeting(greet);
    ASSERT_EQ(EH_Consume(monitor_.Open()), 0u);
    ASSERT_EQ(EH_Consume(channel_.SetAddress(monitor_.AddressText().c_str())), 0u);
    ASSERT_EQ(EH_Consume(channel_.ConnectTo(nullptr, nullptr)), 0u);
  }
  // Sends a control message (the header alone).
  void Send(std::uint32_t type) {
    std::uint8_t m[JCM_HEADER_SIZE];
    ASSERT_EQ(EH_Consume(channel_.SendControl(m, type, JCM_HEADER_SIZE)), 0u);
  }
  // The next message within the bound, stepping the monitor; empty when none.
  std::vector<std::uint8_t> Next(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
      monitor_.Step(5);
      int pending = 0;
      if (EH_Consume(channel_.Poll(&pending)) || !pending) continue;
      std::vector<std::uint8_t> m(JCM_MONITOR_ADDRESS_MAX);
      std::size_t got = 0;
      if (EH_Consume(channel_.Receive(m.size(), m.data(), &got))) return {};
      m.resize(got);
      return m;
    }
    return {};
  }
  static std::uint32_t TypeOf(const std::vector<std::uint8_t>& m) {
    std::uint32_t type = 0;
    return qv::jcm::message_type(m.data(), m.size(), &type) ? type : 0;
  }

  qv::testing::ScopedHome home_;
  MigrationMonitor monitor_;
  ZQTliChannel channel_;
};

}  // namespace qv::migmonitor::testing
