// The drive test and the loader exercise end to end: the job server
// emulator starts gorlind for queued DST and DMT jobs on a drive of an
// emulated changer that the SCSI device emulator's daemon serves, with the
// faults of its faults.ini: recovered write errors (the write rate), a
// block that cannot be read back (a failed test), a MOVE MEDIUM that fails
// once (one failing element of the exercise).
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "database/system_control.h"
#include "emulators/jobserver/job_server.h"
#include "emulators/jobserver/testing/start_server.h"
#include "jobnet/job_queue.h"
#include "jobnet/testing/make_installation.h"
#include "jobproc/media_manager.h"
#include "jobproc/tests/media_device_record.h"
#include "platform/testing/scoped_home.h"
#include "scsi/kestrin_errors.h"
#include "tools/qv-mkmedia/tree_session.h"

#include "emulators/jobserver/installation_setup.h"
#include "mediajob/media_mount.h"
#include "tests/system/restore/restore_system_support.h"

namespace {

using qv::restore_system::Daemon;
using qv::restore_system::read_file;
namespace fs = std::filesystem;

class DriveOpsSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = home_.sub("inst");
    ASSERT_EQ(qv::testing::make_installation(inst_, false), 0u);
    for (const char* name : {"WELKNDX.RSF", "WELKDAT.RSF"})
      fs::copy_file(std::string(QV_CATALOG_DIR) + "/" + name, inst_ + "/" + name);
    state_ = home_.sub("emulators/scsi");
    fs::create_directories(state_ + "/media");
    fs::create_directories(home_.sub("config"));
    std::ofstream(home_.sub("config/scsiport.ini"))
        << "[adapter 0]\nbackend = emulator\ndriver = qvemul\n";
    ASSERT_NO_FATAL_FAILURE(
        qv::jobserver::testing::start_server(inst_, JOBQ_UTILITY, QV_GORLIND, &server_, queue_));
  }
  void TearDown() override {
    if (queue_) JOBQ_FreeQueue(queue_);
    if (server_) server_->Close();
  }

  // One drive of its own with a blank tape, the installation's "DRIVE".
  void OneDrive() {
    std::ofstream(state_ + "/devices.ini")
        << "[adapter 0]\ndriver = qvemul\ninitiator_id = 7\n\n[tape 0:2:0]\n"
           "model = exabyte-exb-8505\nmedium = blank.qvtape\ncapacity_mb = 64\n";
    ASSERT_EQ(qv::installation_setup::add_devices(inst_, {test_device_record("DRIVE", 2, false)}),
              0u);
  }

  // Two drives in a changer, the first the installation's "LIBRARY" with
  // the changer as its loader; "{SIDNA}MONDAY" in the first slot, a blank
  // tape in the next.
  void Library() {
    std::unique_ptr<qv::mkmedia::MediumFile> medium;
    qv::mkmedia::MediumFileOptions o;
    o.label = "{SIDNA}MONDAY";
    ASSERT_EQ(EH_Consume(qv::mkmedia::open_medium_file(state_ + "/media/mon.qvtape", o, &medium)),
              0u);
    medium.reset();
    std::ofstream(state_ + "/devices.ini")
        << "[adapter 0]\ndriver = qvemul\ninitiator_id = 7\n\n[tape 0:2:0]\n"
           "model = exabyte-exb-8505\n\n[tape 0:3:0]\nmodel = exabyte-exb-8505\n\n"
           "[changer 0:5:0]\nmodel = exabyte-exb-210\ndrives = 2 3\n"
           "slot.0x20 = mon.qvtape VOL001\nslot.0x21 = blank.qvtape VOL002\n";
    ASSERT_EQ(qv::installation_setup::add_devices(inst_, {test_device_record("LIBRARY", 2, true)}),
              0u);
  }

  // The emulator with these faults; a quiet job on the library's drive.
  struct Outcome {
    std::uint32_t code = 0xFFFFFFFF;
    int exitStatus = -1;
    std::string log;
  };
  Outcome Run(const std::string& parameters, const std::string& faults) {
    emulator_.Stop();
    std::ofstream(state_ + "/faults.ini") << faults;
    Outcome out;
    EXPECT_TRUE(emulator_.Start({QV_SCSI_EMULATOR, "--state", state_}));
    fs::remove(inst_ + "/ZOR_LOG");
    EXPECT_EQ(qv::installation_setup::queue_media_job(queue_, home_.sub("media.par"), parameters),
              0u);
    const std::size_t before = server_->Finished().size();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (server_->Finished().size() == before && std::chrono::steady_clock::now() < end)
      server_->Step(20);
    out.log = read_file(inst_ + "/ZOR_LOG");
    if (server_->Finished().size() == before) return out;
    const auto& f = server_->Finished().back();
    EXPECT_TRUE(f.answered);
    out.code = f.result.code;
    out.exitStatus = f.exitStatus;
    return out;
  }

  qv::testing::ScopedHome home_;
  std::string inst_, state_;
  Daemon emulator_;
  std::unique_ptr<qv::jobserver::JobServer> server_;
  JOBQ* queue_ = JOBQ_NewQueue();
};

}  // namespace

