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

namespace {

namespace fs = std::filesystem;

constexpr const char* kTsaName = "RESTHOST.QVTSA";
constexpr const char* kService = "RESTHOST";
constexpr const char* kSecret = "restore-secret";
constexpr const char* kResource = "[RESTHOST.QVTSA]RESTHOST/HOME";

std::string pattern(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

std::time_t seconds_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts the program with fd as its standard input (in) or output (out).
pid_t spawn(const std::vector<std::string>& args, int fd, int target, int other) {
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, target);
    close(fd);
    close(other);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fd);
  return pid;
}

// A daemon; ready once the first line of its output is there.
class Daemon {
 public:
  bool Start(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return false;
    pid_ = spawn(args, out[1], 1, out[0]);
    fd_ = out[0];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c = 0;
      if (read(fd_, &c, 1) != 1) return false;
      if (c == '\n') return true;
    }
    return false;
  }
  ~Daemon() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

// Runs a program to its end with the input on its standard input.
int run(const std::vector<std::string>& args, const std::string& input = "") {
  int in[2];
  if (pipe(in) != 0) return -1;
  pid_t pid = spawn(args, in[0], 0, in[1]);
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RestoreSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    inst_ = home_.sub("inst");
    source_ = home_.sub("source");
    target_ = home_.sub("target");
    fs::create_directories(target_);
    ASSERT_EQ(qv::testing::make_installation(inst_, false), 0u);
    for (const char* name : {"WELKNDX.RSF", "WELKDAT.RSF"})
      fs::copy_file(std::string(QV_CATALOG_DIR) + "/" + name, inst_ + "/" + name);
    ASSERT_EQ(qv::restore_testing::add_protected_resource(inst_, kTsaName, kService, "HOME",
                                                          "backup", kSecret),
              0u);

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
    const std::string state = home_.sub("emulators/scsi");
    fs::create_directories(state + "/media");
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
    std::ofstream(state + "/devices.ini")
        << "[adapter 0]\ndriver = qvemul\ninitiator_id = 7\n\n[tape 0:2:0]\n"
           "model = exabyte-exb-8505\nmedium = tape1.qvtape\ncapacity_mb = 64\n";
    fs::create_directories(home_.sub("config"));
    std::ofstream(home_.sub("config/scsiport.ini"))
        << "[adapter 0]\nbackend = emulator\ndriver = qvemul\n";
    ASSERT_TRUE(emulator_.Start({QV_SCSI_EMULATOR, "--state", state}));

    // The target's agent.
    ASSERT_EQ(run({QV_TSA_PROGRAM, "--add-resource", "HOME", target_}), 0);
    ASSERT_EQ(run({QV_TSA_PROGRAM, "--names", kTsaName, kService}), 0);
    ASSERT_EQ(run({QV_TSA_PROGRAM, "--add-user", "backup"}, std::string(kSecret) + "\n"), 0);
    ASSERT_TRUE(agent_.Start({QV_TSA_PROGRAM}));

    server_ = std::make_unique<qv::jobserver::JobServer>(inst_);
    server_->SetProgram(JOBQ_RESTORE, QV_BRASTEL);
    ASSERT_EQ(EH_Consume(server_->Open()), 0u);
    PATH* path = PATH_New(1024);
    PATH_SetText(path, inst_.c_str());
    ASSERT_EQ(EH_Consume(JOBQ_OpenQueue(queue_, path)), 0u);
    PATH_Delete(path);
  }
  void TearDown() override {
    if (queue_) JOBQ_FreeQueue(queue_);
    if (server_) server_->Close();
    unsetenv("TZ");
    tzset();
  }

  std::uint32_t Add(const std::string& parameters) {
    std::string params = home_.sub("restore.par");
    std::ofstream(params) << parameters;
    QJOB* job = JOBQ_NewJob(JOBQ_RESTORE);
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
  std::string inst_, source_, target_;
  std::vector<std::pair<std::string, std::string>> files_;
  Daemon emulator_;
  Daemon agent_;
  std::unique_ptr<qv::jobserver::JobServer> server_;
  JOBQ* queue_ = JOBQ_NewQueue();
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
