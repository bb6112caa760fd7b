// The restore job end to end: a directory tree written by qv-mkmedia onto a
// tape file of the SCSI device emulator (its daemon serving the drive),
// the file agent's daemon qv-tsa serving the target, an installation whose
// System Control Database keeps the target's login, a restore job added to
// the queue, the job server emulator starting brastel; the restored tree
// is compared with the original, and message 12 with the expected bytes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/system_control.h"
#include "database/testing/db_testing.h"
#include "database/volume_records.h"
#include "emulators/jobserver/job_server.h"
#include "foundation/resource_name.h"
#include "jobnet/channel_message.h"
#include "jobnet/job_queue.h"
#include "jobnet/testing/make_installation.h"
#include "platform/byte_codec.h"
#include "platform/sms/tsa_config.h"
#include "platform/testing/scoped_home.h"
#include "restore/restore_codes.h"
#include "restore/testing/protected_resource.h"
#include "tools/qv-mkmedia/tree_session.h"

#include "tests/system/restore/restore_system_support.h"

namespace {

using namespace qv::restore_system;

class RestoreSystem : public RestoreSystemBase {
 protected:
  void SetUp() override {
    SetUpInstallation();
    source_ = home_.sub("source");

    // The tree and the medium.
    files_ = {{"a.txt", "hello"},
              {"docs/big.bin", pattern(300000, 1)},
              {"docs/deep/z", pattern(65536 - 40, 2)},
              {"docs/empty-file", ""},
              {"zz", pattern(131072, 3)}};
    fs::create_directories(source_ + "/empty");
    for (std::size_t i = 0; i < files_.size(); ++i) {
      const std::string path = source_ + "/" + files_[i].first;
      fs::create_directories(fs::path(path).parent_path());
      std::ofstream(path, std::ios::binary) << files_[i].second;
      // Odd seconds too: the medium keeps them at the DOS resolution.
      const std::time_t when = 1600000000 + static_cast<std::time_t>(i) * 3601;
      struct timespec times[2] = {{when, 0}, {when, 0}};
      utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    const std::string state = EmulatorState();
    {
      std::unique_ptr<qv::mkmedia::MediumFile> medium;
      ASSERT_EQ(
          EH_Consume(qv::mkmedia::open_medium_file(state + "/media/tape1.qvtape", {}, &medium)),
          0u);
      qv::mkmedia::TreeSessionOptions s;
      s.source = source_;
      s.session_name = "SV1";
      ASSERT_EQ(EH_Consume(qv::mkmedia::write_tree_session(medium->medium, s, nullptr)), 0u);
    }
    StartServices();
  }

  std::string source_;
  std::vector<std::pair<std::string, std::string>> files_;
};

TEST_F(RestoreSystem, AQueuedRestoreJobRestoresTheTreeFromTheEmulatedTape) {
  std::uint32_t job = Add(std::string("/OP=RF\n/I\n/PA\n/Q\n/SNNFS\n/RR") + kResource + "\n" +
                          kResource + "\n/FW+\\*\n");
  StepUntilFinished();
  ASSERT_EQ(server_->Finished().size(), 1u);
  const auto& f = server_->Finished()[0];
  EXPECT_EQ(f.jobNumber, job);
  EXPECT_TRUE(f.answered);
  EXPECT_EQ(f.result.code, 0u) << std::hex << f.result.code << " " << read_file(inst_ + "/ZOR_LOG");
  // Message 12: code 0, no report path, flag bit 0 only.
  std::uint8_t got[JCM_JOB_RESULT_SIZE];
  std::uint8_t want[JCM_JOB_RESULT_SIZE];
  qv::jcm::build_job_result(got, f.opid, f.result);
  qv::jcm::JobResult expected;
  expected.flags = 1;
  qv::jcm::build_job_result(want, f.opid, expected);
  EXPECT_EQ(std::memcmp(got, want, sizeof got), 0);
  EXPECT_EQ(f.exitStatus, 0);
  for (const auto& file : files_) {
    const std::string got = read_file(target_ + "/" + file.first);
    EXPECT_EQ(got.size(), file.second.size()) << file.first;
    EXPECT_TRUE(got == file.second) << file.first;
    EXPECT_EQ(seconds_of(target_ + "/" + file.first) / 2,
              seconds_of(source_ + "/" + file.first) / 2)
        << file.first;
  }
  EXPECT_TRUE(fs::is_directory(target_ + "/empty"));
  // The report of the run in the error log.
  const std::string log = read_file(inst_ + "/ZOR_LOG");
  EXPECT_NE(log.find("VQRS-63"), std::string::npos) << log;
  EXPECT_NE(log.find("SV1:"), std::string::npos) << log;
  EXPECT_NE(log.find("Restored-> "), std::string::npos) << log;
}

TEST_F(RestoreSystem, OverwriteNeverKeepsWhatThePreFilledTargetHolds) {
  std::ofstream(target_ + "/a.txt") << "kept";
  std::uint32_t job = Add(std::string("/OP=RF\n/I\n/PN\n/Q\n/SNNFS\n/RR") + kResource + "\n" +
                          kResource + "\n/FW+\\*\n");
  StepUntilFinished();
  ASSERT_EQ(server_->Finished().size(), 1u);
  const auto& f = server_->Finished()[0];
  EXPECT_EQ(f.jobNumber, job);
  EXPECT_EQ(f.result.code, 0u) << std::hex << f.result.code;
  EXPECT_EQ(read_file(target_ + "/a.txt"), "kept");
  EXPECT_EQ(read_file(target_ + "/zz"), files_.back().second);
  // The kept file stands in the report's skipped group.
  EXPECT_NE(read_file(inst_ + "/ZOR_LOG").find("Skipped-> a.txt"), std::string::npos);
}

}  // namespace
