// A status link listening on loopback in the test's process, its error
// manager with an operation id, and monitors that join it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "emulators/monitor/monitor_client.h"
#include "foundation/job_id.h"
#include "foundation/memory.h"
#include "jobproc/status_link.h"
#include "platform/testing/scoped_home.h"

struct EHMGR;

namespace qv::testing {

class LinkFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A monitor that has passed the check (greeting not yet read).
  std::unique_ptr<qv::monitor::MonitorClient> Join();
  // The next message, empty on time-out or a closed link.
  // Waits at most timeout_ms for a record that is expected; generous, so that
  // a loaded machine does not turn a late record into a failure.
  static std::vector<std::uint8_t> Read(qv::monitor::MonitorClient& client, int timeout_ms = 15000);
  // The types of the next n messages (fewer when the link goes quiet).
  static std::vector<std::uint32_t> Types(qv::monitor::MonitorClient& client, std::size_t n);
  void WaitForMonitors(std::size_t n);

  ScopedHome home_;
  TliEndpoint* listening_ = nullptr;
  std::string address_;
  EHMGR* manager_ = nullptr;
  OPID opid_{};
  JSL* link_ = nullptr;
};

}  // namespace qv::testing
