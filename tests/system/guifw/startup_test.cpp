// The framework's test program started as a suite program: a second copy
// is refused and brings the first forward, start-up fails cleanly (with the
// reason shown) without the catalog or the resource module, and another
// program's messages reach it; a request to open a location is honoured
// only for a registered installation that verifies; the Managers commands
// reach another running copy or say that the program cannot be found.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "database/isam/isam.h"
#include "database/system_records.h"
#include "foundation/error_record.h"
#include "guifw/app_message.h"
#include "jobnet/installation_manager.h"
#include "jobnet/resource_login.h"
#include "jobnet/testing/make_installation.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_home.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One run of the program with its output in files of the test's home;
// killed when the test lets it go while it runs.
class Program {
 public:
  Program(const fs::path& exe, const std::vector<std::string>& args, const fs::path& out_dir,
          const std::string& name)
      : out_(out_dir / (name + ".out")), err_(out_dir / (name + ".err")) {
    std::vector<std::string> all = {exe.string()};
    all.insert(all.end(), args.begin(), args.end());
    qv::testing::ChildProcess::Io io;
    io.out_file = out_.string();
    io.err_file = err_.string();
    process_ = qv::testing::ChildProcess::spawn(all, io);
  }
  // The exit status (128 + the signal that ended it), or -1 when it did
  // not end within the time.
  int Wait(int seconds = 60) {
    if (!process_.wait_for(std::chrono::seconds(seconds))) return -1;
    const int st = process_.status();
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  // Waits until standard output holds the text; gives up once it ended.
  bool WaitFor(const std::string& text, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (Out().find(text) != std::string::npos) return true;
      if (process_.wait_for(std::chrono::milliseconds(20)))
        return Out().find(text) != std::string::npos;
    }
    return false;
  }
  void Stop() { process_.stop(); }
  std::string Out() const { return slurp(out_); }
  std::string Err() const { return slurp(err_); }
  bool started() const { return process_.started(); }

 private:
  fs::path out_, err_;
  qv::testing::ChildProcess process_;
};

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("LSAN_OPTIONS", "suppressions=" QV_LSAN_SUPPRESSIONS, 1);
    program_dir_ = home_.sub("program");
    fs::create_directories(program_dir_);
    for (const char* f : {"WELKDAT.RSF", "WELKNDX.RSF"})
      fs::copy_file(fs::path(QV_CATALOG_DIR) / f, program_dir_ / f);
  }
  Program Run(const std::vector<std::string>& args, const std::string& name,
              const fs::path& exe = QV_TESTAPP) {
    return Program(exe, args, home_.sub(""), name);
  }
  qv::testing::ScopedHome home_;
  fs::path program_dir_;
};

TEST_F(Startup, SecondCopyIsRefusedAndBringsTheFirstForward) {
  Program first = Run({"--id", "7", "--program-dir", program_dir_.string()}, "first");
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(first.WaitFor("started 7")) << first.Err();

  Program second = Run({"--id", "7", "--program-dir", program_dir_.string()}, "second");
  EXPECT_EQ(second.Wait(), 3);
  EXPECT_EQ(second.Out().find("started"), std::string::npos);
  // Refused without a word: no message box.
  EXPECT_EQ(second.Err().find("box:"), std::string::npos) << second.Err();
  EXPECT_TRUE(first.WaitFor("message 1 from 7")) << first.Out();
  first.Stop();
}

TEST_F(Startup, AnotherProgramsMessagesArriveAndOnlyInstallationsOpen) {
  Program app = Run({"--id", "2", "--program-dir", program_dir_.string()}, "app");
  ASSERT_TRUE(app.WaitFor("started 2")) << app.Err();

  // This test stands for the console (6).
  ASSERT_EQ(DLL_SendMessage(6, 2, APPMSG_ACTIVATE, 0, nullptr), 0);
  EXPECT_TRUE(app.WaitFor("message 1 from 6")) << app.Out();

  // A directory that exists but is no registered installation, and a
  // request of the wrong length: neither is opened.
  fs::create_directories(home_.sub("elsewhere"));
  std::optional<ZQAppMessage> open = ZQMakeOpenInstallation(home_.sub("elsewhere"));
  ASSERT_TRUE(open);
  std::uint16_t n = 0;
  const std::uint8_t* data = open->GetData(&n);
  ASSERT_EQ(DLL_SendMessage(6, 2, APPMSG_OPEN_INSTALLATION, n, data), 0);
  EXPECT_TRUE(app.WaitFor("installation refused 6D0001")) << app.Out();
  ASSERT_EQ(DLL_SendMessage(6, 2, APPMSG_OPEN_INSTALLATION, n - 1, data), 0);
  ASSERT_EQ(DLL_SendMessage(6, 2, APPMSG_ACTIVATE, 0, nullptr), 0);
  // Messages are handled in order: once the second activation is there,
  // both requests have been answered.
  ASSERT_TRUE(app.WaitFor("refused 6D0001\nmessage 1 from 6")) << app.Out();
  EXPECT_EQ(app.Out(),
            "started 2\nmessage 1 from 6\ninstallation refused 6D0001\n"
            "installation refused 6D0001\nmessage 1 from 6\n");
  app.Stop();
}

