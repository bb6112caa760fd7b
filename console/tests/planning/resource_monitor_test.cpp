// The Resource Monitor's work against the migration monitor emulator in
// this process: finding the monitor through the listed peer, subscribing,
// following scripted state changes, retry, and the peers that are missing,
// silent or gone; and the lines it shows, as a table.
#include "console/resource_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/tests/test_session.h"
#include "consoledata/tests/rotation_support.h"
#include "emulators/devserver/device_server.h"
#include "emulators/migmonitor/migration_monitor.h"
#include "foundation/tests/fake_time.h"
#include "jobnet/console_messages.h"
#include "services/message_catalog.h"

namespace {

using qv::console::ResourceEntry;

ResourceEntry entry_of(const qv::jcm::ResourceState& s) {
  std::uint8_t m[JCM_RESOURCE_STATE_SIZE] = {};
  qv::jcm::build_resource_state(m, s);
  ResourceEntry e{};
  std::memcpy(e.data(), m, e.size());
  return e;
}

class ResourceMonitorTest : public qv::testing::RotationDb {
 protected:
  void SetUp() override {
    RotationDb::SetUp();
    const char* text = "Critical: the resource is nearly full";
    RSC_AddFallback(catalog_, RSC_TYPE_TEXT, 0x5C0014, text,
                    static_cast<std::uint16_t>(std::strlen(text) + 1));
    clock_ = std::make_unique<qv::testing::FakeTime>();
    clock_->on_sleep([this](std::uint32_t) {
      if (mig_) mig_->Step(0);
    });
    mig_ = std::make_unique<qv::migmonitor::MigrationMonitor>();
    ASSERT_EQ(EH_Consume(mig_->Open()), 0u);
    session_ = std::make_unique<qv::testing::TestSession>(db_, home_.sub("inst"));
  }
  void TearDown() override {
    monitor_.reset();
    mig_.reset();
    if (queue_) JOBQ_FreeQueue(queue_);
    clock_.reset();
    RotationDb::TearDown();
  }
  void Connect(const std::string& address) {
    if (queue_) {
      ASSERT_EQ(EH_Consume(qv::jobq_set_client_record(queue_, "", address.c_str())), 0u);
    } else {
      queue_ = qv::testing::make_console_queue(home_.sub("inst"), "", address);
      ASSERT_NE(queue_, nullptr);
    }
    monitor_ = std::make_unique<qv::console::ResourceMonitor>(
        session_.get(), [this](const std::string& m) { messages_.push_back(m); },
        [this](ERRREC* e) {
          ++reports_;
          EH_Delete(e);
        });
    monitor_->on_resource = [this](int index, const ResourceEntry& e) {
      shown_.emplace_back(index, qv::console::ResourceLine(e, nullptr));
    };
    ASSERT_EQ(EH_Consume(monitor_->ConnectMonitor()), 0u);
  }
  // Steps the window and the monitor until the condition holds (at most 20
  // seconds).
  bool Pump(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      monitor_->IdleStep();
      if (mig_) mig_->Step(0);
      if (done()) return true;
    }
    return false;
  }
  qv::jcm::ResourceState State(std::uint16_t id, std::uint32_t code, std::uint8_t actual,
                               const char* name) {
    qv::jcm::ResourceState s;
    s.resource = id;
    s.code = code;
    s.actual = actual;
    s.prestaged = 4;
    s.name = name;
    return s;
  }

  std::unique_ptr<qv::testing::FakeTime> clock_;
  std::unique_ptr<qv::migmonitor::MigrationMonitor> mig_;
  std::unique_ptr<qv::testing::TestSession> session_;
  std::unique_ptr<qv::console::ResourceMonitor> monitor_;
  JOBQ* queue_ = nullptr;
  std::vector<std::string> messages_;
  std::vector<std::pair<int, std::string>> shown_;
  int reports_ = 0;
};

