// The alert monitor against the emulated servers in this process: the job
// server (console side), the device server on a fixed inventory and the
// migration monitor, each scripted by the case. Every alert goes on and off
// again; peers that send malformed, truncated or oversized messages, hang or
// go away show as the alert of their channel while the monitor keeps
// stepping and reconnects.
#include "console/alert_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "console/tests/test_session.h"
#include "consoledata/tests/rotation_support.h"
#include "database/system_records.h"
#include "emulators/devserver/device_server.h"
#include "emulators/jobserver/job_server.h"
#include "emulators/migmonitor/migration_monitor.h"
#include "foundation/path.h"
#include "foundation/tests/fake_time.h"
#include "jobnet/console_messages.h"
#include "jobnet/job_queue.h"
#include "jobnet/session_access.h"
#include "platform/byte_codec.h"
#include "platform/net/net_settings.h"

namespace {

using qv::testing::Plan;
using qv::testing::TestSession;

class TestHost : public ZQAlertHost {
 public:
  void BeginWait() override { ++waits; }
  void EndWait() override { --waits; }
  void ReportAndFree(ERRREC* chain) override {
    if (chain) ++reports;
    EH_Delete(chain);
  }
  std::time_t Now() override { return now; }
  std::time_t now = 1000;
  int waits = 0, reports = 0;
};

class AlertMonitorTest : public qv::testing::RotationDb {
 public:
  void SetUp() override {
    RotationDb::SetUp();
    clock_ = std::make_unique<qv::testing::FakeTime>(std::uint64_t{local(2027, 1, 5, 19, 0).time} *
                                                     1000);
    inst_ = home_.sub("inst");
    PATH* dir = PATH_New(1024);
    PATH_SetText(dir, inst_.c_str());
    ASSERT_EQ(EH_Consume(qv::jobq_create_queue(dir, qv::net::computer_name().c_str(), "Queue",
                                               JOBQ_CAN_ADD | JOBQ_CAN_SERVICE)),
              0u);
    queue_ = JOBQ_NewQueue();
    ASSERT_EQ(EH_Consume(JOBQ_OpenQueue(queue_, dir)), 0u);
    PATH_Delete(dir);
    // The rotation: set B is needed next, its medium LIB:B:1.
    write_plan(Plan{});
    add_set(1, local(2027, 1, 4, 18, 0).time, "LIB:A");
    set_library(1, 101, local(2027, 1, 4, 18, 0).time);
    add_medium(1, 102, "LIB:B:1");
    std::strcpy(db_->currentMediaLibrary, "LIB");

    devices_.inventory.devices = {{"EXABYTE EXB-8505", 2, 0}};
    devices_.inventory.media = {{false, "LIB:B:1", "Drive 2", "EXABYTE EXB-8505"}};
    ASSERT_EQ(EH_Consume(dev_.Open()), 0u);
    mig_ = std::make_unique<qv::migmonitor::MigrationMonitor>();
    ASSERT_EQ(EH_Consume(mig_->Open()), 0u);
    ASSERT_NO_FATAL_FAILURE(StartJobServer());
    session_ = std::make_unique<TestSession>(db_, inst_);
    monitor_ = std::make_unique<ZQAlertMonitor>(session_.get(), &host_, true);
    ASSERT_EQ(EH_Consume(monitor_->Start()), 0u);
    // The first server state starts the first pass; all clear after it.
    ASSERT_TRUE(Pump([&] { return Passes() >= 1 && monitor_->GetState() == 1; }));
    ASSERT_EQ(monitor_->AnyAlert(), 0);
  }
  void TearDown() override {
    monitor_.reset();
    server_.reset();
    mig_.reset();
    dev_.Close();
    JOBQ_FreeQueue(queue_);
    clock_.reset();
    RotationDb::TearDown();
  }

  void StartJobServer() {
    server_ = std::make_unique<qv::jobserver::JobServer>(inst_);
    server_->ServeConsoles(dev_.AddressText(), mig_ ? mig_->AddressText() : "");
    ASSERT_EQ(EH_Consume(server_->Open()), 0u);
  }

  int Passes() const { return static_cast<int>(monitor_->PassesDone()); }

