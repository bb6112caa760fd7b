/*
 * Runs a status link inside the test's process and lets tests connect monitors to it over loopback
 * and read what they receive. Setting up goes from the listening endpoint through the error
 * manager to the link, which the tests then share. Connecting does not wait for the link to count
 * the monitor, so a test that depends on the count waits for it separately.
 */
#include "tests/system/monitor/link_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/job_id.h"
#include "foundation/path.h"
#include "jobproc/controller_link.h"
#include "jobproc/job_app.h"
#include "jobproc/job_helpers.h"
#include "services/error_manager.h"

namespace qv::testing {

void LinkFixture::SetUp() {
  qv::vq_default_bind_to_loopback();
  listening_ = NETIPC_Create();
  ASSERT_EQ(EH_Consume(NETIPC_ListenAll(listening_, 1)), 0u);
  char* text = NETIPC_BuildAddressText(listening_);
  address_ = text;
  MEM_Free(text);
  manager_ = EHMGR_New(PATH_New(256), nullptr, nullptr);
  std::string id = "000123:122626:101500:001";
  ASSERT_EQ(EH_Consume(OPID_Parse(&opid_, id.data())), 0u);
  EHMGR_SetOperationId(manager_, &opid_);
  EHMGR_Set(manager_);
  link_ = JSL_New(listening_, nullptr);
  // Set before the start, so the link runs with this value from the beginning.
  link_->checkMilliseconds = 1500;
  ASSERT_EQ(EH_Consume(JSL_Start(link_)), 0u);
}

void LinkFixture::TearDown() {
  // The link goes before the endpoint it was made on, and the manager is unset before it is
  // deleted, so no freed manager stays current.
  JSL_Delete(link_);
  NETIPC_Free(listening_);
  EHMGR_Set(nullptr);
  EHMGR_Delete(manager_);
}

std::unique_ptr<qv::monitor::MonitorClient> LinkFixture::Join() {
  auto client = std::make_unique<qv::monitor::MonitorClient>();
  EXPECT_EQ(EH_Consume(client->Connect(address_, false, 5000)), 0u);
  return client;
}

std::vector<std::uint8_t> LinkFixture::Read(qv::monitor::MonitorClient& client, int timeout_ms) {
  std::vector<std::uint8_t> m;
  ERRREC* err = nullptr;
  if (!client.Next(&m, timeout_ms, &err)) {
    EH_Delete(err);
    return {};
  }
  return m;
}

std::vector<std::uint32_t> LinkFixture::Types(qv::monitor::MonitorClient& client, std::size_t n) {
  std::vector<std::uint32_t> types;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::uint8_t> m = Read(client);
    // Stopping at the first empty read means a quiet link costs one time-out, not one for each
    // message still expected.
    if (m.empty()) break;
    types.push_back(qv::monitor::type_of(m));
  }
  return types;
}

void LinkFixture::WaitForMonitors(std::size_t n) {
  // Polls for about 5 s (500 x 10 ms) and needs the exact count, so too many monitors fail as
  // well.
  for (int i = 0; i < 500 && qv::jsl_monitor_count(link_) != n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(qv::jsl_monitor_count(link_), n);
}

}  // namespace qv::testing
