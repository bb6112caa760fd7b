// A restore the way an operator runs it: the real tolvane on an X server of
// the test's own (Xvfb), an installation whose protected resource is served
// by the file agent's daemon (qv-tsa), a tape written by qv-mkmedia in the
// SCSI device emulator, and the job server emulator starting brastel for
// the queued job. Keyboard input through the X server (xdotool) tags the
// resource, chooses Operations, Restore, Full Resource and confirms the
// Restore Options dialog; the job enters the installation's queue with the
// parameters the dialog gave, the job server runs brastel for it, and
// tolvane opens the job's status window.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jobnet/installation_manager.h"
#include "platform/testing/x_display.h"
#include "resmgr/testing/resource_installation.h"
#include "tests/system/restore/restore_system_support.h"
#include "tools/qv-mkmedia/tree_session.h"

namespace {

using namespace qv::restore_system;
using Clock = std::chrono::steady_clock;

class RestoreFromTolvane : public RestoreSystemBase {
 protected:
  void SetUp() override {
    xwininfo_ = qv::testing::find_program("xwininfo");
    xdotool_ = qv::testing::find_program("xdotool");
    ASSERT_FALSE(xwininfo_.empty()) << "xwininfo is missing (scripts/packages/gui.txt)";
    ASSERT_FALSE(xdotool_.empty()) << "xdotool is missing (scripts/packages/resmgr-jobs.txt)";
    ASSERT_NO_FATAL_FAILURE(SetUpInstallation());
    // The process's account administers the installation.
    ASSERT_EQ(qv::resmgr_testing::write_contents(inst_, qv::resmgr_testing::Contents{}), 0u);
    program_ = home_.sub("program");
    fs::create_directories(program_);
    for (const char* f : {"WELKDAT.RSF", "WELKNDX.RSF"})
      fs::copy_file(fs::path(QV_CATALOG_DIR) / f, fs::path(program_) / f);
    std::uint32_t index = 0;
    ASSERT_EQ(qv::resmgr_testing::register_installation(program_, inst_, "Restores", &index), 0u);
    INSTmgr_SetCurrentInstallation(static_cast<int>(index));

    // The tree of the last backup, on the tape.
    tree_ = home_.sub("tree");
    for (const char* dir : {"/docs/deep", "/empty"}) fs::create_directories(tree_ + dir);
    std::ofstream(tree_ + "/docs/a.txt") << "alpha";
    std::ofstream(tree_ + "/docs/deep/z") << pattern(70000, 1);
    std::ofstream(tree_ + "/top.txt") << "top";
    {
      std::unique_ptr<qv::mkmedia::MediumFile> medium;
      ASSERT_EQ(EH_Consume(qv::mkmedia::open_medium_file(EmulatorState() + "/media/tape1.qvtape",
                                                         {}, &medium)),
                0u);
      qv::mkmedia::TreeSessionOptions s;
      s.source = tree_;
      s.session_name = "SV1";
      ASSERT_EQ(EH_Consume(qv::mkmedia::write_tree_session(medium->medium, s, nullptr)), 0u);
    }
    ASSERT_NO_FATAL_FAILURE(StartServices());
    ASSERT_TRUE(xserver_.Start()) << xserver_.error();
  }
  void TearDown() override {
    tolvane_.stop();
    xserver_.Stop();
    RestoreSystemBase::TearDown();
  }
  void StartTolvane() {
    qv::testing::ChildProcess::Io io;
    out_ = home_.sub("tolvane.out");
    io.out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    io.err = io.out;
    io.close = {io.out};
    io.env = xserver_.ProgramEnv(QV_LSAN_SUPPRESSIONS);
    tolvane_ = qv::testing::ChildProcess::spawn({QV_TOLVANE, "--program-dir", program_}, io);
    ::close(io.out);
    ASSERT_TRUE(tolvane_.started());
  }
  // A program on the test's X server, run to its end; its output.
  std::string X(const std::vector<std::string>& args) { return xserver_.RunClient(args); }
  std::string Windows() { return X({xwininfo_, "-root", "-tree"}); }
  // Waits for a window whose name holds the text, the job server working
  // meanwhile.
  bool WaitForWindow(const std::string& text, int seconds = 60) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      if (Windows().find(text) != std::string::npos) return true;
      if (tolvane_.wait_for(std::chrono::milliseconds(0))) return false;
      server_->Step(100);
    }
    return false;
  }
  // A click at a point of the window of that name.
  void Click(const std::string& window, int x, int y) {
    X({xdotool_, "search", "--limit", "1", "--name", window, "mousemove", "--window", "%1",
       std::to_string(x), std::to_string(y), "click", "1"});
  }
  // Keys to the window of that name (focused first).
  void Keys(const std::string& window, const std::vector<std::string>& keys) {
    std::vector<std::string> args = {xdotool_, "search",  "--limit",     "1",
                                     "--name", window,    "windowfocus", "--sync",
                                     "key",    "--delay", "150"};
    args.insert(args.end(), keys.begin(), keys.end());
    X(args);
  }

  std::string xwininfo_, xdotool_, program_, tree_, out_;
  qv::testing::XDisplay xserver_;
  qv::testing::ChildProcess tolvane_;
};

constexpr const char* kMainTitle = "Quorvandel Resource Manager";

TEST_F(RestoreFromTolvane, AFullResourceRestoreChosenInTolvaneRunsThroughTheJobServer) {
  ASSERT_NO_FATAL_FAILURE(StartTolvane());
  ASSERT_TRUE(WaitForWindow(std::string(kMainTitle) + " - [")) << read_file(out_) << Windows();
  // The tree: the installation, the agent, HOME on the third line; its
  // tag box sits at the left of the tree pane (fixed fonts on Xvfb).
  Click(kMainTitle, 11, 127);
  Keys(kMainTitle, {"alt+o", "r", "f"});
  ASSERT_TRUE(WaitForWindow("Restore Options", 30)) << read_file(out_) << Windows();
  Keys("Restore Options", {"Return"});
  StepUntilFinished();
  ASSERT_EQ(server_->Finished().size(), 1u) << read_file(out_);
  const auto& done = server_->Finished()[0];
  EXPECT_EQ(done.operation, 0x1209) << "a full resource restore";
  EXPECT_TRUE(done.answered) << "brastel ran the job to its result";
}

}  // namespace
