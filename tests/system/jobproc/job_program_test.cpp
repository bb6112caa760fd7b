// brastel and gorlind started by the job server emulator over loopback, the
// cancel path of SIGINT and SIGTERM during a run, and the command-line
// checks of the entry.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include "platform/testing/child_process.h"
#include "scsi/kestrin_errors.h"

#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "database/system_control.h"
#include "database/system_records.h"
#include "database/testing/db_testing.h"
#include "emulators/jobserver/job_server.h"
#include "emulators/jobserver/testing/start_server.h"
#include "foundation/path.h"
#include "jobnet/job_queue.h"
#include "jobnet/testing/make_installation.h"
#include "jobproc/job_app.h"
#include "jobproc/media_manager.h"
#include "platform/testing/scoped_home.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

class JobProgramTest : public ::testing::Test {
 protected:
  void Start(const char* program, const std::string& name = "inst") {
    dir_ = home_.sub(name);
    // The installation's System Control Database, as the installer makes
    // it, and the catalog.
    ASSERT_EQ(qv::testing::make_installation(dir_, false), 0u);
    for (const char* name : {"WELKNDX.RSF", "WELKDAT.RSF"}) {
      fs::copy_file(std::string(QV_CATALOG_DIR) + "/" + name, dir_ + "/" + name);
    }
    queue_ = JOBQ_NewQueue();
    ASSERT_NO_FATAL_FAILURE(
        qv::jobserver::testing::start_server(dir_, JOBQ_RESTORE, program, &server_, queue_));
    server_->SetProgram(JOBQ_UTILITY, program);
  }
  void TearDown() override {
    if (queue_) JOBQ_FreeQueue(queue_);
    if (server_) server_->Close();
  }

  std::uint32_t Add(std::uint16_t type, const char* parameters = "/RA\n") {
    std::string params = dir_ + ".par";
    std::ofstream(params) << parameters;
    QJOB* job = JOBQ_NewJob(type);
    PATH_SetText(job->parameterPath, params.c_str());
    EXPECT_EQ(EH_Consume(JOBQ_AddJob(queue_, job)), 0u);
    std::uint32_t number = job->jobId.number;
    JOBQ_FreeJob(job);
    return number;
  }

  template <typename Done>
  void StepUntil(Done done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < end) server_->Step(20);
  }

  qv::testing::ScopedHome home_;
  std::string dir_;
  std::unique_ptr<qv::jobserver::JobServer> server_;
  JOBQ* queue_ = nullptr;
};

struct ProgramCase {
  const char* path;
  std::uint16_t serviceType;
  const char* parameters;
  std::uint32_t code;  // the failure the run ends with
  const char* text;    // and its code in the error log
};

TEST_F(JobProgramTest, BrastelAndGorlindAnswerARunRequestWithAFailure) {
  // brastel takes a valid restore set and fails when it prepares the
  // operation: the set names no files (before any medium is asked for).
  // gorlind validates a medium test and fails for want of a drive to mount
  // its medium in.
  const ProgramCase cases[] = {
      {QV_BRASTEL, JOBQ_RESTORE, "/OP=RF\n/Dnightly\n", 0x220015, "VQRS-21"},
      {QV_GORLIND, JOBQ_UTILITY, "/OP=MT\n", MUM_ERR_NO_DEVICE, "MUM-18"}};
  for (const ProgramCase& c : cases) {
    TearDown();
    queue_ = nullptr;
    server_.reset();
    Start(c.path, std::string("inst-") + fs::path(c.path).filename().string());
    std::uint32_t job = Add(c.serviceType, c.parameters);
    StepUntil([&] { return !server_->Finished().empty(); });
    ASSERT_EQ(server_->Finished().size(), 1u) << c.path;
    const auto& f = server_->Finished()[0];
    EXPECT_EQ(f.jobNumber, job);
    EXPECT_TRUE(f.answered) << c.path;
    // The installation opens, but the run cannot be carried out: the run's
    // code is the failure's, never 0, and the exit status says so too.
    EXPECT_EQ(f.result.code, c.code) << std::hex << f.result.code;
    EXPECT_EQ(f.result.flags, 1);
    EXPECT_EQ(f.exitStatus, 1);
    // The monitor address: one TCP entry on the loopback address.
    ASSERT_EQ(f.monitorAddress.size(), 22u);
    EXPECT_EQ(f.monitorAddress.substr(0, 4), "TCP:");
    // The error log of the installation holds the report.
    std::ifstream log(dir_ + "/ZOR_LOG");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
  }
}