  // Steps the monitor and every peer until the condition holds (at most
  // 20 seconds).
  bool Pump(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      monitor_->Step();
      if (server_) server_->Step(1);
      dev_.Step(0);
      if (mig_) mig_->Step(0);
      if (done()) return true;
    }
    return false;
  }
  // One device and media pass: a busy report, then an idle one.
  bool Pass() {
    const int before = Passes();
    server_->Consoles().Announce({1, 0, 0, 0});
    server_->Consoles().Announce({});
    return Pump([&] { return Passes() > before && monitor_->GetState() == 1; });
  }
  void SetAutoFailed(std::uint8_t failed) {
    qv::CdbRecordPtr library(DBMEDIA_LIB_New(db_, CDB_KEY_LIBRARY));
    ASSERT_EQ(EH_Consume(DB_Lock(db_)), 0u);
    ASSERT_EQ(EH_Consume(DBREC_Search(library.get(), DBKEY_First, DBKEY_Next)), 0u);
    library->current->data[dbmedia_lib::kAutoFailed] = failed;
    ASSERT_EQ(EH_Consume(DBREC_Write(library.get())), 0u);
    ASSERT_EQ(EH_Consume(DB_Unlock(db_)), 0u);
  }
  void Requeue(bool on) {
    if (on) {
      QJOB* job = JOBQ_NewJob(JOBQ_UTILITY);
      ASSERT_EQ(EH_Consume(JOBQ_AddJob(queue_, job)), 0u);
      job->state = JOBQ_REQUEUED;
      ASSERT_EQ(EH_Consume(JOBQ_UpdateJob(queue_, job)), 0u);
      held_ = job->jobId;
      JOBQ_FreeJob(job);
    } else {
      ASSERT_EQ(EH_Consume(qv::jobq_remove_job(queue_, &held_)), 0u);
    }
  }
  void RestartMigrationMonitor() {
    mig_ = std::make_unique<qv::migmonitor::MigrationMonitor>();
    ASSERT_EQ(EH_Consume(mig_->Open()), 0u);
    // What the job server does when the monitor comes back.
    ASSERT_EQ(EH_Consume(qv::jobq_set_client_record(queue_, dev_.AddressText().c_str(),
                                                    mig_->AddressText().c_str())),
              0u);
    host_.now += ZQAlertMonitor::kRetrySeconds + 1;
  }

  std::unique_ptr<qv::testing::FakeTime> clock_;
  std::string inst_;
  JOBQ* queue_ = nullptr;
  JOBID held_{};
  qv::devserver::FixedSource devices_;
  qv::devserver::DeviceServer dev_{&devices_};
  std::unique_ptr<qv::migmonitor::MigrationMonitor> mig_;
  std::unique_ptr<qv::jobserver::JobServer> server_;
  TestHost host_;
  std::unique_ptr<TestSession> session_;
  std::unique_ptr<ZQAlertMonitor> monitor_;
};

// Each alert: what turns it on, what turns it off, and the flag.
struct AlertCase {
  const char* name;
  std::function<void(AlertMonitorTest*)> on;
  std::function<void(AlertMonitorTest*)> off;
  std::function<int(const ZQAlertMonitor&)> flag;
  bool needs_pass;  // the change shows only after a device and media pass
};

void PrintTo(const AlertCase& c, std::ostream* os) { *os << c.name; }

class Alerts : public AlertMonitorTest, public ::testing::WithParamInterface<AlertCase> {};

JOBID job_id(std::uint32_t n) {
  JOBID id{};
  id.number = n;
  id.created = 0x5A5A;
  return id;
}

TEST_P(Alerts, GoesOnAndOff) {
  const AlertCase& c = GetParam();
  ASSERT_EQ(c.flag(*monitor_), 0);
  ASSERT_NO_FATAL_FAILURE(c.on(this));
  if (c.needs_pass) {
    ASSERT_TRUE(Pass());
  }
  ASSERT_TRUE(Pump([&] { return c.flag(*monitor_) != 0; })) << c.name << " never came on";
  EXPECT_NE(monitor_->AnyAlert(), 0);
  ASSERT_NO_FATAL_FAILURE(c.off(this));
  if (c.needs_pass) {
    ASSERT_TRUE(Pass());
  }
  ASSERT_TRUE(Pump([&] { return c.flag(*monitor_) == 0; })) << c.name << " never went off";
  EXPECT_EQ(monitor_->AnyAlert(), 0) << c.name;
  // The wait cursor always came back.
  EXPECT_EQ(host_.waits, 0);
}

