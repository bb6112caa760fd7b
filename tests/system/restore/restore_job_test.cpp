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
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "database/system_control.h"
#include "database/testing/db_testing.h"
#include "database/volume_records.h"
#include "emulators/jobserver/job_server.h"
#include "emulators/monitor/monitor_client.h"
#include "foundation/resource_name.h"
#include "jobnet/channel_message.h"
#include "jobnet/job_queue.h"
#include "jobnet/testing/make_installation.h"
#include "jobproc/job_app.h"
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
    // A longer run: many small files in one directory of their own.
    for (int i = 0; i < many_; ++i)
      files_.emplace_back("many/f" + std::to_string(10000 + i), pattern(200, 100 + i));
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

  // The restore of the whole tree with an overwrite option.
  static std::string TreeRestore(const char* overwrite) {
    return std::string("/OP=RF\n/I\n") + overwrite + "/Q\n/SNNFS\n/RR" + kResource + "\n" +
           kResource + "\n/FW+\\*\n";
  }

  // A restore unloads its medium when it ends: the next job's medium is
  // the emulator's again, freshly loaded.
  void ReloadTape() {
    emulator_.Stop();
    ASSERT_TRUE(emulator_.Start({QV_SCSI_EMULATOR, "--state", EmulatorState()}));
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

TEST_F(RestoreSystem, EveryOverwriteModeAgainstAPreFilledTarget) {
  struct Case {
    const char* option;  // the set's overwrite line
    bool newerReplaced;  // a.txt: the target's is newer than the medium's
    bool olderReplaced;  // zz: the target's is older
  };
  const Case cases[] = {
      {"/PA\n", true, true},    // always
      {"/PN\n", false, false},  // never
      {"/PO\n", false, true},   // only what is older than the backup
      {"/PP\n", false, false},  // prompt: a quiet job keeps what is there
      {"", false, false},       // none given: nothing is overwritten without a mode
  };
  const std::time_t newer = 1700000000, older = 1500000000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    fs::remove_all(target_);
    fs::create_directories(target_);
    for (const auto& [name, when] : {std::pair<const char*, std::time_t>{"a.txt", newer},
                                     std::pair<const char*, std::time_t>{"zz", older}}) {
      const std::string path = target_ + "/" + name;
      std::ofstream(path) << "kept";
      struct timespec times[2] = {{when, 0}, {when, 0}};
      utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    fs::remove(inst_ + "/ZOR_LOG");
    if (!server_->Finished().empty()) {
      ASSERT_NO_FATAL_FAILURE(ReloadTape());
    }
    const std::size_t before = server_->Finished().size();
    Add(TreeRestore(c.option), "", true);
    StepUntil([&] { return server_->Finished().size() > before; });
    ASSERT_EQ(server_->Finished().size(), before + 1);
    EXPECT_EQ(server_->Finished().back().result.code, 0u)
        << std::hex << server_->Finished().back().result.code << read_file(inst_ + "/ZOR_LOG");
    EXPECT_EQ(read_file(target_ + "/a.txt"), c.newerReplaced ? files_[0].second : "kept");
    EXPECT_EQ(read_file(target_ + "/zz"), c.olderReplaced ? files_[4].second : "kept");
    // What was not there is restored whatever the mode.
    EXPECT_EQ(read_file(target_ + "/docs/big.bin"), files_[1].second);
    const std::string log = read_file(inst_ + "/ZOR_LOG");
    EXPECT_EQ(log.find("Skipped-> a.txt") != std::string::npos, !c.newerReplaced) << log;
  }
}

// A file agent that cannot write more than 100,000 bytes to a file: the
// first larger item ends the pass with the failure, the target keeps what
// it had in its place, and no partial file is left behind.
class RestoreSystemFullTarget : public RestoreSystem {
 protected:
  RestoreSystemFullTarget() { agentFileLimit_ = 100000; }
};

TEST_F(RestoreSystemFullTarget, AFullTargetEndsTheRunAndKeepsWhatItHad) {
  fs::create_directories(target_ + "/docs");
  std::ofstream(target_ + "/docs/big.bin") << "old";
  Add(TreeRestore("/PA\n"));
  StepUntilFinished();
  ASSERT_EQ(server_->Finished().size(), 1u);
  const auto& f = server_->Finished()[0];
  EXPECT_TRUE(f.answered);
  EXPECT_NE(f.result.code, 0u);
  EXPECT_EQ(f.exitStatus, 1);
  EXPECT_EQ(read_file(target_ + "/docs/big.bin"), "old");
  EXPECT_EQ(read_file(target_ + "/a.txt"), "hello");
  for (const auto& entry : fs::recursive_directory_iterator(target_)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), target_).string();
    bool known = false;
    for (const auto& file : files_) known = known || file.first == name;
    EXPECT_TRUE(known) << "left behind: " << name;
  }
  const std::string log = read_file(inst_ + "/ZOR_LOG");
  EXPECT_NE(log.find("RS-8"), std::string::npos) << log;
  EXPECT_NE(log.find("VQRS-64"), std::string::npos) << log;
}