TEST_F(JobProgramTest, ConsoleSignalsCancelTheRunAndTheResultIsStillSent) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    TearDown();
    queue_ = nullptr;
    server_.reset();
    Start(QV_FRAMEWORK_PROGRAM, "inst" + std::to_string(signal_number));
    Add(JOBQ_RESTORE);
    StepUntil([&] { return fs::exists(dir_ + "/run.flag"); });
    ASSERT_TRUE(fs::exists(dir_ + "/run.flag"));
    ::kill(server_->RunningPid(), signal_number);
    StepUntil([&] { return !server_->Finished().empty(); });
    ASSERT_EQ(server_->Finished().size(), 1u);
    const auto& f = server_->Finished()[0];
    EXPECT_TRUE(f.answered) << signal_number;
    EXPECT_EQ(f.result.code, VQ_ERR_CANCELLED) << signal_number;
    EXPECT_EQ(f.exitStatus, 1) << signal_number;
    std::ifstream in(dir_ + "/teardown.log");
    std::vector<std::string> steps;
    for (std::string line; std::getline(in, line);) steps.push_back(line);
    EXPECT_EQ(steps,
              (std::vector<std::string>{"paths", "login cache", "system control database",
                                        "catalog", "cancel", "error manager", "database engine"}));
  }
}

// A job program holds the installation's logins in the clear while it
// runs: it can be neither dumped nor traced by another program of its user.
TEST_F(JobProgramTest, AJobProgramLeavesNoCoreDumpOfWhatItHolds) {
  Start(QV_FRAMEWORK_PROGRAM);
  Add(JOBQ_RESTORE);
  StepUntil([&] { return fs::exists(dir_ + "/run.flag"); });
  ASSERT_TRUE(fs::exists(dir_ + "/run.flag"));
  std::ifstream in(dir_ + "/dumps.txt");
  std::string dumps;
  std::getline(in, dumps);
  EXPECT_EQ(dumps, "dumpable 0 core 0 0");
  ::kill(server_->RunningPid(), SIGTERM);
  StepUntil([&] { return !server_->Finished().empty(); });
  ASSERT_EQ(server_->Finished().size(), 1u);
}

// Runs the program with the words and returns its exit status.
// (128 + the signal when one ended it, -1 when it did not end in time.)
int run_program(const std::vector<std::string>& words, const std::string& out) {
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  qv::testing::ChildProcess::Io io;
  io.out = io.err = fd;
  qv::testing::ChildProcess child = qv::testing::ChildProcess::spawn(words, io);
  ::close(fd);
  if (!child.wait_for()) return -1;
  const int status = child.status();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct ArgumentCase {
  std::vector<std::string> words;  // after the program
  int status;
  bool usage;  // the usage line printed, no file made in the installation
};

TEST(JobProgramArguments, Table) {
  qv::testing::ScopedHome home;
  const std::string out = home.sub("out.txt");
  for (const char* program : {QV_BRASTEL, QV_GORLIND}) {
    const std::string inst = home.sub(fs::path(program).filename().string());
    fs::create_directories(inst);
    const ArgumentCase cases[] = {
        {{"TCP:127.0.0.1:1", "000001:122526:101500:001"}, 2, true},
        {{"TCP:127.0.0.1:1", "000001:122526:101500:001", inst, "trace", "extra"}, 2, true},
        {{}, 2, true},
        // Four words, but the operation id is too short: nothing can register.
        {{"TCP:127.0.0.1:1", "000001:122526:101500:01", inst}, 3, false},
        // A good command line whose job server is not there.
        {{"TCP:127.0.0.1:1", "000001:122526:101500:001", inst}, 3, false},
    };
    for (const ArgumentCase& c : cases) {
      std::vector<std::string> words = {program};
      words.insert(words.end(), c.words.begin(), c.words.end());
      EXPECT_EQ(run_program(words, out), c.status) << program << " " << c.words.size();
      if (c.usage) {
        std::ifstream in(out);
        const std::string said((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        EXPECT_NE(said.find(std::string("usage: ") + fs::path(program).filename().string()),
                  std::string::npos)
            << c.words.size() << ": " << said;
        EXPECT_TRUE(fs::is_empty(inst)) << c.words.size();
      }
    }
  }
}

// A fifth word, whatever it says, turns the transport trace on: a new
// "TMPnnnnn" file in the installation directory receives it. Four words
// make none.
TEST(JobProgramArguments, FifthWordTracesTheTransportIntoANewTempFile) {
  qv::testing::ScopedHome home;
  const std::string out = home.sub("out.txt");
  auto temp_files = [](const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name.size() == 8 && name.rfind("TMP", 0) == 0) names.push_back(name);
    }
    return names;
  };
  for (const char* program : {QV_BRASTEL, QV_GORLIND}) {
    const std::string inst = home.sub(fs::path(program).filename().string());
    fs::create_directories(inst);
    run_program({program, "TCP:127.0.0.1:1", "000001:122526:101500:001", inst}, out);
    EXPECT_TRUE(temp_files(inst).empty()) << program;
    run_program({program, "TCP:127.0.0.1:1", "000001:122526:101500:001", inst, "x"}, out);
    const auto traces = temp_files(inst);
    ASSERT_EQ(traces.size(), 1u) << program;
    EXPECT_GT(fs::file_size(inst + "/" + traces[0]), 0u) << program << ": the trace holds lines";
  }
}

}  // namespace
