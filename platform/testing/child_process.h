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

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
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
    // "NAME=value" entries added to the test's own environment; each
    // replaces the test's own entry of that name.
    std::vector<std::string> env;
    // Files (made or emptied, 0600) that take standard output and error,
    // where out and err give no descriptor.
    std::string out_file;
    std::string err_file;
    // Not -1: the program runs as that user and group (the test must be
    // allowed to change users); it ends with 126 when it cannot.
    uid_t uid = static_cast<uid_t>(-1);
    // Not empty: the program's working directory (126 when it cannot go
    // there).
    std::string dir;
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
    for (char** e = environ; *e; ++e) {
      const std::string_view own(*e);
      bool replaced = false;
      for (const std::string& mine : io.env) {
        const std::size_t name = mine.find('=');
        replaced = replaced || (name != std::string::npos && own.size() > name &&
                                own.compare(0, name + 1, mine, 0, name + 1) == 0);
      }
      if (!replaced) envp.push_back(*e);
    }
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
      const std::pair<const std::string*, int> files[] = {{&io.out_file, io.out < 0 ? 1 : -1},
                                                          {&io.err_file, io.err < 0 ? 2 : -1}};
      for (auto [file, target] : files) {
        if (file->empty() || target < 0) continue;
        const int fd = ::open(file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) _exit(127);
        ::dup2(fd, target);
        ::close(fd);
      }
      if (!io.dir.empty() && ::chdir(io.dir.c_str()) != 0) _exit(126);
      if (io.uid != static_cast<uid_t>(-1) &&
          (::setgroups(0, nullptr) != 0 || ::setgid(io.uid) != 0 || ::setuid(io.uid) != 0))
        _exit(126);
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

// What a program run to its end gave.
struct Captured {
  int code = -1;  // as ChildProcess::exit_code gives it (-2: killed after the bound)
  std::string out, err;
};

// Runs the program args[0] to its end (at most `bound`, killed after it)
// with `input` on its standard input and its standard output and error
// collected; io gives its environment, working directory and the rest (its
// in, out and err are the pipes).
inline Captured run_captured(const std::vector<std::string>& args, const std::string& input = "",
                             ChildProcess::Io io = {},
                             std::chrono::milliseconds bound = ChildProcess::kDefaultWait) {
  Captured result;
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return result;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return result;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    return result;
  }
  io.in = in[0];
  io.out = out[1];
  io.err = err[1];
  ChildProcess child = ChildProcess::spawn(args, io);
  for (int fd : {in[0], out[1], err[1]}) ::close(fd);
  int to_child = in[1];
  if (input.empty()) {
    ::close(to_child);
    to_child = -1;
  } else {
    ::fcntl(to_child, F_SETFL, O_NONBLOCK);
  }
  const auto old = ::signal(SIGPIPE, SIG_IGN);
  std::size_t sent = 0;
  int from[2] = {out[0], err[0]};
  std::string* into[2] = {&result.out, &result.err};
  const auto end = std::chrono::steady_clock::now() + bound;
  while (from[0] >= 0 || from[1] >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p[3] = {{from[0], POLLIN, 0}, {from[1], POLLIN, 0}, {to_child, POLLOUT, 0}};
    if (::poll(p, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int k = 0; k < 2; ++k) {
      if (from[k] < 0 || p[k].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(from[k], buffer, sizeof buffer);
      if (n > 0) {
        into[k]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(from[k]);
        from[k] = -1;
      }
    }
    if (to_child >= 0 && p[2].revents != 0) {
      const ssize_t n = ::write(to_child, input.data() + sent, input.size() - sent);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (n <= 0 || sent == input.size()) {
        ::close(to_child);
        to_child = -1;
      }
    }
  }
  ::signal(SIGPIPE, old);
  for (int fd : {from[0], from[1], to_child})
    if (fd >= 0) ::close(fd);
  const auto rest =
      std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  result.code = child.exit_code(std::max(rest, std::chrono::milliseconds(1000)));
  return result;
}

// A program with its standard input and output on pipes: lines are sent to
// it, what it writes is read as it comes, and it is stopped (SIGTERM, then
// SIGKILL after a bound) and reaped when the object goes.
class PipedChild {
 public:
  PipedChild() = default;
  ~PipedChild() { Stop(); }
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;

  // io's in and out become the pipes; its environment, error file and the
  // rest are used as given. A program started again begins a new output
  // (Output, WaitFor and WaitForFirstLine read the new program's only).
  bool Start(const std::vector<std::string>& args, ChildProcess::Io io = {}) {
    Stop();
    output_.clear();
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return false;
    }
    io.in = in[0];
    io.out = out[1];
    process_ = ChildProcess::spawn(args, io);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
    return process_.started();
  }
  // Writes the line and its end; false when the program no longer reads.
  bool Send(const std::string& line) {
    const std::string all = line + "\n";
    const auto old = ::signal(SIGPIPE, SIG_IGN);
    std::size_t done = 0;
    while (in_ >= 0 && done < all.size()) {
      const ssize_t n = ::write(in_, all.data() + done, all.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::signal(SIGPIPE, old);
    return done == all.size();
  }
  // All it has written so far (what has arrived is read now, without
  // waiting).
  const std::string& Output() {
    char buffer[4096];
    ssize_t n;
    while (out_ >= 0 && (n = ::read(out_, buffer, sizeof buffer)) > 0)
      output_.append(buffer, static_cast<std::size_t>(n));
    return output_;
  }
  bool Has(const std::string& text) { return Output().find(text) != std::string::npos; }
  // Waits at most `bound` for the output to hold `text`; gives up early
  // when the program ends.
  bool WaitFor(const std::string& text, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!Has(text)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || out_ < 0) return false;
      pollfd p{out_, POLLIN, 0};
      const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
      if (n > 0 && (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN)) return Has(text);
    }
    return true;
  }
  // Waits at most `bound` for the first whole line; it (without its end)
  // into *line.
  bool WaitForFirstLine(std::string* line,
                        std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    if (!WaitFor("\n", bound)) return false;
    *line = output_.substr(0, output_.find('\n'));
    return true;
  }
  ChildProcess& process() { return process_; }
  bool Running() { return process_.started() && !process_.wait_for(std::chrono::milliseconds(0)); }
  // Its exit code as ChildProcess::stop gives it; 0 when none was running.
  int Stop(std::chrono::milliseconds grace = std::chrono::seconds(10)) {
    const int code = process_.started() ? process_.stop(grace) : 0;
    for (int* fd : {&in_, &out_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    return code;
  }

 private:
  ChildProcess process_;
  int in_ = -1, out_ = -1;
  std::string output_;
};

}  // namespace qv::testing
