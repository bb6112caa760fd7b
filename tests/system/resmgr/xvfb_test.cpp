// tolvane as the operator starts it, on an X server of the test's own
// (Xvfb, display chosen by the server): it opens the user's current
// installation in a window of its own; a second process sends it an
// open-installation message and the second installation's window opens; a
// second copy of the same user is refused and ends; a copy run by another
// user (where the test may change users) starts beside it, is not refused,
// and does not receive this user's messages.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "database/isam/isam.h"
#include "guifw/app_message.h"
#include "jobnet/installation_manager.h"
#include "platform/hestgate/hestgate.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_home.h"
#include "platform/testing/x_display.h"
#include "resmgr/testing/resource_installation.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A child process with its output in files; killed and waited for when the
// test leaves it running.
class Child {
 public:
  // uid: run as that user; -1 for the test's own. env: added to the test's
  // own environment.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const fs::path& out, uid_t uid = static_cast<uid_t>(-1))
      : out_(out), err_(out.string() + ".err") {
    qv::testing::ChildProcess::Io io;
    io.env = env;
    io.out_file = out_.string();
    io.err_file = err_.string();
    io.uid = uid;
    process_ = qv::testing::ChildProcess::spawn(argv, io);
  }

  bool started() const { return process_.started(); }
  // The exit status, or -1 when it did not end within the time.
  int Wait(int seconds = 60) {
    if (!process_.wait_for(std::chrono::seconds(seconds))) return -1;
    const int st = process_.status();
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  bool Running() { return RunsOnFor(std::chrono::milliseconds(0)); }
  // Waits at most `pause` for it to end; false once it has.
  bool RunsOnFor(std::chrono::milliseconds pause) {
    return process_.started() && !process_.wait_for(pause);
  }
  void Stop() { process_.stop(std::chrono::seconds(20)); }
  std::string Out() const { return slurp(out_); }
  std::string Err() const { return slurp(err_); }

 private:
  fs::path out_, err_;
  qv::testing::ChildProcess process_;
};

class XvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qv::testing::find_program("xwininfo").empty())
        << "xwininfo is missing (scripts/packages/gui.txt)";
    ASSERT_TRUE(x_.Start()) << x_.error();
    program_ = home_.sub("program");
    fs::create_directories(program_);
    for (const char* f : {"WELKDAT.RSF", "WELKNDX.RSF"})
      fs::copy_file(fs::path(QV_CATALOG_DIR) / f, fs::path(program_) / f);
    ASSERT_EQ(CT_Init(3, 132, 4), 0);
    first_ = Install("first", "Accounting");
    second_ = Install("second", "Engineering");
    CT_Free();
    INSTmgr_SetCurrentInstallation(static_cast<int>(first_index_));
  }
  std::string Install(const std::string& name, const char* description) {
    const std::string dir = home_.sub(name);
    qv::resmgr_testing::Contents c;
    c.agents = qv::resmgr_testing::agents_of_every_kind(6);
    c.resources = qv::resmgr_testing::many_resources(40, c.agents);
    EXPECT_EQ(qv::resmgr_testing::make_resource_installation(dir, QV_CATALOG_DIR, c, description),
              0u);
    std::uint32_t index = 0;
    EXPECT_EQ(qv::resmgr_testing::register_installation(program_, dir, description, &index), 0u);
    if (name == "first") first_index_ = index;
    return dir;
  }
  // What a program on the test's X server adds to the test's environment.
  std::vector<std::string> ProgramEnv(const std::string& home) {
    std::vector<std::string> env = x_.ProgramEnv(QV_LSAN_SUPPRESSIONS);
    env.push_back("QUORVANDEL_HOME=" + home);
    env.push_back("TMPDIR=" + home + "/tmp");
    return env;
  }
  std::unique_ptr<Child> Tolvane(const std::string& name, const std::string& home,
                                 const std::string& program_dir,
                                 uid_t uid = static_cast<uid_t>(-1)) {
    return std::make_unique<Child>(
        std::vector<std::string>{QV_TOLVANE, "--program-dir", program_dir}, ProgramEnv(home),
        fs::path(home) / (name + ".out"), uid);
  }
  std::string Windows() { return x_.Windows(); }
  // Waits for a window whose name holds the text; gives up early when the
  // program it waits for has ended.
  bool WaitForWindow(const std::string& text, Child* program, int seconds = 60) {
    return x_.WaitForWindow(text, std::chrono::seconds(seconds), [program] {
      return !program || program->RunsOnFor(std::chrono::milliseconds(100));
    });
  }
  void SendOpen(const std::string& location) {
    std::optional<ZQAppMessage> open = ZQMakeOpenInstallation(location);
    ASSERT_TRUE(open);
    std::uint16_t n = 0;
    const std::uint8_t* data = open->GetData(&n);
    // From the console (program 6).
    ASSERT_EQ(DLL_SendMessage(6, 2, APPMSG_OPEN_INSTALLATION, n, data), HG_OK);
  }

  qv::testing::ScopedHome home_;
  qv::testing::XDisplay x_;
  std::string program_, first_, second_;
  std::uint32_t first_index_ = 0;
};

