// The console's windows on jobs and messages the way an operator uses them:
// the real quendar on an X server of the test's own (Xvfb), the job server
// emulator (with failed jobs kept on server hold) running brastel, the
// file agent's daemon and the SCSI device emulator's tape. A restore fails
// while the agent is away: its error chain is in the Status Database, the
// operator finds it in System Messages, opens its detail and its attached
// file; with the agent back, in the Job Queue window the queue is halted,
// the job resubmitted, held, the queue resumed, the job released, and it
// runs to its end. Everything goes through quendar's keyboard (xdotool);
// what happened is read back from the queue, the job server and the trace
// log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/message_list.h"
#include "consoledata/status_database.h"
#include "foundation/collection.h"
#include "jobnet/job_queue.h"
#include "platform/testing/x_display.h"
#include "resmgr/testing/resource_installation.h"
#include "tests/system/restore/restore_system_support.h"

namespace {

using namespace qv::restore_system;
using Clock = std::chrono::steady_clock;

constexpr const char* kMain = "^Quorvandel Hollowmere";

class ConsoleLists : public RestoreSystemBase {
 protected:
  void SetUp() override {
    xdotool_ = qv::testing::find_program("xdotool");
    ASSERT_FALSE(xdotool_.empty()) << "xdotool is missing (scripts/packages/resmgr-jobs.txt)";
    ASSERT_NO_FATAL_FAILURE(SetUpInstallation());
    ASSERT_EQ(qv::resmgr_testing::write_contents(inst_, qv::resmgr_testing::Contents{}), 0u);
    program_ = home_.sub("program");
    fs::create_directories(program_);
    for (const char* f : {"WELKDAT.RSF", "WELKNDX.RSF"})
      fs::copy_file(fs::path(QV_CATALOG_DIR) / f, fs::path(program_) / f);
    std::uint32_t index = 0;
    ASSERT_EQ(qv::resmgr_testing::register_installation(program_, inst_, "Restores", &index), 0u);
    // The tape of the last backup.
    tree_ = home_.sub("tree");
    fs::create_directories(tree_ + "/docs");
    std::ofstream(tree_ + "/docs/a.txt") << "alpha";
    std::ofstream(tree_ + "/top.txt") << "top";
    ASSERT_NO_FATAL_FAILURE(WriteTreeTape(tree_));
    // The emulator and the agent as the restore tests have them; the job
    // server of its own, a separate process that keeps failed jobs.
    ASSERT_NO_FATAL_FAILURE(StartServices());
    server_->Close();
    server_.reset();
    ASSERT_TRUE(jobserver_.Start({QV_JOBSERVER, "--queue", inst_, "--consoles", "--server-hold",
                                  "--program", "2=" + std::string(QV_BRASTEL)}))
        << "the job server did not start";
    std::ofstream(home_.sub("config/ZOR.INI"))
        << "[quendar:Profile]\nSplash Screen=0\nAlert Palette=0\n\n[Debug]\nTrace Log=On\n";
    ASSERT_TRUE(xserver_.Start()) << xserver_.error();
  }
  void TearDown() override {
    console_.stop();
    jobserver_.Stop();
    xserver_.Stop();
    RestoreSystemBase::TearDown();
  }
  void StartConsole() {
    qv::testing::ChildProcess::Io io;
    out_ = home_.sub("quendar.out");
    io.out_file = out_;
    io.err_file = out_ + ".err";
    io.env = xserver_.ProgramEnv(QV_LSAN_SUPPRESSIONS);
    console_ = qv::testing::ChildProcess::spawn({QV_QUENDAR, "--program-dir", program_}, io);
    ASSERT_TRUE(console_.started());
  }
  // A program on the test's X server, run to its end.
  void X(const std::vector<std::string>& args) { xserver_.RunClient(args); }
  // The name of the window that has the keyboard's focus.
  std::string Focused() {
    std::string name = xserver_.RunClient({xdotool_, "getwindowfocus", "getwindowname"});
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
  }
  // Keys to the window whose name matches the pattern, once it has the
  // focus: the program gives it the focus itself (a message box, a
  // dialog), or, when another window keeps it for more than a second, the
  // test brings the window forward. The keys go in a
  // command of their own, as input of the X server to the focused window:
  // sent to a window as events of a client, a form's key shortcuts do not
  // always take them.
  [[nodiscard]] bool Keys(const std::string& window, const std::vector<std::string>& keys) {
    if (!xserver_.SendKeysMatching(window, keys, std::chrono::seconds(60), 200,
                                   std::chrono::seconds(1))) {
      ADD_FAILURE() << "no focus on " << window << ", it is on \"" << Focused() << "\"\n"
                    << xserver_.Windows();
      return false;
    }
    return true;
  }
  // Keys to the Job Queue window, brought to the front first (Status > Job
  // Queue again, which also puts the keyboard's focus into it): a form's
  // buttons answer their keys only while the focus is in their window, and
  // the job status window that Submit opens takes the front.
  [[nodiscard]] bool Queue(const std::vector<std::string>& keys) {
    // Another window (the job status window that Submit opened) may take
    // the focus back after the Job Queue came forward: it is brought forward
    // again until the focus stays in it.
    bool in = false;
    for (int attempt = 0; attempt < 5 && !in; ++attempt) {
      if (!Keys(kMain, {"alt+s", "j"})) return false;
      in = WaitFor([&] { return FocusInQueue(); }, 10);
    }
    return in && (keys.empty() || Keys(kMain, keys));
  }
  // What the trace says last of the Job Queue's focus.
  bool FocusInQueue() {
    const std::string t = Trace();
    const auto in = t.rfind("job queue: focus in"), out = t.rfind("job queue: focus out");
    return in != std::string::npos && (out == std::string::npos || out < in);
  }
  // A Job Queue button (its key, the command's name in the trace) that asks
  // a question, and the question answered: the key goes once, the command
  // is seen to run, its box to have the focus, and the answer to be taken.
  bool Ask(const std::string& key, const std::string& command, const std::string& question,
           const std::string& answer = "Return") {
    const int answered = Count("job queue: " + question + " ");
    if (!Press(key, command)) return false;
    if (!Keys("^Quorvandel$", {answer})) return false;
    return WaitForTrace("job queue: " + question + " ", answered + 1);
  }
  // A Job Queue button's key, seen to run its command (the trace names
  // it). The key is given again only when it was lost: the command did not
  // run and the focus had left the window before the key came.
  bool Press(const std::string& key, const std::string& command) {
    const std::string ran = "job queue: " + command + " line";
    const int before = Count(ran);
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!Queue({key})) return false;
      if (WaitForTrace(ran, before + 1, 15)) return true;
      if (FocusInQueue()) return WaitForTrace(ran, before + 1);
    }
    return false;
  }
  int Count(const std::string& text) {
    const std::string t = Trace();
    int count = 0;
    for (auto at = t.find(text); at != std::string::npos; at = t.find(text, at + 1)) ++count;
    return count;
  }
  std::string Trace() { return read_file(program_ + "/ZOR.LOG"); }
  // Waits for the n-th line of the trace that holds the text.
  bool WaitForTrace(const std::string& text, int n = 1, int seconds = 60) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      if (Count(text) >= n) return true;
      if (console_.wait_for(std::chrono::milliseconds(0))) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The job as the queue holds it now (null: gone).
  std::unique_ptr<QJOB, void (*)(QJOB*)> Job(std::uint32_t number) {
    CL* jobs = nullptr;
    EH_Delete(JOBQ_ListJobs(queue_, &jobs));
    QJOB* found = nullptr;
    void* element = nullptr;
    for (std::uint32_t i = 0; jobs && i < jobs->count; ++i) {
      EH_Delete(CL_Get(jobs, i, &element));
      auto* j = static_cast<QJOB*>(element);
      if (j->jobId.number == number) found = JOBQ_CopyJob(j);
    }
    JOBQ_FreeJobList(jobs);
    return {found, JOBQ_FreeJob};
  }
  template <typename Done>
  bool WaitFor(Done done, int seconds = 60) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      if (done()) return true;
      // Not too often: the queue's lock is shared with the console and the
      // server under test.
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return done();
  }
  // The line of the System Messages listing (newest first) whose record
  // has an attached file, read the way the window reads it.
  int AttachedLine(std::uint32_t job) {
    ZQStatusReader reader;
    if (EH_Consume(reader.Open(inst_.c_str()))) return -1;
    ZQMessageListing listing(reader.Database());
    listing.SetJobFilter(job);
    int more = 1;
    while (more) EH_Delete(listing.ReadBatch(&more));
    for (std::size_t i = 0; i < listing.Entries().size(); ++i) {
      ERRREC* record = nullptr;
      EH_Delete(listing.ReadEntry(i, &record));
      const bool attached =
          record && !qv::console::AttachmentPath(reader.Database(), record).empty();
      EH_Delete(record);
      if (attached) return static_cast<int>(i);
    }
    return -1;
  }

  std::string xdotool_, program_, tree_, out_;
  qv::testing::XDisplay xserver_;
  Daemon jobserver_;
  qv::testing::ChildProcess console_;
};

