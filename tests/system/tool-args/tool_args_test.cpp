// The command-line tools started with arguments they cannot take: each says
// what is wrong on standard error and exits non-zero, and leaves nothing
// behind (no resource stored, no directory made, no job queued).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/scoped_home.h"

namespace {

struct Result {
  int status = -1;  // exit status; -1 when killed or not started
  std::string err;
};

// Runs a program in dir with the given standard input; waits at most 60
// seconds for it, and kills it when it takes longer.
Result run(const std::vector<std::string>& args, const std::string& dir,
           const std::string& input = "") {
  Result r;
  int in[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(err[1], 2);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(err[1]);
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{err[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = read(err[0], buffer, sizeof buffer);
    if (n <= 0) break;
    r.err.append(buffer, static_cast<std::size_t>(n));
  }
  close(err[0]);
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd none{-1, 0, 0};
    poll(&none, 0, 10);
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << args[0] << " did not end";
    return r;
  }
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Case {
  const char* what;
  std::vector<std::string> args;  // "@" stands for the case's home
  const char* input;
  int status;
  const char* says;  // a text standard error holds
};

TEST(ToolArguments, EveryToolSaysWhatIsWrongAndExitsNonZero) {
  const Case cases[] = {
      {"brastel alone", {QV_BRASTEL}, "", 2, "the job server starts it"},
      {"brastel --help", {QV_BRASTEL, "--help"}, "", 2, "usage: brastel ADDRESS-LIST"},
      {"brastel with too many", {QV_BRASTEL, "a", "b", "c", "d", "e"}, "", 2, "too many"},
      {"brastel with an empty id",
       {QV_BRASTEL, "127.0.0.1:1", "", "@"},
       "",
       2,
       "OPERATION-ID argument is empty"},
      {"gorlind alone", {QV_GORLIND}, "", 2, "the job server starts it"},
      {"gorlind --help", {QV_GORLIND, "--help"}, "", 2, "usage: gorlind ADDRESS-LIST"},
      {"qv-demo --help", {QV_DEMO, "--help"}, "", 2, "usage: qv-demo"},
      {"qv-demo with two", {QV_DEMO, "a", "b"}, "", 2, "too many"},
      {"qv-submit of an empty file",
       {QV_SUBMIT, "--installation", "@", "--kind", "restore", "@/empty.prm"},
       "",
       1,
       "holds no parameters"},
      {"qv-submit of blank lines",
       {QV_SUBMIT, "--installation", "@", "--kind", "backup", "@/blank.prm"},
       "",
       1,
       "holds no parameters"},
      {"qv-submit of a missing file",
       {QV_SUBMIT, "--installation", "@", "--kind", "backup", "@/missing.prm"},
       "",
       1,
       "cannot be read"},
      {"qv-submit of an unknown kind",
       {QV_SUBMIT, "--installation", "@", "--kind", "copy", "@/blank.prm"},
       "",
       2,
       "restore, backup or migration"},
      {"qv-tsa root missing",
       {QV_TSA_PROGRAM, "--add-resource", "HOME", "@/nowhere"},
       "",
       1,
       "No such file"},
      {"qv-tsa root a plain file",
       {QV_TSA_PROGRAM, "--add-resource", "HOME", "@/empty.prm"},
       "",
       1,
       "is not a directory"},
      {"qv-tsa root relative",
       {QV_TSA_PROGRAM, "--add-resource", "HOME", "relative"},
       "",
       1,
       "not an absolute path"},
      {"qv-tsa bad resource name",
       {QV_TSA_PROGRAM, "--add-resource", "A/B", "@"},
       "",
       1,
       "resource name \"A/B\" is refused"},
      {"qv-tsa resource without its root",
       {QV_TSA_PROGRAM, "--add-resource", "HOME"},
       "",
       2,
       "--add-resource takes 2 arguments"},
      {"qv-tsa user without a secret",
       {QV_TSA_PROGRAM, "--add-user", "backup"},
       "",
       1,
       "no secret for backup"},
      {"qv-tsa user with an empty name",
       {QV_TSA_PROGRAM, "--add-user", ""},
       "s\n",
       1,
       "1 to 255 characters"},
      {"qv-tsa names without a dot",
       {QV_TSA_PROGRAM, "--names", "HOST", "HOST"},
       "",
       1,
       "must hold a \".\""},
      {"qv-tsa names with an empty service",
       {QV_TSA_PROGRAM, "--names", "H.QVTSA", ""},
       "",
       1,
       "target service name is empty"},
      {"qv-tsa --help", {QV_TSA_PROGRAM, "--help"}, "", 2, "usage: qv-tsa"},
      {"qv-mkmedia --list of a missing file",
       {QV_MKMEDIA, "--list", "@/no-tape"},
       "",
       1,
       "No such file"},
      {"qv-mkmedia --list of a directory",
       {QV_MKMEDIA, "--list", "@"},
       "",
       1,
       "is not a medium file"},
  };
  for (const Case& c : cases) {
    qv::testing::ScopedHome home;
    std::ofstream(home.sub("empty.prm"));
    std::ofstream(home.sub("blank.prm")) << "\n  \n\t\n";
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
      args.push_back(a.empty() || a[0] != '@' ? a : home.path() + a.substr(1));
    }
    Result r = run(args, home.path(), c.input);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
    // Nothing was made of the refused arguments.
    EXPECT_FALSE(std::filesystem::exists(home.sub("--help"))) << c.what;
    EXPECT_FALSE(std::filesystem::exists(home.sub("no-tape"))) << c.what;
    EXPECT_FALSE(std::filesystem::exists(home.sub("a"))) << c.what;
    EXPECT_EQ(slurp(home.sub("config/TSA.INI")).find("HOME"), std::string::npos) << c.what;
    EXPECT_EQ(slurp(home.sub("config/TSA.INI")).find("[users]\nbackup"), std::string::npos)
        << c.what;
  }
}

}  // namespace