constexpr const char* kTitle = "Quorvandel Resource Manager";

TEST_F(XvfbTest, AnotherProgramsRequestOpensTheSecondInstallation) {
  auto app = Tolvane("tolvane", home_.path(), program_);
  ASSERT_TRUE(app->started());
  ASSERT_TRUE(WaitForWindow("[Accounting]", app.get())) << app->Err() << "\n" << Windows();
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (!DLL_IsAppRegistered(2) && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(DLL_IsAppRegistered(2));

  SendOpen(second_);
  EXPECT_TRUE(WaitForWindow("[Engineering]", app.get())) << app->Err() << "\n" << Windows();

  // A second copy of the same user ends at once and leaves the first.
  auto copy = Tolvane("copy", home_.path(), program_);
  EXPECT_EQ(copy->Wait(60), 3) << copy->Err();
  EXPECT_TRUE(app->Running());
  app->Stop();
}

TEST_F(XvfbTest, AnotherUsersCopyNeitherBlocksNorReachesThisOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing users needs root";
  constexpr uid_t kOther = 65534;
  auto app = Tolvane("tolvane", home_.path(), program_);
  ASSERT_TRUE(WaitForWindow("[Accounting]", app.get())) << app->Err();

  // The other user's home and program directory (its catalog, no
  // installations).
  const std::string other = home_.sub("other");
  fs::create_directories(other + "/tmp");
  fs::create_directories(other + "/program");
  for (const char* f : {"WELKDAT.RSF", "WELKNDX.RSF"})
    fs::copy_file(fs::path(QV_CATALOG_DIR) / f, fs::path(other) / "program" / f);
  for (const auto& entry : fs::recursive_directory_iterator(other))
    ASSERT_EQ(::chown(entry.path().c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chown(other.c_str(), kOther, kOther), 0);
  // The test's home must let the other user reach its own directory.
  fs::permissions(home_.path(), fs::perms::others_exec, fs::perm_options::add);
  auto theirs = Tolvane("theirs", other, other + "/program", kOther);
  // It starts (not refused as a second copy) and shows its own frame.
  ASSERT_TRUE(WaitForWindow(std::string("\"") + kTitle + "\"", theirs.get()))
      << theirs->Err() << "\n"
      << Windows();
  EXPECT_TRUE(theirs->Running()) << theirs->Err();

  // This user's message reaches this user's copy only.
  SendOpen(second_);
  EXPECT_TRUE(WaitForWindow("[Engineering]", app.get())) << app->Err();
  EXPECT_TRUE(theirs->Running());
  EXPECT_TRUE(app->Running());
  theirs->Stop();
  app->Stop();
}

}  // namespace
