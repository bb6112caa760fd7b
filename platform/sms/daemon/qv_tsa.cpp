// qv-tsa: the file-system target service agent as a daemon.
//
//   qv-tsa                         serve until SIGINT or SIGTERM
//   qv-tsa --add-user NAME         store a user; the secret is read from the
//                                  first line of standard input, only its
//                                  hash is kept
//   qv-tsa --add-resource NAME DIR serve DIR as resource NAME
//   qv-tsa --names TSA SERVICE     set the agent's and the target service's names
//
// Settings: $QUORVANDEL_HOME/config/TSA.INI (platform/sms/tsa_config.h).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/sms/tsa_config.h"
#include "platform/sms/tsa_daemon.h"
#include "platform/sms/tsa_errors.h"

namespace {

int fail(std::int32_t code, const char* what) {
  std::fprintf(stderr, "qv-tsa: %s: %s (%#x)\n", what, qv::sms::tsa_error_text(code),
               static_cast<unsigned>(code));
  return 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: qv-tsa [--add-user NAME | --add-resource NAME DIR | --names TSA SERVICE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--add-user") == 0) {
    std::string secret;
    std::getline(std::cin, secret);
    std::int32_t c = qv::sms::set_tsa_user(argv[2], secret);
    std::fill(secret.begin(), secret.end(), '\0');
    return c ? fail(c, "the user cannot be stored") : 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--add-resource") == 0) {
    std::int32_t c = qv::sms::set_tsa_resource(argv[2], argv[3]);
    return c ? fail(c, "the resource cannot be stored") : 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--names") == 0) {
    std::int32_t c = qv::sms::set_tsa_names(argv[2], argv[3]);
    return c ? fail(c, "the names cannot be stored") : 0;
  }
  if (argc != 1) return usage();

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the threads inherit the mask
  signal(SIGPIPE, SIG_IGN);

  qv::sms::TsaDaemon daemon;
  if (std::int32_t c = daemon.start()) return fail(c, "the agent does not start");
  for (const std::string& p : daemon.config().problems)
    std::fprintf(stderr, "qv-tsa: %s\n", p.c_str());
  std::printf("qv-tsa: %s serves %s on port %u\n", daemon.config().tsa_name.c_str(),
              daemon.config().target_service.c_str(), daemon.port());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&signals, &sig);
  daemon.stop();
  return 0;
}