INSTANTIATE_TEST_SUITE_P(
    EachAlert, Alerts,
    ::testing::Values(
        AlertCase{"attention",
                  [](AlertMonitorTest* t) { t->server_->Consoles().Attention(job_id(7), true); },
                  [](AlertMonitorTest* t) { t->server_->Consoles().Attention(job_id(7), false); },
                  [](const ZQAlertMonitor& m) { return m.HasAttentionJobs(); }, false},
        AlertCase{"server hold", [](AlertMonitorTest* t) { t->Requeue(true); },
                  [](AlertMonitorTest* t) { t->Requeue(false); },
                  [](const ZQAlertMonitor& m) { return m.IsServerHold(); }, false},
        AlertCase{"job server inactive", [](AlertMonitorTest* t) { t->server_.reset(); },
                  [](AlertMonitorTest* t) {
                    t->StartJobServer();
                    t->host_.now += ZQAlertMonitor::kRetrySeconds + 1;
                  },
                  [](const ZQAlertMonitor& m) { return m.IsJobServerInactive(); }, false},
        AlertCase{"last automatic failed",
                  [](AlertMonitorTest* t) {
                    t->SetAutoFailed(1);
                    t->server_->Consoles().Announce({});
                  },
                  [](AlertMonitorTest* t) {
                    t->SetAutoFailed(0);
                    t->server_->Consoles().Announce({});
                  },
                  [](const ZQAlertMonitor& m) { return m.IsLastAutomaticFailed(); }, false},
        AlertCase{"media not available",
                  [](AlertMonitorTest* t) { t->devices_.inventory.media.clear(); },
                  [](AlertMonitorTest* t) {
                    t->devices_.inventory.media = {{false, "LIB:B:1", "Drive 2", "TAPE"}};
                  },
                  [](const ZQAlertMonitor& m) { return m.IsMediaNotAvailable(); }, true},
        AlertCase{"device alert",
                  [](AlertMonitorTest* t) {
                    t->devices_.inventory.devices.push_back({"CHANGER", 3, 1});
                  },
                  [](AlertMonitorTest* t) { t->devices_.inventory.devices.pop_back(); },
                  [](const ZQAlertMonitor& m) { return m.GetDeviceAlert(); }, true},
        AlertCase{"migration monitor down", [](AlertMonitorTest* t) { t->mig_.reset(); },
                  [](AlertMonitorTest* t) { t->RestartMigrationMonitor(); },
                  [](const ZQAlertMonitor& m) { return m.IsMigrationMonitorDown(); }, false},
        AlertCase{"resource alert",
                  [](AlertMonitorTest* t) {
                    qv::jcm::ResourceState s;
                    s.resource = 5;
                    s.code = HSM_STATE_CRITICAL;
                    t->mig_->SetResource(s);
                  },
                  [](AlertMonitorTest* t) {
                    qv::jcm::ResourceState s;
                    s.resource = 5;
                    s.code = HSM_STATE_ATTENTION;
                    s.qualifier = 1;  // qualified: no alert
                    t->mig_->SetResource(s);
                  },
                  [](const ZQAlertMonitor& m) { return m.IsResourceAlert(); }, false}),
    [](const ::testing::TestParamInfo<AlertCase>& info) {
      std::string n = info.param.name;
      for (char& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });

// Faults: bytes a peer sends, and what the monitor makes of them.
struct FaultCase {
  const char* name;
  int peer;  // 0 job server, 1 device server, 2 migration monitor
  std::vector<std::uint8_t> bytes;
};

std::vector<std::uint8_t> message(std::uint32_t type, std::size_t length,
                                  std::uint16_t marker = 1) {
  std::vector<std::uint8_t> m(length, 0);
  if (length >= 2) qv::put_le16(m.data(), marker);
  if (length >= 18) qv::put_le32(m.data() + JCM_TYPE_OFFSET, type);
  return m;
}

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public AlertMonitorTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, ShowAsTheChannelsAlertAndAreRetried) {
  const FaultCase& c = GetParam();
  if (c.peer == 0) {
    server_->Consoles().Inject(c.bytes.data(), c.bytes.size());
    ASSERT_TRUE(Pump([&] { return monitor_->IsJobServerInactive() == 1; }));
    EXPECT_NE(monitor_->GetJobServerError(), nullptr);
    // Retried once the deadline has passed, and the new channel clears it.
    host_.now += ZQAlertMonitor::kRetrySeconds + 1;
    ASSERT_TRUE(Pump([&] { return monitor_->IsJobServerInactive() == 0; }));
    EXPECT_EQ(monitor_->GetJobServerError(), nullptr);
  } else if (c.peer == 1) {
    // The reply to the next device request is the fault: the pass ends in
    // state 1 without changing the device alert, the channel is dropped
    // with whatever else it held, and the next pass works.
    devices_.inventory.devices.push_back({"CHANGER", 3, 1});
    dev_.SetMute(true);
    const int before = Passes();
    server_->Consoles().Announce({1, 0, 0, 0});
    server_->Consoles().Announce({});
    ASSERT_TRUE(Pump([&] { return monitor_->GetState() == 3; }));
    dev_.Inject(c.bytes.data(), c.bytes.size());
    ASSERT_TRUE(Pump([&] { return Passes() > before && monitor_->GetState() == 1; }));
    EXPECT_EQ(monitor_->GetDeviceAlert(), 0);
    EXPECT_FALSE(monitor_->HasDeviceChannel());
    dev_.SetMute(false);
    ASSERT_TRUE(Pass());
    EXPECT_EQ(monitor_->GetDeviceAlert(), 1);
  } else {
    mig_->Inject(c.bytes.data(), c.bytes.size());
    ASSERT_TRUE(Pump([&] { return monitor_->IsMigrationMonitorDown() == 1; }));
    host_.now += ZQAlertMonitor::kRetrySeconds + 1;
    ASSERT_TRUE(Pump([&] { return monitor_->IsMigrationMonitorDown() == 0; }));
  }
  EXPECT_EQ(host_.waits, 0);
}

