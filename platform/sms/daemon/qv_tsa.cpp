// qv-tsa: the file-system target service agent as a daemon.
//
//   qv-tsa                         serve until SIGINT or SIGTERM
//   qv-tsa --add-user NAME         store a user; the secret is read from the
//                                  first line of standard input, only its
//                                  hash is kept
//   qv-tsa --add-resource NAME DIR serve DIR as resource NAME
//   qv-tsa --names TSA SERVICE     set the agent's and the target service's names
//   qv-tsa --make-ca               make the installation's certificate authority
//                                  and its client certificate (kept when present)
//   qv-tsa --enrol TSA [DIR]       issue a key and a certificate for the agent
//                                  TSA into DIR (default: this machine's own
//                                  credentials directory), with the authority
//                                  made first when there is none
//
// Settings: $QUORVANDEL_HOME/config/TSA.INI (platform/sms/tsa_config.h);
// credentials of the encrypted link: $QUORVANDEL_HOME/tls
// (platform/sms/tsa_link.h). The process is never dumped: its memory holds
// keys and, for a moment, login secrets. At its start the daemon removes
// from its roots the temporary files of agents that no longer run
// (platform/sms/tsa_leftovers.h).
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/sms/tsa_config.h"
#include "platform/sms/tsa_daemon.h"
#include "platform/sms/tsa_errors.h"
#include "platform/sms/tsa_leftovers.h"
#include "platform/sms/tsa_link.h"

namespace {

int fail(std::int32_t code, const char* what) {
  std::fprintf(stderr, "qv-tsa: %s: %s (%#x)\n", what, qv::sms::tsa_error_text(code),
               static_cast<unsigned>(code));
  return 1;
}

// A refused argument: what is wrong with it.
int refuse(const std::string& problem) {
  std::fprintf(stderr, "qv-tsa: %s\n", problem.c_str());
  return 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: qv-tsa [--add-user NAME | --add-resource NAME DIR | --names TSA SERVICE |\n"
               "               --make-ca | --enrol TSA [DIR]]\n");
  return 2;
}

bool is(const char* arg, const char* option) { return std::strcmp(arg, option) == 0; }

// No core file and no ptrace by other processes of the user: the process
// holds private keys and login secrets.
void never_dumped() {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  struct rlimit none {};
  setrlimit(RLIMIT_CORE, &none);
}

int enrol(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "qv-tsa: --enrol takes the agent's full name and an optional directory\n");
    return usage();
  }
  const std::string name = argv[2];
  const std::string dir = argc == 4 ? argv[3] : qv::sms::link_dir();
  if (!dir.empty() && dir[0] != '/') return refuse("the directory " + dir + " is not absolute");
  std::int32_t c = qv::sms::enrol_agent(name, dir);
  if (c == qv::sms::kTsaErrBadArgument) {
    return refuse("the agent's full name \"" + name +
                  "\" is refused: labels of letters, digits, - and _ joined by dots "
                  "(HOST.QVTSA), at most 100 characters");
  }
  if (c) {
    std::fprintf(stderr, "qv-tsa: the agent cannot be enrolled in %s: %s\n", dir.c_str(),
                 qv::sms::link_error_text().c_str());
    return fail(c, "enrolment");
  }
  std::printf("qv-tsa: %s enrolled: agent.key, agent.crt and ca.crt are in %s\n", name.c_str(),
              dir.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  never_dumped();
  if (argc >= 2 && is(argv[1], "--enrol")) return enrol(argc, argv);
  if (argc >= 2 && is(argv[1], "--make-ca")) {
    if (argc != 2) return usage();
    std::int32_t c = qv::sms::make_link_authority();
    if (c) {
      std::fprintf(stderr, "qv-tsa: %s\n", qv::sms::link_error_text().c_str());
      return fail(c, "the certificate authority cannot be made");
    }
    std::printf("qv-tsa: the installation's certificate authority is in %s\n",
                qv::sms::link_dir().c_str());
    return 0;
  }
  if (argc >= 2 &&
      (is(argv[1], "--add-user") || is(argv[1], "--add-resource") || is(argv[1], "--names"))) {
    const int wanted = is(argv[1], "--add-user") ? 3 : 4;
    if (argc != wanted) {
      std::fprintf(stderr, "qv-tsa: %s takes %d argument%s\n", argv[1], wanted - 2,
                   wanted == 3 ? "" : "s");
      return usage();
    }
  }
  if (argc == 3 && is(argv[1], "--add-user")) {
    const std::string name = argv[2];
    if (name.empty() || name.size() > 255) return refuse("a user name has 1 to 255 characters");
    std::string secret;
    std::getline(std::cin, secret);
    if (!secret.empty() && secret.back() == '\r') secret.pop_back();
    if (secret.empty()) {
      return refuse("no secret for " + name +
                    ": the first line of standard input is the secret, and it may not be empty");
    }
    std::int32_t c = qv::sms::set_tsa_user(name, secret);
    std::fill(secret.begin(), secret.end(), '\0');
    return c ? fail(c, "the user cannot be stored") : 0;
  }
  if (argc == 4 && is(argv[1], "--add-resource")) {
    const std::string name = argv[2], root = argv[3];
    if (!qv::sms::valid_resource_name(name)) {
      return refuse("the resource name \"" + name +
                    "\" is refused: 1 to 30 letters, digits, blanks and _ - $ . (a final : "
                    "allowed)");
    }
    if (root.empty() || root[0] != '/')
      return refuse("the root " + root + " is not an absolute path");
    struct stat st;
    if (stat(root.c_str(), &st) != 0)
      return refuse("the root " + root + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return refuse("the root " + root + " is not a directory");
    std::int32_t c = qv::sms::set_tsa_resource(name, root);
    return c ? fail(c, "the resource cannot be stored") : 0;
  }
  if (argc == 4 && is(argv[1], "--names")) {
    const std::string tsa = argv[2], service = argv[3];
    if (tsa.find('.') == std::string::npos || tsa.front() == '.' || tsa.back() == '.')
      return refuse("the agent's full name " + tsa + " must hold a \".\" (HOST.QVTSA)");
    if (service.empty()) return refuse("the target service name is empty");
    std::int32_t c = qv::sms::set_tsa_names(tsa, service);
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
  if (std::int32_t c = daemon.start()) {
    if (!daemon.problem().empty()) std::fprintf(stderr, "qv-tsa: %s\n", daemon.problem().c_str());
    return fail(c, "the agent does not start");
  }
  for (const std::string& p : daemon.config().problems)
    std::fprintf(stderr, "qv-tsa: %s\n", p.c_str());
  {
    std::vector<std::string> roots;
    for (const qv::sms::TsaResource& r : daemon.config().resources) roots.push_back(r.root);
    if (std::size_t n = qv::sms::remove_dead_agents_files(roots))
      std::fprintf(stderr, "qv-tsa: removed %zu temporary files of agents that no longer run\n", n);
  }
  std::printf("qv-tsa: %s serves %s on port %u\n", daemon.config().tsa_name.c_str(),
              daemon.config().target_service.c_str(), daemon.port());
  std::printf("qv-tsa: %s\n", daemon.encrypted()
                                  ? "the link is encrypted (TLS 1.3, certificates of this "
                                    "installation)"
                                  : "the link is clear and serves this machine's loopback only");
  std::fflush(stdout);
  int sig = 0;
  sigwait(&signals, &sig);
  daemon.stop();
  return 0;
}
