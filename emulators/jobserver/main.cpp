// qv-jobserver: a job server for tests and the demo (see job_server.h).
//
//   qv-jobserver [--queue DIR] [--channel NAME] [--program TYPE=PATH]...
//
// --program runs the queue's jobs of service type TYPE (1 backup, 2
// restore, 3 utility, ...) with the job program at PATH.
//
// Serves until SIGINT or SIGTERM. The job queue directory defaults to
// $QUORVANDEL_HOME/jobqueue. Once listening it prints one line,
// "qv-jobserver: serving DIR at ADDRESS-LIST", ADDRESS-LIST being the text
// form of its address list.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "database/isam/isam.h"
#include "emulators/jobserver/job_server.h"
#include "platform/os/home.h"

namespace {

volatile std::sig_atomic_t stop = 0;
void on_signal(int) { stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  std::string queue = qv::os::home_dir() + "/jobqueue";
  std::string channel = "ZorJobChannel";
  std::vector<std::pair<std::uint16_t, std::string>> programs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--queue") == 0 && i + 1 < argc) {
      queue = argv[++i];
    } else if (std::strcmp(argv[i], "--channel") == 0 && i + 1 < argc) {
      channel = argv[++i];
    } else if (std::strcmp(argv[i], "--program") == 0 && i + 1 < argc) {
      const char* spec = argv[++i];
      const char* eq = std::strchr(spec, '=');
      char* end = nullptr;
      unsigned long type = std::strtoul(spec, &end, 10);
      if (!eq || end != eq || type == 0 || type > 0xFFFF || eq[1] != '/') {
        std::fprintf(stderr, "qv-jobserver: --program takes TYPE=FULL-PATH\n");
        return 2;
      }
      programs.emplace_back(static_cast<std::uint16_t>(type), eq + 1);
    } else {
      std::fprintf(stderr,
                   "usage: qv-jobserver [--queue DIR] [--channel NAME] [--program TYPE=PATH]...\n");
      return 2;
    }
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  // The job queue is a database of the engine: started once, as in every
  // program of the system.
  if (int n = CT_Init(3, 132, 4); n != 0) {
    std::fprintf(stderr, "qv-jobserver: the database engine does not start (%d)\n", n);
    return 1;
  }
  qv::jobserver::JobServer server(queue, channel);
  for (auto& [type, path] : programs) server.SetProgram(type, path);
  if (ERRREC* err = server.Open()) {
    char code[32];
    EH_FormatCode(err, code);
    std::fprintf(stderr, "qv-jobserver: cannot listen (%s)\n", code);
    EH_Delete(err);
    return 1;
  }
  std::printf("qv-jobserver: serving %s at %s\n", queue.c_str(), server.AddressText().c_str());
  std::fflush(stdout);
  while (!stop) server.Step(200);
  server.Close();
  return 0;
}