// The result's mail at an SMTP server the test starts: the success text with
// the job number as its subject, the report as its text.
TEST_F(RestoreSystem, TheResultMailArrivesWithTheReport) {
  const std::string mailbox = home_.sub("mailbox");
  fs::create_directories(mailbox);
  // The server runs while its standard input stays open.
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  fcntl(input[1], F_SETFD, FD_CLOEXEC);
  const int saved = dup(0);
  dup2(input[0], 0);
  close(input[0]);
  Daemon sink;
  const bool started = sink.Start({QV_PYTHON, QV_SMTP_SINK, mailbox, "60"});
  dup2(saved, 0);
  close(saved);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{input[1]};
  ASSERT_TRUE(started);
  ASSERT_FALSE(sink.firstLine.empty());
  std::ofstream(home_.sub("config/mail.conf"))
      << "[Mail]\nrelay = 127.0.0.1\nport = " << sink.firstLine << "\ntimeout = 10\n";
  const std::uint32_t job = Add(TreeRestore("/PA\n"), "operator@restore.test", true);
  StepUntilFinished();
  ASSERT_EQ(server_->Finished().size(), 1u);
  EXPECT_EQ(server_->Finished()[0].result.code, 0u) << read_file(inst_ + "/ZOR_LOG");
  std::string mail;
  for (int i = 0; i < 500 && mail.empty(); ++i) {
    mail = read_file(mailbox + "/mail1.txt");
    if (mail.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(mail.empty()) << read_file(inst_ + "/ZOR_LOG");
  EXPECT_NE(mail.find("Envelope-To: operator@restore.test"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Subject: <Restore Job " + std::to_string(job) + " Successful>"),
            std::string::npos)
      << mail;
  EXPECT_NE(mail.find("SV1:"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Restored-> "), std::string::npos) << mail;
  EXPECT_TRUE(read_file(mailbox + "/mail2.txt").empty());
}

// A longer run: 3000 more small files.
class RestoreSystemLongRun : public RestoreSystem {
 protected:
  RestoreSystemLongRun() { many_ = 3000; }

  std::size_t RestoredMany() {
    std::size_t n = 0;
    if (!fs::is_directory(target_ + "/many")) return 0;
    for (const auto& entry : fs::directory_iterator(target_ + "/many"))
      n += entry.is_regular_file();
    return n;
  }
};

constexpr std::uint32_t kFileRecord = 207;
constexpr std::uint32_t kStatusRecord = 206;
constexpr std::uint32_t kElapsed = 212;

TEST_F(RestoreSystemLongRun, ACancelFromTheMonitorEndsThePass) {
  Add(TreeRestore("/PA\n"));
  qv::monitor::MonitorClient monitor;
  ASSERT_NO_FATAL_FAILURE(Connect(&monitor));
  // The pass has begun writing files. The agent is held while the cancel
  // goes out, so that the pass cannot run to its end first: the restore
  // waits for the agent's answers long before its 3000 files are through.
  ASSERT_TRUE(Until(&monitor, kFileRecord, nullptr));
  const pid_t agent = agent_.process().pid();
  ASSERT_EQ(kill(agent, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{agent};
  ASSERT_EQ(EH_Consume(monitor.Cancel()), 0u);
  kill(agent, SIGCONT);
  StepUntilFinished();
  ASSERT_EQ(server_->Finished().size(), 1u);
  const auto& f = server_->Finished()[0];
  EXPECT_TRUE(f.answered);
  EXPECT_EQ(f.result.code, VQ_ERR_OPERATOR_CANCEL) << std::hex << f.result.code;
  EXPECT_LT(RestoredMany(), static_cast<std::size_t>(many_));
  // What was restored before the cancel is whole.
  if (fs::is_directory(target_ + "/many"))
    for (const auto& entry : fs::directory_iterator(target_ + "/many")) {
      const std::string name = "many/" + entry.path().filename().string();
      bool whole = false;
      for (const auto& file : files_)
        whole = whole || (file.first == name && read_file(entry.path().string()) == file.second);
      EXPECT_TRUE(whole) << name;
    }
}

TEST_F(RestoreSystemLongRun, ASecondMonitorJoiningMidRunFollowsTheJobToItsResult) {
  Add(TreeRestore("/PA\n"));
  qv::monitor::MonitorClient first;
  ASSERT_NO_FATAL_FAILURE(Connect(&first));
  ASSERT_TRUE(Until(&first, kFileRecord, nullptr));
  qv::monitor::MonitorClient second;
  ASSERT_NO_FATAL_FAILURE(Connect(&second));
  std::vector<std::vector<std::uint8_t>> seen;
  ASSERT_TRUE(Until(&second, JCM_JOB_RESULT, &seen));
  ASSERT_GE(seen.size(), 3u);
  // The greeting: the elapsed time, then the latest status record, which
  // names the medium being read.
  EXPECT_EQ(qv::monitor::type_of(seen[0]), kElapsed);
  EXPECT_EQ(qv::monitor::type_of(seen[1]), kStatusRecord);
  EXPECT_NE(qv::monitor::describe(seen[1]).find("QVMEDIA"), std::string::npos)
      << qv::monitor::describe(seen[1]);
  // Then the files restored after it joined, and the result.
  std::size_t files = 0;
  for (const auto& m : seen) files += qv::monitor::type_of(m) == kFileRecord;
  EXPECT_GT(files, 0u);
  EXPECT_NE(qv::monitor::describe(seen.back()).find("code=0 "), std::string::npos)
      << qv::monitor::describe(seen.back());
  // The first monitor has the result too.
  ASSERT_TRUE(Until(&first, JCM_JOB_RESULT, nullptr));
  StepUntilFinished();
  ASSERT_EQ(server_->Finished().size(), 1u);
  EXPECT_EQ(server_->Finished()[0].result.code, 0u);
  EXPECT_EQ(RestoredMany(), static_cast<std::size_t>(many_));
}

}  // namespace
