// Test support: the child processes of a test. A ChildProcess is started by
// fork (a function that gives the exit status) or by spawn (a program with
// its arguments, and the descriptors it gets as standard input, output and
// error), every wait for it is bounded, and it is killed (SIGKILL) and reaped
// when its owner lets it go while it still runs, so that an assertion that
// fails between start and wait leaves neither a child behind nor a test
// that hangs. A Daemon is a spawned program that is ready once the first
// line of its output is there (a port, for instance).
//
// Threads: one object per thread; fork and spawn may be called while other
// threads run (the child does only what is safe after fork before exec).
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qv::testing {

class ChildProcess {
 public:
  // The descriptors a spawned program gets: -1 keeps the test's own.
  struct Io {
    int in = -1;
    int out = -1;
    int err = -1;
    // Descriptors the child closes once it has its standard ones (the
    // pipes' ends).
    std::vector<int> close;
    // > 0: no file the program writes may grow beyond it (what a full file
    // system gives, for any user, root included).
    rlim_t file_limit = 0;
    // "NAME=value" entries put before the test's own environment.
    std::vector<std::string> env;
  };
  static constexpr std::chrono::milliseconds kDefaultWait{60000};

  ChildProcess() = default;
  ~ChildProcess() { kill(); }
  ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }
  ChildProcess& operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
      kill();
      pid_ = std::exchange(other.pid_, -1);
      status_ = other.status_;
      ended_ = other.ended_;
    }
    return *this;
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Runs body in a forked child, which ends with body's result as its exit
  // status. Not started (pid() -1) when fork fails.
  static ChildProcess fork(const std::function<int()>& body) {
    ChildProcess c;
    c.pid_ = ::fork();
    if (c.pid_ == 0) _exit(body());
    return c;
  }

  // Runs the program args[0] (a path) with args; 127 is its status when it
  // cannot be run.
  static ChildProcess spawn(const std::vector<std::string>& args) { return spawn(args, Io()); }
  static ChildProcess spawn(const std::vector<std::string>& args, const Io& io) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : io.env) envp.push_back(const_cast<char*>(e.c_str()));
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    ChildProcess c;
    if (args.empty()) return c;
    c.pid_ = ::fork();
    if (c.pid_ == 0) {
      if (io.file_limit > 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit { io.file_limit, io.file_limit };
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      if (io.in >= 0 && io.in != 0) ::dup2(io.in, 0);
      if (io.out >= 0 && io.out != 1) ::dup2(io.out, 1);
      if (io.err >= 0 && io.err != 2) ::dup2(io.err, 2);
      for (int fd : io.close)
        if (fd > 2) ::close(fd);
      ::execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    return c;
  }

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // The wait status (as waitpid gives it) of a child that has ended.
  int status() const { return status_; }

  // Waits at most timeout for the child to end; true when it has (also
  // when it had ended before), with its wait status in status().
  bool wait_for(std::chrono::milliseconds timeout = kDefaultWait) {
    if (pid_ <= 0) return ended_;
    const auto end = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::microseconds(100);
    for (;;) {
      int st = 0;
      const pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_ || (r < 0 && errno != EINTR)) {
        status_ = r == pid_ ? st : -1;
        pid_ = -1;
        ended_ = true;
        return true;
      }
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(pause);
      if (pause < std::chrono::milliseconds(10)) pause *= 2;
    }
  }

  // The exit code of a child that exits within timeout; -1 when it was
  // ended by a signal, -2 when it did not end in time (it is killed then).
  int exit_code(std::chrono::milliseconds timeout = kDefaultWait) {
    if (!wait_for(timeout)) {
      kill();
      return -2;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

  // Whether it ended by signal sig within timeout (killed otherwise).
  bool killed_by(int sig, std::chrono::milliseconds timeout = kDefaultWait) {
    if (!wait_for(timeout)) {
      kill();
      return false;
    }
    return WIFSIGNALED(status_) && WTERMSIG(status_) == sig;
  }

  void signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
  }

  // Asks the child to end (SIGTERM), kills it when it has not ended after
  // grace, and reaps it; its exit code as exit_code gives it (-2: killed).
  int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(10000)) {
    signal(SIGTERM);
    return exit_code(grace);
  }

  // Kills the child (SIGKILL) and reaps it; nothing when it has ended.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    status_ = st;
    pid_ = -1;
    ended_ = true;
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool ended_ = false;
};

// Runs the program args[0] to its end with input on its standard input; its
// exit code as ChildProcess::exit_code gives it (-2: it ran over the bound and
// was killed).
inline int run_program(const std::vector<std::string>& args, const std::string& input = "",
                       std::chrono::milliseconds bound = ChildProcess::kDefaultWait) {
  int in[2];
  if (::pipe(in) != 0) return -1;
  ChildProcess::Io io;
  io.in = in[0];
  io.close = {in[0], in[1]};
  ChildProcess child = ChildProcess::spawn(args, io);
  ::close(in[0]);
  // A program that ends without reading gives EPIPE here, not SIGPIPE.
  const auto old = ::signal(SIGPIPE, SIG_IGN);
  for (std::size_t done = 0; done < input.size();) {
    const ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::signal(SIGPIPE, old);
  ::close(in[1]);
  return child.exit_code(bound);
}

// A daemon of a test: a program spawned with its standard output on a pipe,
// ready once the first line of that output is there, stopped (SIGTERM, then
// SIGKILL after a bound) by Stop or when the object goes.
class Daemon {
 public:
  Daemon() = default;
  ~Daemon() { Stop(); }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // False when it cannot be started, or ends or writes no whole first line
  // within 20 seconds. file_limit as ChildProcess::Io gives it.
  bool Start(const std::vector<std::string>& args, rlim_t file_limit = 0) {
    Stop();
    int out[2];
    if (::pipe(out) != 0) return false;
    ChildProcess::Io io;
    io.out = out[1];
    io.close = {out[0], out[1]};
    io.file_limit = file_limit;
    process_ = ChildProcess::spawn(args, io);
    ::close(out[1]);
    fd_ = out[0];
    if (!process_.started()) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c = 0;
      if (::read(fd_, &c, 1) != 1) return false;
      if (c == '\n') return true;
      firstLine += c;
    }
    return false;
  }
  // The first line of its output.
  std::string firstLine;
  // Its exit code as ChildProcess::stop gives it; 0 when none was running.
  int Stop() {
    const int code = process_.started() ? process_.stop() : 0;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    firstLine.clear();
    return code;
  }
  ChildProcess& process() { return process_; }
  // The rest of its output can be read here.
  int output() const { return fd_; }

 private:
  ChildProcess process_;
  int fd_ = -1;
};

}  // namespace qv::testing
