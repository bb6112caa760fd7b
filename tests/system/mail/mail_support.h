// The mail tests' SMTP server (smtp_sink.py, aiosmtpd) and the mails it
// wrote: the server is started with its arguments and gives its port on the
// first line; each mail it took is a file mailN.txt of the mailbox.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qv::testing {

struct SmtpSink {
  pid_t pid = -1;
  int input = -1;  // closing it ends the server
  std::string port;

  // Starts QV_PYTHON QV_SMTP_SINK with the arguments; the port stays empty
  // when it did not start.
  void Start(const std::vector<std::string>& arguments) {
    int out[2], in[2];
    if (::pipe(out) != 0) return;
    if (::pipe(in) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    std::vector<std::string> words = {QV_PYTHON, QV_SMTP_SINK};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid, QV_PYTHON, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    input = in[1];
    if (spawned != 0) {
      pid = -1;
      ::close(out[0]);
      return;
    }
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') port += c;
    ::close(out[0]);
  }

  void Stop() {
    if (input >= 0) ::close(input);
    input = -1;
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    pid = -1;
    port.clear();
  }

  ~SmtpSink() { Stop(); }
};

// The mails of the mailbox, waiting (20 ms a look, at most attempts looks)
// until there are at least expected of them.
inline std::vector<std::string> mails_in(const std::string& mailbox, std::size_t expected,
                                         int attempts) {
  std::vector<std::string> mails;
  for (int i = 0; i < attempts; ++i) {
    mails.clear();
    for (std::size_t n = 1;; ++n) {
      std::ifstream in(mailbox + "/mail" + std::to_string(n) + ".txt");
      if (!in) break;
      std::stringstream s;
      s << in.rdbuf();
      mails.push_back(s.str());
    }
    if (mails.size() >= expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return mails;
}

}  // namespace qv::testing
