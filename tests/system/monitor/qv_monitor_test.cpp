// qv-monitor against a job program started by the job server emulator: the
// monitor follows the job, answers its prompt or cancels it, and a monitor
// of another installation is refused.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "database/system_control.h"
#include "database/system_records.h"
#include "database/testing/db_testing.h"
#include "emulators/jobserver/job_server.h"
#include "emulators/jobserver/testing/start_server.h"
#include "emulators/monitor/monitor_client.h"
#include "foundation/path.h"
#include "jobnet/job_queue.h"
#include "jobproc/job_app.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_home.h"

// Queues a job on an in-process job server, attaches a separately spawned monitor to the running
// job's link, and checks both ends: the monitor's exit status and output file, and the result the
// server recorded. The test thread drives the server through Step, so the waits keep stepping it
// instead of sleeping. The order in each test is Add, StartMonitor, WaitMonitor, then StepUntil a
// finished job is listed. The output file is read only after the monitor has ended.
extern char** environ;

namespace {

namespace fs = std::filesystem;

class QvMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.sub("inst");
    fs::create_directories(dir_);
    for (const char* name : {"WELKNDX.RSF", "WELKDAT.RSF"}) {
      fs::copy_file(std::string(QV_CATALOG_DIR) + "/" + name, dir_ + "/" + name);
    }
    // The installation's System Control Database, as the installer makes it.
    CDB* db = CDB_New(qv::testing::dir_path(dir_), "4.0a", -1, ".KVB");
    // A fatal failure here skips the test body, but TearDown still runs, with queue_ and server_
    // still null.
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(EH_Consume(CDB_Create(db)), 0u);
    EH_Delete(db->Close());
    DB_Free(db);
    queue_ = JOBQ_NewQueue();
    ASSERT_NO_FATAL_FAILURE(qv::jobserver::testing::start_server(
        dir_, JOBQ_RESTORE, QV_MONITOR_PROGRAM, &server_, queue_));
  }
  // Both pointers are checked because SetUp can stop before either is set.
  void TearDown() override {
    if (queue_) JOBQ_FreeQueue(queue_);
    if (server_) server_->Close();
  }

  // The mode is the single line of a parameter file beside the installation directory, inst.par
  // for inst. The stream is a temporary, so the file is flushed and closed before the job that
  // names it is queued. A second call would overwrite the same file.
  void Add(const std::string& mode) {
    const std::string params = dir_ + ".par";
    std::ofstream(params) << mode << "\n";
    QJOB* job = JOBQ_NewJob(JOBQ_RESTORE);
    PATH_SetText(job->parameterPath, params.c_str());
    EXPECT_EQ(EH_Consume(JOBQ_AddJob(queue_, job)), 0u);
    JOBQ_FreeJob(job);
  }

  // Gives up silently after 30 seconds, so callers must check the condition again themselves, as
  // the tests do with the size of Finished().
  template <typename Done>
  void StepUntil(Done done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < end) server_->Step(20);
  }

  // Starts qv-monitor on the running job's link with the options; its
  // output goes to out.
  qv::testing::ChildProcess StartMonitor(const std::vector<std::string>& options,
                                         const std::string& out,
                                         const std::vector<std::string>& extra_env = {}) {
    // The address is empty until a job is running, so a job must have been added first. With a job
    // already running this returns at once, which lets a second monitor join the same job.
    StepUntil([&] { return !server_->RunningMonitorAddress().empty(); });
    EXPECT_FALSE(server_->RunningMonitorAddress().empty());
    std::vector<std::string> words = {QV_MONITOR, "--address",
                                      qv::monitor::address_text(server_->RunningMonitorAddress()),
                                      "--timeout", "30"};
    words.insert(words.end(), options.begin(), options.end());
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // EXPECT is used because the ASSERT macros need a function that returns void.
    EXPECT_GE(fd, 0) << out;
    qv::testing::ChildProcess::Io io;
    io.out = fd;
    io.env = extra_env;
    qv::testing::ChildProcess monitor = qv::testing::ChildProcess::spawn(words, io);
    // The parent's copy of the descriptor is closed whether or not the spawn worked; the output is
    // read back later by file name.
    if (fd >= 0) ::close(fd);
    EXPECT_TRUE(monitor.started());
    return monitor;
  }

  // Serves the job server while the monitor runs; its exit status (128 + the
  // signal that ended it; -1 when it did not end within a minute: it is
  // killed then).
  int WaitMonitor(qv::testing::ChildProcess& monitor) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The body runs at least once, so the server gets a step before the first look at the monitor.
    // A monitor ended by signal 9 gives 128 + 9 = 137, which can't be confused with the 0 and 1
    // the tests expect.
    do {
      server_->Step(20);
      if (monitor.wait_for(std::chrono::milliseconds(0))) {
        const int status = monitor.status();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    } while (std::chrono::steady_clock::now() < end);
    monitor.kill();
    return -1;
  }

  // A file that can't be opened gives an empty list, not an error.
  static std::vector<std::string> Lines(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Declared first so that it is destroyed last, after server_.
  qv::testing::ScopedHome home_;
  std::string dir_;
  std::unique_ptr<qv::jobserver::JobServer> server_;
  JOBQ* queue_ = nullptr;
};

