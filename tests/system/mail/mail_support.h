// The mail tests' SMTP server (smtp_sink.py, aiosmtpd) and the mails it
// wrote: the server is started with its arguments and gives its port on the
// first line; each mail it took is a file mailN.txt of the mailbox.
#pragma once

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/child_process.h"

namespace qv::testing {

struct SmtpSink {
  ChildProcess child;
  int input = -1;  // closing it ends the server
  std::string port;

  // Starts QV_PYTHON QV_SMTP_SINK with the arguments; the port stays empty
  // when it did not start.
  void Start(const std::vector<std::string>& arguments) {
    int out[2], in[2];
    if (::pipe(out) != 0) return;
    if (::pipe(in) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    ChildProcess::Io io;
    io.out = out[1];
    io.in = in[0];
    io.close = {out[0], out[1], in[0], in[1]};
    std::vector<std::string> words = {QV_PYTHON, QV_SMTP_SINK};
    words.insert(words.end(), arguments.begin(), arguments.end());
    child = ChildProcess::spawn(words, io);
    ::close(out[1]);
    ::close(in[0]);
    input = in[1];
    if (child.started()) {
      char c = 0;
      while (::read(out[0], &c, 1) == 1 && c != '\n') port += c;
    }
    ::close(out[0]);
  }

  void Stop() {
    if (input >= 0) ::close(input);
    input = -1;
    if (child.started()) child.stop();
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