TEST_F(ResourceMonitorTest, FollowsTheMonitorsStatesInOrderOfFirstArrival) {
  mig_->SetResource(State(5, 0, 40, "SRV/SYS:"));
  Connect(mig_->AddressText());
  ASSERT_TRUE(monitor_->Connected());
  EXPECT_TRUE(messages_.empty());
  ASSERT_TRUE(Pump([&] { return monitor_->Resources().size() == 1; }));
  ASSERT_TRUE(Pump([&] { return mig_->Subscribers() == 1; }));
  // A second resource, then the first one's state changes: one line each,
  // the change at the first line's place.
  mig_->SetResource(State(9, 0, 7, "SRV/VOL1:"));
  ASSERT_TRUE(Pump([&] { return monitor_->Resources().size() == 2; }));
  mig_->SetResource(State(5, 0x5C0014, 97, "SRV/SYS:"));
  ASSERT_TRUE(Pump([&] { return shown_.size() == 3; }));
  EXPECT_EQ(shown_, (std::vector<std::pair<int, std::string>>{
                        {0, "0SRV/SYS:\t40\t04\t\t"},
                        {1, "0SRV/VOL1:\t07\t04\t\t"},
                        {0, "2SRV/SYS:\t97\t04\tCritical: the resource is nearly full\t"}}));
  EXPECT_EQ(monitor_->FindResource(9), 1);
  EXPECT_EQ(monitor_->FindResource(77), -1);
  // A state that is not valid changes nothing, not even a listed resource.
  qv::jcm::ResourceState invalid = State(5, 0, 1, "SRV/SYS:");
  invalid.valid = false;
  mig_->SetResource(invalid);
  mig_->SetResource(State(11, 0x5C0014, 3, "SRV/VOL2:"));
  ASSERT_TRUE(Pump([&] { return monitor_->Resources().size() == 3; }));
  EXPECT_EQ(shown_.size(), 4u);
  EXPECT_EQ(monitor_->Resources()[0][jcm_console::kActual], 97);
  // Retry: the monitor hears 403 for the resource and clears its state.
  monitor_->SendRetry(11);
  ASSERT_TRUE(Pump([&] { return shown_.size() == 5; }));
  EXPECT_EQ(mig_->Retries(), std::vector<std::uint16_t>{11});
  EXPECT_EQ(shown_.back(), (std::pair<int, std::string>{2, "0SRV/VOL2:\t03\t04\t\t"}));
  // The monitor goes away: the window stays as it was, unconnected.
  mig_.reset();
  ASSERT_TRUE(Pump([&] { return !monitor_->Connected(); }));
  EXPECT_EQ(monitor_->Resources().size(), 3u);
  EXPECT_EQ(session_->activations, session_->releases);
}

TEST_F(ResourceMonitorTest, MissingOrSilentMonitorsAreNotLoaded) {
  // No address in the queue header.
  Connect("");
  EXPECT_FALSE(monitor_->Connected());
  EXPECT_EQ(messages_, std::vector<std::string>{qv::console::kMonitorNotLoaded});
  monitor_.reset();
  // A listed peer that never says where the monitor is (a device server
  // ignores 415): the wait ends on its bound.
  messages_.clear();
  qv::devserver::FixedSource source;
  qv::devserver::DeviceServer silent(&source);
  ASSERT_EQ(EH_Consume(silent.Open()), 0u);
  const std::uint64_t before = clock_->now();
  Connect(silent.AddressText());
  EXPECT_FALSE(monitor_->Connected());
  EXPECT_EQ(messages_, std::vector<std::string>{qv::console::kMonitorNotLoaded});
  EXPECT_GE(clock_->now() - before, qv::console::kFindWaitMs);
  silent.Close();
}

TEST(ResourceLines, ShowTheImageNamePercentagesAndState) {
  const struct {
    std::uint32_t code;
    std::uint8_t qualifier, actual, prestaged;
    const char* line;
  } cases[] = {
      {0, 0, 5, 0, "0R\t05\t00\t\t"},         {0x5C0010, 0, 100, 12, "3R\t100\t12\t\t"},
      {0x5C0012, 0, 50, 9, "1R\t50\t09\t\t"}, {0x5C0013, 0, 50, 9, "2R\t50\t09\t\t"},
      {0x5C0013, 1, 50, 9, "0R\t50\t09\t\t"}, {0x5C0014, 1, 99, 1, "2R\t99\t01\t\t"},
  };
  for (const auto& c : cases) {
    qv::jcm::ResourceState s;
    s.code = c.code;
    s.qualifier = c.qualifier;
    s.actual = c.actual;
    s.prestaged = c.prestaged;
    s.name = "R";
    int reports = 0;
    // No catalog: every state's text is missing, reported and left empty.
    EXPECT_EQ(qv::console::ResourceLine(entry_of(s),
                                        [&](ERRREC* e) {
                                          ++reports;
                                          EH_Delete(e);
                                        }),
              c.line);
    EXPECT_EQ(reports, c.code ? 1 : 0) << c.line;
  }
}

}  // namespace