TEST_F(ConsoleLists, AFailedRestoreIsFoundInSystemMessagesResubmittedHeldReleasedAndRun) {
  // The restore fails: its agent is away.
  agent_.Stop();
  const std::uint32_t job = Add(std::string("/OP=RF\n/I\n/PA\n/Q\n/SNNFS\n/RR") + kResource + "\n" +
                                kResource + "\n/FW+\\*\n");
  ASSERT_TRUE(WaitFor(
      [&] {
        auto j = Job(job);
        return j && j->state == JOBQ_REQUEUED;
      },
      90))
      << "the failed job is on server hold";
  const int line = AttachedLine(job);
  ASSERT_GE(line, 0) << "the failed restore's messages carry an attached file";

  ASSERT_NO_FATAL_FAILURE(StartConsole());
  ASSERT_TRUE(WaitForTrace("control panel: installation")) << read_file(out_ + ".err");
  // Status > System Messages: the newest chains first, the list focused.
  ASSERT_TRUE(Keys(kMain, {"alt+s", "s"}));
  ASSERT_TRUE(WaitForTrace("system messages: installation")) << Trace() << read_file(out_ + ".err");
  std::vector<std::string> down(static_cast<std::size_t>(line), "Down");
  if (!down.empty()) {
    ASSERT_TRUE(Keys(kMain, down));
  }
  ASSERT_TRUE(Keys(kMain, {"alt+d"}));               // Details
  ASSERT_TRUE(Keys("^System Message$", {"alt+a"}));  // Attached
  ASSERT_TRUE(WaitForTrace("system message: attachment")) << Trace() << read_file(out_ + ".err");
  EXPECT_NE(Trace().find("Job ID:" + std::to_string(job)), std::string::npos) << Trace();

  // The agent is back. Status > Job Queue; the held job is its only line.
  ASSERT_TRUE(agent_.Start({QV_TSA_PROGRAM}));
  // (and the tape loaded again: a run unloads its medium at its end).
  emulator_.Stop();
  ASSERT_TRUE(emulator_.Start({QV_SCSI_EMULATOR, "--state", EmulatorState()}));
  ASSERT_TRUE(Keys(kMain, {"alt+s", "j"}));
  ASSERT_TRUE(WaitForTrace("job queue: installation")) << Trace() << read_file(out_ + ".err");
  ASSERT_TRUE(Press("alt+q", "halt queue"));  // Halt Queue
  ASSERT_TRUE(WaitFor([&] {
    std::uint16_t flags = 0;
    return !EH_Consume(JOBQ_GetControlFlags(queue_, &flags)) && !(flags & JOBQ_CAN_SERVICE);
  })) << "servicing halted";
  // Submit: resubmit the held job ("Do you want to be prompted...?" Yes,
  // by its button's key).
  ASSERT_TRUE(Ask("alt+u", "submit", "Do you want to be prompted with questions?", "alt+y"))
      << Trace() << read_file(out_ + ".err");
  ASSERT_TRUE(WaitFor([&] {
    auto j = Job(job);
    return j && j->state == JOBQ_READY && j->controlFlags == 0;
  })) << "resubmitted, and taken back as ready while servicing is halted"
      << Trace();
  // The job status window that Submit opened took the front: the Job Queue
  // comes forward again (Status > Job Queue).
  ASSERT_TRUE(Queue({}));
  // The window shows it ready (the server announces its changes).
  ASSERT_TRUE(WaitForTrace("|Ready|" + std::to_string(job) + "|]")) << Trace();
  ASSERT_TRUE(Ask("alt+l", "hold", "Put Job On Hold?")) << Trace() << read_file(out_ + ".err");
  ASSERT_TRUE(WaitFor([&] {
    auto j = Job(job);
    return j && j->controlFlags == JOBQ_OPERATOR_HOLD;
  })) << Trace()
      << xserver_.Windows();
  ASSERT_TRUE(WaitForTrace("|Operator Hold|" + std::to_string(job) + "|]")) << Trace();
  ASSERT_TRUE(Press("alt+q", "halt queue"));  // servicing again: a held job still waits
  ASSERT_TRUE(WaitFor([&] {
    std::uint16_t flags = 0;
    return !EH_Consume(JOBQ_GetControlFlags(queue_, &flags)) && (flags & JOBQ_CAN_SERVICE);
  }));
  {
    auto j = Job(job);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->state, JOBQ_READY) << "not run while held";
  }
  // Submit: release ("Resubmit Job For Servicing?" OK).
  ASSERT_TRUE(Ask("alt+u", "submit", "Resubmit Job For Servicing?"))
      << Trace() << read_file(out_ + ".err");
  // It runs, and this time to its end: it leaves the queue, its files are
  // back in the target.
  ASSERT_TRUE(WaitFor([&] { return Job(job) == nullptr; }, 120)) << Trace();
  EXPECT_EQ(read_file(target_ + "/docs/a.txt"), "alpha");
  EXPECT_EQ(read_file(target_ + "/top.txt"), "top");
  EXPECT_EQ(Trace().find("job queue: Job Was Changed"), std::string::npos) << Trace();
  EXPECT_EQ(Trace().find("job queue: command failed"), std::string::npos) << Trace();
  EXPECT_FALSE(console_.wait_for(std::chrono::milliseconds(0))) << "quendar kept running";
}

}  // namespace