TEST_F(DriveOpsSystem, ADriveTestReportsTheErrorRatesOfItsWritesAndReads) {
  // Sixteen blocks of the 64,000 written (WRITE is opcode 0x0A) report a
  // recovered error. The rate is the drive's error count x 10,000 over the
  // amount its statistics give (the drive model's own counters, as the
  // device library reads them): above zero for the writes, zero for the
  // reads, which met no error.
  std::string faults;
  for (int i = 0; i < 16; ++i)
    faults +=
        "target=2 opcode=0x0A block=" + std::to_string(100 + 4000 * i) + " action=recovered\n";
  ASSERT_NO_FATAL_FAILURE(OneDrive());
  const Outcome o = Run("/OP=DST\n/UDRIVE\n", faults);
  ASSERT_EQ(o.code, 0u) << std::hex << o.code << "\n" << o.log;
  const std::string written = "32768000 bytes were written with an error rate of ";
  const std::size_t at = o.log.find(written);
  ASSERT_NE(at, std::string::npos) << o.log;
  EXPECT_NE(o.log.substr(at + written.size(), 5), "0.00%") << o.log;
  EXPECT_NE(o.log.find("32768000 bytes were read with an error rate of 0.00%"), std::string::npos)
      << o.log;
}

TEST_F(DriveOpsSystem, ADriveTestThatCannotReadBackFailsTheJob) {
  ASSERT_NO_FATAL_FAILURE(OneDrive());
  const Outcome o =
      Run("/OP=DST\n/UDRIVE\n", "target=2 opcode=0x08 block=100 times=-1 action=medium-error\n");
  EXPECT_NE(o.code, 0u) << o.log;
  EXPECT_EQ(o.exitStatus, 1);
  EXPECT_NE(o.log.find("VQUT-84"), std::string::npos) << o.log;
  EXPECT_NE(o.log.find("read phase"), std::string::npos) << o.log;
  // The write phase was reported before.
  EXPECT_NE(o.log.find("bytes were written"), std::string::npos) << o.log;
}

TEST_F(DriveOpsSystem, ALoaderExerciseWithOneFailingElementFailsWithItsError) {
  // The mount carries MONDAY into the first drive (the first MOVE MEDIUM,
  // opcode 0xA5); the exercise's first move, the blank tape's into the
  // second drive, fails once.
  ASSERT_NO_FATAL_FAILURE(Library());
  const std::string job = "/OP=DMT\n/L{SIDNA}MONDAY\n/ULIBRARY\n";
  const Outcome o = Run(job, "target=5 opcode=0xA5 after=1 times=1 action=hardware-error\n");
  // The job ends with the element's error, the changer's hardware error.
  EXPECT_EQ(o.code, SD_ERR_HARDWARE) << std::hex << o.code << "\n" << o.log;
  EXPECT_EQ(o.exitStatus, 1);
  // Without the fault the same exercise passes: the failure was the
  // element's, and every other element was worked.
  const Outcome good = Run(job, "");
  EXPECT_EQ(good.code, 0u) << std::hex << good.code << "\n" << good.log;
}

TEST_F(DriveOpsSystem, AQuietFormatLeavesAMediumWithSessionsAlone) {
  // A written medium in the job's drive: without an operator the question
  // whether to take it for the format is answered no, and nothing is
  // destroyed.
  const std::string tree = home_.sub("tree");
  fs::create_directories(tree);
  std::ofstream(tree + "/a.txt") << "kept";
  {
    std::unique_ptr<qv::mkmedia::MediumFile> medium;
    ASSERT_EQ(
        EH_Consume(qv::mkmedia::open_medium_file(state_ + "/media/blank.qvtape", {}, &medium)), 0u);
    qv::mkmedia::TreeSessionOptions s;
    s.source = tree;
    s.session_name = "SV1";
    ASSERT_EQ(EH_Consume(qv::mkmedia::write_tree_session(medium->medium, s, nullptr)), 0u);
  }
  ASSERT_NO_FATAL_FAILURE(OneDrive());
  const Outcome format = Run("/OP=MF\n/UDRIVE\n", "");
  EXPECT_EQ(format.code, MUM_ERR_CONFIRM_REJECTED) << std::hex << format.code << "\n" << format.log;
  // The session is still there to be verified.
  const Outcome verify = Run("/OP=MV\n/UDRIVE\n", "");
  EXPECT_EQ(verify.code, 0u) << std::hex << verify.code << "\n" << verify.log;
  EXPECT_NE(verify.log.find("SV1"), std::string::npos) << verify.log;
}