// The lines of the monitor's output that start with the prefix, in order.
std::vector<std::string> Starting(const std::vector<std::string>& lines,
                                  const std::vector<std::string>& prefixes) {
  std::vector<std::string> got;
  // Index of the prefix now waited for. A line can satisfy one prefix at most, so two equal or
  // overlapping prefixes need two separate lines. Lines that don't match are skipped.
  std::size_t next = 0;
  for (const std::string& line : lines) {
    if (next < prefixes.size() && line.rfind(prefixes[next], 0) == 0) {
      got.push_back(prefixes[next]);
      ++next;
    }
  }
  // Holds the matched prefixes, not the lines, so it equals the wanted list exactly when all of
  // them turned up in order. Otherwise it stops short at the first one not found.
  return got;
}

TEST_F(QvMonitor, FollowsTheJobAndAnswersItsPrompt) {
  Add("answer");
  const std::string out = home_.sub("monitor.txt");
  qv::testing::ChildProcess monitor = StartMonitor({"--answer", "7"}, out);
  EXPECT_EQ(WaitMonitor(monitor), 0);
  // The monitor may exit before the server has recorded the job's end.
  StepUntil([&] { return !server_->Finished().empty(); });
  ASSERT_EQ(server_->Finished().size(), 1u);
  EXPECT_EQ(server_->Finished()[0].result.code, 0u);
  std::string reply;
  std::getline(std::ifstream(dir_ + "/reply.txt"), reply);
  EXPECT_EQ(reply, "7");
  const std::vector<std::string> lines = Lines(out);
  // The first status prefix also fits the longer second one, so the output must hold at least two
  // status lines for this operation, the later one with the media name.
  const std::vector<std::string> order = {
      "212 elapsed",
      "206 status op=0x170021",
      "206 status op=0x170021 phase=0 state=0 media=<TAPE-0001>",
      "208 path <\\DATA>",
      "207 file <A.TXT>",
      "209 scheduled items=<",
      "215 alert counter=0 prompt=0xd0001",
      "216 record MUM-37 app=qv-test-monitor-program text=<TAPE-0001>",
      "217 alert-end counter=0",
      "qv-monitor: answered 7 to prompt 0",
      "201 prompt-done counter=0",
      "12 result code=0 flags=1",
  };
  EXPECT_EQ(Starting(lines, order), order) << ::testing::PrintToString(lines);
}

TEST_F(QvMonitor, CancelsTheJobDuringItsPrompt) {
  Add("wait-cancel");
  const std::string out = home_.sub("monitor.txt");
  qv::testing::ChildProcess monitor = StartMonitor({"--cancel-on-prompt"}, out);
  // The monitor's own exit status is 0 although the job ends as cancelled: sending the cancel is
  // its success.
  EXPECT_EQ(WaitMonitor(monitor), 0);
  StepUntil([&] { return !server_->Finished().empty(); });
  ASSERT_EQ(server_->Finished().size(), 1u);
  EXPECT_EQ(server_->Finished()[0].result.code, VQ_ERR_CANCELLED);
  const std::vector<std::string> lines = Lines(out);
  const std::vector<std::string> order = {"217 alert-end counter=0", "qv-monitor: cancel sent",
                                          "201 prompt-done counter=0",
                                          "12 result code=0x17000f flags=1"};
  EXPECT_EQ(Starting(lines, order), order) << ::testing::PrintToString(lines);
}

TEST_F(QvMonitor, AMonitorOfAnotherInstallationIsRefused) {
  Add("wait-cancel");
  // Another installation's key.
  const std::string keys = home_.sub("other/keys");
  fs::create_directories(keys);
  ::chmod(keys.c_str(), 0700);
  {
    std::ofstream key(keys + "/password.key", std::ios::binary);
    // The bytes run 1, 8, 15 up to 31 * 7 + 1 = 218, so none wraps. The file is given to the first
    // monitor alone, through its environment.
    for (int i = 0; i < 32; ++i) key.put(static_cast<char>(i * 7 + 1));
  }
  ::chmod((keys + "/password.key").c_str(), 0600);
  const std::string out = home_.sub("refused.txt");
  qv::testing::ChildProcess stranger =
      StartMonitor({}, out, {"QUORVANDEL_PASSWORD_KEY=" + keys + "/password.key"});
  EXPECT_EQ(WaitMonitor(stranger), 1);
  const std::vector<std::string> lines = Lines(out);
  // Fatal, because back() on an empty list is undefined.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "qv-monitor: refused");
  // The refused monitor must not have been sent even the elapsed greeting, the first message an
  // accepted one gets.
  for (const std::string& line : lines) EXPECT_EQ(line.rfind("212", 0), std::string::npos);
  // A monitor of the installation then ends the job.
  const std::string out2 = home_.sub("monitor.txt");
  // The job is still waiting, so the refusal neither ended it nor closed its link to others.
  qv::testing::ChildProcess own = StartMonitor({"--cancel-on-prompt"}, out2);
  EXPECT_EQ(WaitMonitor(own), 0);
  StepUntil([&] { return !server_->Finished().empty(); });
  ASSERT_EQ(server_->Finished().size(), 1u);
  EXPECT_EQ(server_->Finished()[0].result.code, VQ_ERR_CANCELLED);
}

}  // namespace