// An installation (with its catalog and a System Control Database that
// names its default login) registered in the program directory's
// installation database, and beside it a registered directory that holds
// no installation.
void register_installation(const fs::path& program_dir, const std::string& dir) {
  ASSERT_EQ(CT_Init(3, 132, 4), 0);
  ASSERT_EQ(qv::testing::make_installation(dir, true, "Queue One"), 0u);
  for (const char* name : {"WELKNDX.RSF", "WELKDAT.RSF"})
    fs::copy_file(fs::path(QV_CATALOG_DIR) / name, fs::path(dir) / name);
  ASSERT_EQ(qv::testing::write_system_record(dir), 0u);
  ASSERT_EQ(qv::testing::enter_installation(program_dir, dir, "First"), 0u);
  // Registered, but nothing there any more.
  fs::create_directories(dir + "-hollow");
  ASSERT_EQ(qv::testing::enter_installation(program_dir, dir + "-hollow", "Hollow"), 0u);
  CT_Free();
}

TEST_F(Startup, ARegisteredInstallationThatVerifiesIsOpened) {
  const std::string inst = home_.sub("installation");
  register_installation(program_dir_, inst);
  Program app = Run({"--id", "2", "--program-dir", program_dir_.string()}, "app");
  ASSERT_TRUE(app.WaitFor("started 2")) << app.Err();
  std::optional<ZQAppMessage> open = ZQMakeOpenInstallation(inst);
  ASSERT_TRUE(open);
  std::uint16_t n = 0;
  const std::uint8_t* data = open->GetData(&n);
  ASSERT_EQ(DLL_SendMessage(6, 2, APPMSG_OPEN_INSTALLATION, n, data), 0);
  EXPECT_TRUE(app.WaitFor("installation opened")) << app.Out() << app.Err();
  open = ZQMakeOpenInstallation(inst + "-hollow");
  ASSERT_TRUE(open);
  data = open->GetData(&n);
  ASSERT_EQ(DLL_SendMessage(6, 2, APPMSG_OPEN_INSTALLATION, n, data), 0);
  EXPECT_TRUE(app.WaitFor("installation refused")) << app.Out() << app.Err();
  EXPECT_EQ(app.Out().find("installation opened\ninstallation opened"), std::string::npos);
  app.Stop();
}

TEST_F(Startup, TheManagersCommandsActivateOrStartAnotherProgram) {
  fs::create_directories(home_.sub("config"));
  std::ofstream(home_.sub("config/hestgate.ini"))
      << "[Programs]\n4 = " << home_.sub("no-such-program") << "\n";
  Program first = Run({"--id", "7", "--splash", "--program-dir", program_dir_.string()}, "first");
  ASSERT_TRUE(first.WaitFor("started 7")) << first.Err();

  // Running already: it is brought forward.
  Program second =
      Run({"--id", "2", "--start", "7", "--program-dir", program_dir_.string()}, "second");
  ASSERT_TRUE(second.WaitFor("start 7 done")) << second.Err();
  EXPECT_TRUE(first.WaitFor("message 1 from 2")) << first.Out();
  EXPECT_EQ(second.Err().find("box:"), std::string::npos) << second.Err();

  // Not running and not to be found: the user is told so.
  Program third =
      Run({"--id", "3", "--start", "4", "--program-dir", program_dir_.string()}, "third");
  ASSERT_TRUE(third.WaitFor("start 4 done")) << third.Err();
  EXPECT_NE(third.Err().find("box: Unable to start application, application not found."),
            std::string::npos)
      << third.Err();
  first.Stop();
  second.Stop();
  third.Stop();
}

TEST_F(Startup, FailsCleanlyWithoutTheCatalog) {
  fs::create_directories(home_.sub("empty"));
  Program app = Run({"--program-dir", home_.sub("empty")}, "nocat");
  EXPECT_EQ(app.Wait(), 3);
  EXPECT_EQ(app.Out().find("started"), std::string::npos);
  // The reason is shown: the catalog files that are missing.
  EXPECT_NE(app.Err().find("box:"), std::string::npos) << app.Err();
  EXPECT_NE(app.Err().find("WELKNDX.RSF"), std::string::npos) << app.Err();
}

TEST_F(Startup, FailsCleanlyWithoutTheResourceModule) {
  // The same program in a directory of its own, without the module beside
  // it (a hard link, so the tree next to the build holds no copy).
  fs::path exe(QV_TESTAPP);
  fs::path dir = exe.parent_path() / ("nomodule." + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::error_code ec;
  fs::create_hard_link(exe, dir / exe.filename(), ec);
  if (ec) fs::copy_file(exe, dir / exe.filename());
  {
    Program app = Run({"--program-dir", program_dir_.string()}, "nomod", dir / exe.filename());
    EXPECT_EQ(app.Wait(), 3);
    EXPECT_EQ(app.Out().find("started"), std::string::npos);
    // The help file's name (string 17133) cannot be had.
    EXPECT_NE(app.Err().find("WAPP-11"), std::string::npos) << app.Err();
    EXPECT_NE(app.Err().find("17133"), std::string::npos) << app.Err();
  }
  fs::remove_all(dir);
}

}  // namespace
