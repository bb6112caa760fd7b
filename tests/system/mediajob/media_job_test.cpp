// gorlind end to end: a directory tree written by qv-mkmedia onto a tape
// file that the SCSI device emulator's daemon serves in its one drive, an
// installation without device records, media jobs added to the queue and
// started by the job server emulator. The quiet verify finds the drive,
// configures it, mounts the tape and reads every data set; one whose tape
// has a block the drive cannot read fails and names the session; a job
// naming a device the installation does not have fails with its name.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/testing/db_testing.h"
#include "emulators/jobserver/job_server.h"
#include "emulators/jobserver/testing/start_server.h"
#include "emulators/scsi/tape_medium.h"
#include "foundation/path.h"
#include "jobnet/job_queue.h"
#include "jobnet/testing/make_installation.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_home.h"
#include "tools/qv-mkmedia/tree_session.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using qv::testing::Daemon;

class MediaJobSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = home_.sub("inst");
    const std::string source = home_.sub("source");
    ASSERT_EQ(qv::testing::make_installation(inst_, false), 0u);
    for (const char* name : {"WELKNDX.RSF", "WELKDAT.RSF"})
      fs::copy_file(std::string(QV_CATALOG_DIR) + "/" + name, inst_ + "/" + name);
    fs::create_directories(source + "/docs");
    std::ofstream(source + "/a.txt") << "hello";
    std::ofstream(source + "/docs/big.bin") << std::string(300000, 'b');
    const std::string state = home_.sub("emulators/scsi");
    fs::create_directories(state + "/media");
    {
      std::unique_ptr<qv::mkmedia::MediumFile> medium;
      ASSERT_EQ(
          EH_Consume(qv::mkmedia::open_medium_file(state + "/media/tape1.qvtape", {}, &medium)),
          0u);
      qv::mkmedia::TreeSessionOptions s;
      s.source = source;
      s.session_name = "SV1";
      ASSERT_EQ(EH_Consume(qv::mkmedia::write_tree_session(medium->medium, s, nullptr)), 0u);
    }
    if (UnreadableBlock()) {
      // A READ of a block in the session's data part (its first run of
      // whole 64 KiB data blocks) fails with a medium error, every time.
      std::string error;
      auto tape = qv::emul::TapeMedium::open(state + "/media/tape1.qvtape", &error);
      ASSERT_TRUE(tape) << error;
      std::size_t run = 0, block = 0;
      for (std::size_t i = 0; i < tape->object_count() && run < 3; ++i) {
        const auto& r = tape->record(i);
        run = r.kind == qv::emul::TapeMedium::Kind::kData && r.length == 0x10000 ? run + 1 : 0;
        block = i;
      }
      ASSERT_EQ(run, 3u);
      std::ofstream(state + "/faults.ini")
          << "target=2 opcode=0x08 times=-1 action=medium-error block=" << block << "\n";
    }
    std::ofstream(state + "/devices.ini")
        << "[adapter 0]\ndriver = qvemul\ninitiator_id = 7\n\n[tape 0:2:0]\n"
           "model = exabyte-exb-8505\nmedium = tape1.qvtape\ncapacity_mb = 64\n";
    fs::create_directories(home_.sub("config"));
    std::ofstream(home_.sub("config/scsiport.ini"))
        << "[adapter 0]\nbackend = emulator\ndriver = qvemul\n";
    ASSERT_TRUE(emulator_.Start({QV_SCSI_EMULATOR, "--state", state}));

    ASSERT_NO_FATAL_FAILURE(
        qv::jobserver::testing::start_server(inst_, JOBQ_UTILITY, QV_GORLIND, &server_, queue_));
  }
  virtual bool UnreadableBlock() const { return false; }
  void TearDown() override {
    if (queue_) JOBQ_FreeQueue(queue_);
    if (server_) server_->Close();
  }

  // quiet: the job server runs the job quiet (no operator prompts).
  std::uint32_t Add(const std::string& parameters, bool quiet = false) {
    std::string params = home_.sub("media.par");
    std::ofstream(params) << parameters;
    QJOB* job = JOBQ_NewJob(JOBQ_UTILITY);
    job->quiet = quiet ? 1 : 0;
    PATH_SetText(job->parameterPath, params.c_str());
    EXPECT_EQ(EH_Consume(JOBQ_AddJob(queue_, job)), 0u);
    std::uint32_t number = job->jobId.number;
    JOBQ_FreeJob(job);
    return number;
  }

  void StepUntilFinished() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (server_->Finished().empty() && std::chrono::steady_clock::now() < end) server_->Step(20);
  }

  qv::testing::ScopedHome home_;
  std::string inst_;
  Daemon emulator_;
  std::unique_ptr<qv::jobserver::JobServer> server_;
  JOBQ* queue_ = JOBQ_NewQueue();
};

class MediaJobSystemBadBlock : public MediaJobSystem {
 protected:
  bool UnreadableBlock() const override { return true; }
};

}  // namespace

TEST_F(MediaJobSystem, AQuietVerifyMountsTheTapeAndReadsEveryDataSet) {
  std::uint32_t job = Add("/OP=MV\n/Q\n");
  StepUntilFinished();
  ASSERT_EQ(server_->Finished().size(), 1u);
  const auto& f = server_->Finished()[0];
  EXPECT_EQ(f.jobNumber, job);
  EXPECT_TRUE(f.answered);
  const std::string log = read_file(inst_ + "/ZOR_LOG");
  EXPECT_EQ(f.result.code, 0u) << std::hex << f.result.code << "\n" << log;
  EXPECT_EQ(f.result.flags, 1);
  EXPECT_EQ(f.exitStatus, 0);
  // The session's outcome and the operation's end are in the error log.
  EXPECT_TRUE(log.find("VQUT-48") != std::string::npos || log.find("VQUT-50") != std::string::npos)
      << log;
  EXPECT_NE(log.find("SV1"), std::string::npos) << log;
  EXPECT_EQ(log.find("VQUT-51"), std::string::npos) << log;
}

// The verify reads the tape through, reports the session that did not
// verify, and the job's result is a failure, not a success.
TEST_F(MediaJobSystemBadBlock, AQuietVerifyOfATapeWithAnUnreadableBlockFails) {
  Add("/OP=MV\n/Q\n", true);
  StepUntilFinished();
  const std::string log = read_file(inst_ + "/ZOR_LOG");
  ASSERT_EQ(server_->Finished().size(), 1u) << log;
  const auto& f = server_->Finished()[0];
  EXPECT_TRUE(f.answered);
  EXPECT_NE(f.result.code, 0u) << log;
  EXPECT_NE(log.find("VQUT-51"), std::string::npos) << log;
  EXPECT_NE(log.find("SV1"), std::string::npos) << log;
  EXPECT_EQ(log.find("VQUT-48"), std::string::npos) << log;
  EXPECT_EQ(log.find("VQUT-50"), std::string::npos) << log;
}

TEST_F(MediaJobSystem, AJobNamingAnUnknownDeviceFailsWithItsName) {
  Add("/OP=MV\n/Q\n/UNO_SUCH_DRIVE\n");
  StepUntilFinished();
  ASSERT_EQ(server_->Finished().size(), 1u);
  const auto& f = server_->Finished()[0];
  EXPECT_TRUE(f.answered);
  EXPECT_NE(f.result.code, 0u);
  EXPECT_EQ(f.exitStatus, 1);
  const std::string log = read_file(inst_ + "/ZOR_LOG");
  EXPECT_NE(log.find("VQUT-44"), std::string::npos) << log;
  EXPECT_NE(log.find("NO_SUCH_DRIVE"), std::string::npos) << log;
}
