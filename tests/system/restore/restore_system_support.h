// Test support of the restore's end-to-end tests: the programs a test
// starts (the SCSI device emulator and the file agent as daemons, qv-tsa's
// set-up commands), an installation whose System Control Database keeps
// the target's login, the job server emulator running brastel for the
// jobs added to the queue. The test target defines QV_BRASTEL,
// QV_TSA_PROGRAM, QV_SCSI_EMULATOR and QV_CATALOG_DIR.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/testing/db_testing.h"
#include "emulators/jobserver/job_server.h"
#include "emulators/jobserver/testing/start_server.h"
#include "emulators/monitor/monitor_client.h"
#include "jobnet/job_queue.h"
#include "jobnet/testing/make_installation.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_home.h"
#include "restore/testing/catalog_records.h"
#include "restore/testing/protected_resource.h"
#include "tools/qv-mkmedia/tree_session.h"

namespace qv::restore_system {

namespace fs = std::filesystem;

inline constexpr const char* kTsaName = "RESTHOST.QVTSA";
inline constexpr const char* kService = "RESTHOST";
inline constexpr const char* kSecret = "restore-secret";
inline constexpr const char* kResource = "[RESTHOST.QVTSA]RESTHOST/HOME";

inline std::string pattern(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

// The tree of the tape's backup session, below root: docs/a.txt,
// docs/deep/z (70000 bytes), an empty directory and top.txt.
inline void write_backup_tree(const std::string& root) {
  for (const char* dir : {"/docs/deep", "/empty"}) fs::create_directories(root + dir);
  std::ofstream(root + "/docs/a.txt") << "alpha";
  std::ofstream(root + "/docs/deep/z") << pattern(70000, 1);
  std::ofstream(root + "/top.txt") << "top";
}

// The tape in the installation's records: medium 7, its backup session SV1
// and history session DH2 of the first resource, which names it as its last
// and history medium. 0, or the code of the first error.
inline std::uint32_t write_tape_records(CDB* db) {
  using namespace qv::restore_testing;
  std::uint32_t code = write_medium_record(db, 7, "{SIDNA}", "QVMEDIA", 1, 2);
  if (!code) code = write_volume_media(db, 1, 7, 7);
  if (!code) code = write_session_record(db, 1, 7, 1, "SV1");
  if (!code) code = write_session_record(db, 2, 7, 1, "DH2");
  return code;
}

inline std::time_t seconds_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using Daemon = qv::testing::Daemon;

// Runs a program to its end with the input on its standard input.
inline int run(const std::vector<std::string>& args, const std::string& input = "") {
  return qv::testing::run_program(args, input);
}

// The installation, the devices, the agent and the job server of one test.
class RestoreSystemBase : public ::testing::Test {
 protected:
  // The installation with the protected resource (HOME, whose record names
  // the database location given) and the catalog; the target directory.
  void SetUpInstallation(const char* hdb_location = nullptr, const char* resource = "HOME") {
    setenv("TZ", "UTC", 1);
    tzset();
    inst_ = home_.sub("inst");
    target_ = home_.sub("target");
    fs::create_directories(target_);
    ASSERT_EQ(qv::testing::make_installation(inst_, false), 0u);
    for (const char* name : {"WELKNDX.RSF", "WELKDAT.RSF"})
      fs::copy_file(std::string(QV_CATALOG_DIR) + "/" + name, inst_ + "/" + name);
    ASSERT_EQ(qv::restore_testing::add_protected_resource(inst_, kTsaName, kService, resource,
                                                          "backup", kSecret, hdb_location),
              0u);
  }
  // Where the emulator keeps its media: the tape is media/tape1.qvtape.
  std::string EmulatorState() {
    const std::string state = home_.sub("emulators/scsi");
    fs::create_directories(state + "/media");
    return state;
  }
  // A tape of the emulator's (media/`tape`) with one session, "SV1", of
  // the tree `source`.
  void WriteTreeTape(const std::string& source, const std::string& tape = "tape1.qvtape") {
    std::unique_ptr<qv::mkmedia::MediumFile> medium;
    ASSERT_EQ(
        EH_Consume(qv::mkmedia::open_medium_file(EmulatorState() + "/media/" + tape, {}, &medium)),
        0u);
    qv::mkmedia::TreeSessionOptions s;
    s.source = source;
    s.session_name = "SV1";
    ASSERT_EQ(EH_Consume(qv::mkmedia::write_tree_session(medium->medium, s, nullptr)), 0u);
  }
  // The emulator serving the tape, the agent serving the target as HOME,
  // the job server running brastel, and the job queue.
  void StartServices() {
    const std::string state = EmulatorState();
    std::ofstream(state + "/devices.ini")
        << "[adapter 0]\ndriver = qvemul\ninitiator_id = 7\n\n[tape 0:2:0]\n"
           "model = exabyte-exb-8505\nmedium = tape1.qvtape\ncapacity_mb = 64\n"
        << moreDevices_;
    fs::create_directories(home_.sub("config"));
    std::ofstream(home_.sub("config/scsiport.ini"))
        << "[adapter 0]\nbackend = emulator\ndriver = qvemul\n";
    ASSERT_TRUE(emulator_.Start({QV_SCSI_EMULATOR, "--state", state}));

    ASSERT_EQ(run({QV_TSA_PROGRAM, "--add-resource", "HOME", target_}), 0);
    ASSERT_EQ(run({QV_TSA_PROGRAM, "--names", kTsaName, kService}), 0);
    ASSERT_EQ(run({QV_TSA_PROGRAM, "--add-user", "backup"}, std::string(kSecret) + "\n"), 0);
    // The installation's authority and the agent's certificate: brastel
    // reaches the agent over the encrypted link.
    ASSERT_EQ(run({QV_TSA_PROGRAM, "--enrol", kTsaName}), 0);
    ASSERT_TRUE(agent_.Start({QV_TSA_PROGRAM}, agentFileLimit_));

    ASSERT_NO_FATAL_FAILURE(
        qv::jobserver::testing::start_server(inst_, JOBQ_RESTORE, QV_BRASTEL, &server_, queue_));
  }
  void TearDown() override {
    if (queue_) JOBQ_FreeQueue(queue_);
    if (server_) server_->Close();
    unsetenv("TZ");
    tzset();
  }

  // mail: the address of the result's mail; quiet: the job's own quiet
  // flag (the run request's), which decides whether the operator is asked.
  std::uint32_t Add(const std::string& parameters, const std::string& mail = "",
                    bool quiet = false) {
    std::string params = home_.sub("restore.par");
    std::ofstream(params) << parameters;
    QJOB* job = JOBQ_NewJob(JOBQ_RESTORE);
    PATH_SetText(job->parameterPath, params.c_str());
    job->quiet = quiet ? 1 : 0;
    if (!mail.empty()) {
      EXPECT_EQ(EH_Consume(JOBQ_SetEmailNotify(job, mail.c_str(), 0)), 0u);
    }
    EXPECT_EQ(EH_Consume(JOBQ_AddJob(queue_, job)), 0u);
    std::uint32_t number = job->jobId.number;
    JOBQ_FreeJob(job);
    return number;
  }

  void StepUntilFinished(std::size_t jobs = 1) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (server_->Finished().size() < jobs && std::chrono::steady_clock::now() < end)
      server_->Step(20);
  }

  template <typename Done>
  void StepUntil(Done done, int seconds = 60) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < end) server_->Step(20);
  }

  // A monitor checked in on the running job's status link.
  void Connect(qv::monitor::MonitorClient* monitor) {
    StepUntil([&] { return !server_->RunningMonitorAddress().empty(); });
    ASSERT_FALSE(server_->RunningMonitorAddress().empty());
    // The connection's check is answered while the server goes on.
    ERRREC* e = monitor->Connect(server_->RunningMonitorAddress(), true, 10000);
    ASSERT_EQ(EH_Consume(e), 0u);
  }
  // The monitor's messages until one of the type arrives (true) or the
  // time is up; the job server steps meanwhile. Each message is kept in
  // seen and handed to the hook (either may be null).
  bool Until(qv::monitor::MonitorClient* monitor, std::uint32_t type,
             std::vector<std::vector<std::uint8_t>>* seen, int seconds = 60,
             const std::function<void(const std::vector<std::uint8_t>&)>& hook = nullptr) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      server_->Step(0);
      std::vector<std::uint8_t> message;
      ERRREC* e = nullptr;
      if (!monitor->Next(&message, 10, &e)) {
        if (e) {
          EH_Delete(e);
          return false;
        }
        continue;
      }
      if (seen) seen->push_back(message);
      if (hook) hook(message);
      if (qv::monitor::type_of(message) == type) return true;
    }
    return false;
  }

  // Set by a fixture's constructor, before SetUp: how many more small files
  // the tree holds, and the agent's limit on the size of a file (0: none).
  int many_ = 0;
  rlim_t agentFileLimit_ = 0;
  // More sections of the emulator's devices.ini, after the tape at 0:2:0.
  std::string moreDevices_;

  qv::testing::ScopedHome home_;
  std::string inst_, target_;
  Daemon emulator_;
  Daemon agent_;
  std::unique_ptr<qv::jobserver::JobServer> server_;
  JOBQ* queue_ = JOBQ_NewQueue();
};

}  // namespace qv::restore_system