INSTANTIATE_TEST_SUITE_P(
    EachPeer, Faults,
    ::testing::Values(FaultCase{"job_oversized", 0, message(JCM_SERVER_STATE, 200)},
                      FaultCase{"job_truncated", 0, message(JCM_SERVER_STATE, 30)},
                      FaultCase{"job_bad_marker", 0, message(JCM_SERVER_STATE, 55, 7)},
                      FaultCase{"job_attention_truncated", 0, message(JCM_ATTENTION_CHANGED, 24)},
                      FaultCase{"device_oversized", 1, message(JCM_DEVICE_STATE, 300)},
                      FaultCase{"device_truncated", 1, message(JCM_DEVICE_STATE, 40)},
                      FaultCase{"device_bad_marker", 1, message(JCM_LIST_END, 22, 0)},
                      FaultCase{"migration_oversized", 2, message(JCM_RESOURCE_STATE, 2000)},
                      FaultCase{"migration_truncated", 2, message(JCM_RESOURCE_STATE, 28)}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// The migration channel breaks, and what comes back: the monitor retries at
// most every kRetrySeconds, at the address the client record names then.
struct ReconnectCase {
  const char* name;
  bool monitor_goes;    // the monitor ends (else it only drops the channel)
  bool comes_back;      // a new monitor starts, at a new address
  bool record_changed;  // the client record is rewritten with that address
  int failed_retries;   // retries that find nothing before it comes back
  bool job_server_too;  // the job server goes and comes back as well
  bool clears;
};

void PrintTo(const ReconnectCase& c, std::ostream* os) { *os << c.name; }

class Reconnection : public AlertMonitorTest, public ::testing::WithParamInterface<ReconnectCase> {
 public:
  // Steps the monitor and the peers n times (for what must not happen).
  void StepFor(int n) {
    for (int i = 0; i < n; ++i) {
      monitor_->Step();
      if (server_) server_->Step(0);
      dev_.Step(0);
      if (mig_) mig_->Step(0);
    }
  }
  void NextRetry() { host_.now += ZQAlertMonitor::kRetrySeconds + 1; }
};

TEST_P(Reconnection, TheAlertClearsOnlyWhenTheRecordNamesARunningMonitor) {
  const ReconnectCase& c = GetParam();
  ASSERT_EQ(mig_->Subscribers(), 1u);
  const std::string old_address = mig_->AddressText();
  if (c.job_server_too) server_.reset();
  if (c.monitor_goes) {
    mig_.reset();
  } else {
    mig_->DropConversations();
  }
  ASSERT_TRUE(Pump([&] { return monitor_->IsMigrationMonitorDown() == 1; }));
  EXPECT_FALSE(monitor_->HasMigrationChannel());
  // The first attempt is allowed at once: a monitor still listening at the
  // address is back without waiting.
  StepFor(50);
  if (!c.monitor_goes) {
    EXPECT_EQ(monitor_->IsMigrationMonitorDown(), 0);
    EXPECT_TRUE(Pump([&] { return mig_->Subscribers() == 1; }));
  } else {
    EXPECT_EQ(monitor_->IsMigrationMonitorDown(), 1);
  }
  for (int i = 0; i < c.failed_retries; ++i) {
    NextRetry();
    StepFor(50);
    EXPECT_EQ(monitor_->IsMigrationMonitorDown(), 1) << "retry " << i;
  }
  if (c.comes_back) {
    mig_ = std::make_unique<qv::migmonitor::MigrationMonitor>();
    ASSERT_EQ(EH_Consume(mig_->Open()), 0u);
    ASSERT_NE(mig_->AddressText(), old_address);
  }
  if (c.record_changed) {
    ASSERT_EQ(EH_Consume(qv::jobq_set_client_record(queue_, dev_.AddressText().c_str(),
                                                    mig_->AddressText().c_str())),
              0u);
  }
  if (c.job_server_too) {
    ASSERT_NO_FATAL_FAILURE(StartJobServer());
  }
  // Not before the deadline.
  StepFor(50);
  EXPECT_EQ(monitor_->IsMigrationMonitorDown(), c.monitor_goes ? 1 : 0);
  NextRetry();
  if (c.job_server_too) {
    // The job channel is retried first; the migration channel at the next
    // deadline.
    ASSERT_TRUE(Pump([&] { return monitor_->IsJobServerInactive() == 0; }));
    NextRetry();
  }
  if (!c.clears) {
    StepFor(200);
    EXPECT_EQ(monitor_->IsMigrationMonitorDown(), 1);
    EXPECT_FALSE(monitor_->HasMigrationChannel());
    return;
  }
  ASSERT_TRUE(Pump([&] { return monitor_->IsMigrationMonitorDown() == 0; }));
  EXPECT_TRUE(monitor_->HasMigrationChannel());
  // Subscribed again: a state the monitor reports now reaches the console.
  ASSERT_TRUE(Pump([&] { return mig_->Subscribers() == 1; }));
  qv::jcm::ResourceState s;
  s.resource = 9;
  s.code = HSM_STATE_CRITICAL;
  mig_->SetResource(s);
  ASSERT_TRUE(Pump([&] { return monitor_->IsResourceAlert() == 1; }));
  EXPECT_EQ(monitor_->AnyAlert(), 1);
  EXPECT_EQ(host_.waits, 0);
}

INSTANTIATE_TEST_SUITE_P(
    AfterADroppedChannel, Reconnection,
    ::testing::Values(
        ReconnectCase{"gone_record_unchanged", true, false, false, 0, false, false},
        ReconnectCase{"back_elsewhere_record_unchanged", true, true, false, 0, false, false},
        ReconnectCase{"back_elsewhere_record_changed", true, true, true, 0, false, true},
        ReconnectCase{"still_at_the_same_address", false, false, false, 0, false, true},
        ReconnectCase{"back_late", true, true, true, 3, false, true},
        ReconnectCase{"back_with_the_job_server", true, true, true, 1, true, true}),
    [](const ::testing::TestParamInfo<ReconnectCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(AlertMonitorTest, ADeviceServerBackAtAnotherAddressIsAskedAtTheNextPass) {
  // The device server goes; a pass without it changes no alert.
  dev_.Close();
  ASSERT_TRUE(Pass());
  EXPECT_EQ(monitor_->GetDeviceAlert(), 0);
  EXPECT_FALSE(monitor_->HasDeviceChannel());
  // Another one, with a device that is not accessible, at the address that
  // the client record names now.
  qv::devserver::FixedSource devices = devices_;
  devices.inventory.devices.push_back({"CHANGER", 3, 1});
  qv::devserver::DeviceServer moved(&devices);
  ASSERT_EQ(EH_Consume(moved.Open()), 0u);
  ASSERT_EQ(EH_Consume(qv::jobq_set_client_record(queue_, moved.AddressText().c_str(),
                                                  mig_->AddressText().c_str())),
            0u);
  const int before = Passes();
  server_->Consoles().Announce({1, 0, 0, 0});
  server_->Consoles().Announce({});
  ASSERT_TRUE(Pump([&] {
    moved.Step(0);
    return Passes() > before && monitor_->GetState() == 1;
  }));
  EXPECT_EQ(monitor_->GetDeviceAlert(), 1);
  EXPECT_TRUE(monitor_->HasDeviceChannel());
}

TEST_F(AlertMonitorTest, AHungDeviceServerEndsThePassAtItsTimeoutAndTheJobServerIsReadAgain) {
  dev_.SetMute(true);
  server_->Consoles().Announce({1, 0, 0, 0});
  server_->Consoles().Announce({});
  ASSERT_TRUE(Pump([&] { return monitor_->GetState() == 3; }));
  // Hung: the pass waits, one poll per step, and the job channel is unread.
  for (int i = 0; i < 200; ++i) monitor_->Step();
  EXPECT_EQ(monitor_->GetState(), 3);
  host_.now += ZQAlertMonitor::kPassTimeout;
  ASSERT_TRUE(Pump([&] { return monitor_->GetState() == 1; }));
  EXPECT_FALSE(monitor_->HasDeviceChannel());
  // The job channel works on; the next pass reconnects to the device server.
  dev_.SetMute(false);
  server_->Consoles().Attention(job_id(3), true);
  ASSERT_TRUE(Pump([&] { return monitor_->HasAttentionJobs() == 1; }));
  ASSERT_TRUE(Pass());
  EXPECT_TRUE(monitor_->HasDeviceChannel());
}

// Server states (message 19) and the media library: read again only when
// the database's files changed, the files had settled, or a minute passed.
TEST_F(AlertMonitorTest, ServerStatesReadTheMediaLibraryOnlyWhenTheDatabaseChanged) {
  // The reads of the media library that n server states make.
  auto reads_of = [&](int n) {
    const std::size_t before = monitor_->LibraryReads();
    for (int i = 0; i < n; ++i) server_->Consoles().Announce({});
    // Messages arrive in order: once the attention change is read, so are
    // the states before it.
    server_->Consoles().Attention(job_id(11), true);
    EXPECT_TRUE(Pump([&] { return monitor_->HasAttentionJobs() == 1; }));
    server_->Consoles().Attention(job_id(11), false);
    EXPECT_TRUE(Pump([&] { return monitor_->HasAttentionJobs() == 0; }));
    return monitor_->LibraryReads() - before;
  };
  // Files changed just now may change again unseen within their times'
  // granularity: each state reads.
  ASSERT_NO_FATAL_FAILURE(SetAutoFailed(0));
  host_.now = std::time(nullptr);
  EXPECT_EQ(reads_of(5), 5u);
  // Settled files: one read, then none while nothing changes.
  host_.now = std::time(nullptr) + 10;
  EXPECT_EQ(reads_of(50), 1u);
  EXPECT_EQ(reads_of(50), 0u);
  // A write is seen at the next state.
  ASSERT_NO_FATAL_FAILURE(SetAutoFailed(1));
  host_.now = std::time(nullptr);
  EXPECT_EQ(reads_of(1), 1u);
  EXPECT_EQ(monitor_->IsLastAutomaticFailed(), 1);
  // The write was just now: not trusted until the files settle.
  EXPECT_EQ(reads_of(2), 2u);
  host_.now += 10;
  EXPECT_EQ(reads_of(3), 1u);
  // And a minute after the last read, read again whatever the files say.
  host_.now += ZQAlertMonitor::kLibraryRefresh;
  EXPECT_EQ(reads_of(3), 1u);
  ASSERT_NO_FATAL_FAILURE(SetAutoFailed(0));
  EXPECT_EQ(reads_of(1), 1u);
  EXPECT_EQ(monitor_->IsLastAutomaticFailed(), 0);
  // Every activation was paired.
  EXPECT_EQ(session_->activations, session_->releases);
}

TEST_F(AlertMonitorTest, AttentionCountsEachAnnouncementAndTheFirstAlertDecides) {
  server_->Consoles().Attention(job_id(4), true);
  server_->Consoles().Attention(job_id(4), true);
  ASSERT_TRUE(Pump([&] { return monitor_->Attention().Count() == 2; }));
  server_->Consoles().Attention(job_id(4), false);
  ASSERT_TRUE(Pump([&] { return monitor_->Attention().Count() == 1; }));
  // Attention comes first; a device alert above 1 is reported as its value.
  devices_.inventory.devices.push_back({"CHANGER", 3, 2});
  ASSERT_TRUE(Pass());
  EXPECT_EQ(monitor_->AnyAlert(), 1);
  server_->Consoles().Attention(job_id(4), false);
  ASSERT_TRUE(Pump([&] { return monitor_->Attention().Count() == 0; }));
  EXPECT_EQ(monitor_->AnyAlert(), 2);
}

TEST_F(AlertMonitorTest, ServerActivityStartsAPassOnlyWhenItFallsBackToIdle) {
  const int before = Passes();
  server_->Consoles().Announce({0, 1, 0, 0});
  // Busy: no pass yet.
  for (int i = 0; i < 300; ++i) {
    monitor_->Step();
    server_->Step(0);
  }
  EXPECT_EQ(Passes(), before);
  EXPECT_EQ(monitor_->GetState(), 1);
  server_->Consoles().Announce({});
  ASSERT_TRUE(Pump([&] { return Passes() == before + 1 && monitor_->GetState() == 1; }));
}

TEST_F(AlertMonitorTest, StopClosesEveryChannelAndStepsNoMore) {
  EXPECT_TRUE(monitor_->Stop());
  EXPECT_EQ(monitor_->GetState(), 0);
  server_->Consoles().Attention(job_id(9), true);
  for (int i = 0; i < 100; ++i) {
    monitor_->Step();
    server_->Step(1);
  }
  EXPECT_EQ(monitor_->HasAttentionJobs(), 0);
  // Every activation was paired.
  EXPECT_EQ(session_->activations, session_->releases);
}

TEST(AlertMonitorStart, WithoutHsmTheMigrationMonitorIsNeverAskedAndItsAlertsStayOff) {
  qv::testing::ScopedHome home;
  TestHost host;
  // No installation at all: the queue cannot be opened; the error comes
  // back, no channel is made and the job server is not marked inactive.
  TestSession session(nullptr, home.sub("missing"));
  ZQAlertMonitor monitor(&session, &host, false);
  ERRREC* chain = monitor.Start();
  EXPECT_NE(chain, nullptr);
  EH_Delete(chain);
  EXPECT_FALSE(monitor.HasJobChannel());
  EXPECT_EQ(monitor.IsJobServerInactive(), 0);
  for (int i = 0; i < 10; ++i) monitor.Step();
  EXPECT_EQ(monitor.IsMigrationMonitorDown(), 0);
  EXPECT_EQ(monitor.IsResourceAlert(), 0);
  EXPECT_FALSE(monitor.HasMigrationChannel());
  EXPECT_EQ(host.waits, 0);
}

}  // namespace
