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

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "database/isam/isam.h"
#include "guifw/app_message.h"
#include "jobnet/installation_manager.h"
#include "platform/hestgate/hestgate.h"
#include "platform/testing/scoped_home.h"
#include "resmgr/testing/resource_installation.h"

extern char** environ;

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
  // uid: run as that user (fork, then setgid/setuid before exec); -1 for
  // the test's own.
  Child(std::vector<std::string> argv, const std::vector<std::string>& env, const fs::path& out,
        uid_t uid = static_cast<uid_t>(-1))
      : out_(out), err_(out.string() + ".err") {
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> all_env = env;
    std::vector<char*> envp;
    for (std::string& e : all_env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o >= 0) ::dup2(o, 1);
      if (e >= 0) ::dup2(e, 2);
      if (uid != static_cast<uid_t>(-1)) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(126);
      }
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
  }
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  // The exit status, or -1 when it did not end within the time.
  int Wait(int seconds = 60) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (status_ < 0 && pid_ > 0 && Clock::now() < end) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_)
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }
  bool Running() {
    if (status_ >= 0 || pid_ <= 0) return false;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return false;
    }
    return true;
  }
  void Stop() {
    if (pid_ <= 0 || status_ >= 0) return;
    ::kill(pid_, SIGTERM);
    if (Wait(20) < 0) {
      ::kill(pid_, SIGKILL);
      Wait(20);
    }
  }
  std::string Out() const { return slurp(out_); }
  std::string Err() const { return slurp(err_); }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// The search path of the test's environment for a program's name.
std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0)
      return (fs::path(dir) / name).string();
  return {};
}

class XvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = find_program("Xvfb");
    xwininfo_ = find_program("xwininfo");
    ASSERT_FALSE(xvfb_.empty()) << "Xvfb is missing (scripts/packages/gui.txt)";
    ASSERT_FALSE(xwininfo_.empty()) << "xwininfo is missing (scripts/packages/gui.txt)";
    StartServer();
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
  void TearDown() override {
    if (server_) server_->Stop();
  }
  // The server picks a free display and writes its number to a pipe.
  void StartServer() {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    server_ =
        std::make_unique<Child>(std::vector<std::string>{xvfb_, "-displayfd", fd, "-nolisten",
                                                         "tcp", "-screen", "0", "1024x768x24"},
                                env, home_.sub("xvfb.out"));
    ::close(fds[1]);
    std::string number;
    const auto end = Clock::now() + std::chrono::seconds(30);
    char c = 0;
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    while (Clock::now() < end) {
      const ssize_t n = ::read(fds[0], &c, 1);
      if (n == 1 && c == '\n') break;
      if (n == 1) {
        number += c;
        continue;
      }
      if (n == 0 || !server_->Running()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb gave no display: " << server_->Err();
    display_ = ":" + number;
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
  // The test's environment for a program on the test's X server.
  std::vector<std::string> ProgramEnv(const std::string& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (v.rfind("QT_QPA_PLATFORM=", 0) == 0 || v.rfind("DISPLAY=", 0) == 0 ||
          v.rfind("QUORVANDEL_HOME=", 0) == 0 || v.rfind("LSAN_OPTIONS=", 0) == 0 ||
          v.rfind("TMPDIR=", 0) == 0 || v.rfind("ASAN_OPTIONS=", 0) == 0)
        continue;
      env.push_back(v);
    }
    env.push_back("DISPLAY=" + display_);
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("QUORVANDEL_HOME=" + home);
    env.push_back("TMPDIR=" + home + "/tmp");
    env.push_back("LSAN_OPTIONS=suppressions=" QV_LSAN_SUPPRESSIONS);
    // The X keyboard library copies counted, unterminated names with
    // strndup, which the strict string check reads past: off for the
    // program on the X server only.
    env.push_back("ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0");
    return env;
  }
  std::unique_ptr<Child> Tolvane(const std::string& name, const std::string& home,
                                 const std::string& program_dir,
                                 uid_t uid = static_cast<uid_t>(-1)) {
    return std::make_unique<Child>(
        std::vector<std::string>{QV_TOLVANE, "--program-dir", program_dir}, ProgramEnv(home),
        fs::path(home) / (name + ".out"), uid);
  }
  // The names of the server's windows, as xwininfo lists them.
  std::string Windows() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    Child list({xwininfo_, "-display", display_, "-root", "-tree"}, env, home_.sub("xwininfo.out"));
    list.Wait(20);
    return list.Out();
  }
  // Waits for a window whose name holds the text; gives up early when the
  // program it waits for has ended.
  bool WaitForWindow(const std::string& text, Child* program, int seconds = 60) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      if (Windows().find(text) != std::string::npos) return true;
      if (program && !program->Running()) return Windows().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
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
  std::string xvfb_, xwininfo_, display_, program_, first_, second_;
  std::uint32_t first_index_ = 0;
  std::unique_ptr<Child> server_;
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
