// qv-jobserver: a job server for tests and the demo (see job_server.h).
//
//   qv-jobserver [--queue DIR] [--channel NAME] [--program TYPE=PATH]...
//                [--consoles] [--device-server ADDRESS] [--migration-monitor ADDRESS]
//                [--server-hold]
//
// --program runs the queue's jobs of service type TYPE (1 backup, 2
// restore, 3 utility, ...) with the job program at PATH. --consoles serves
// the console (console_link.h); --device-server and --migration-monitor
// (which imply it) give the address texts written into the queue header's
// client record. --server-hold keeps a failed job in the queue on server
// hold, takes a resubmitted job back as ready and services jobs only while
// the queue's header lets it (server_hold.h).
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
  bool consoles = false;
  bool server_hold = false;
  std::string device_server, migration_monitor;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--queue") == 0 && i + 1 < argc) {
      queue = argv[++i];
    } else if (std::strcmp(argv[i], "--channel") == 0 && i + 1 < argc) {
      channel = argv[++i];
    } else if (std::strcmp(argv[i], "--server-hold") == 0) {
      server_hold = true;
    } else if (std::strcmp(argv[i], "--consoles") == 0) {
      consoles = true;
    } else if (std::strcmp(argv[i], "--device-server") == 0 && i + 1 < argc) {
      consoles = true;
      device_server = argv[++i];
    } else if (std::strcmp(argv[i], "--migration-monitor") == 0 && i + 1 < argc) {
      consoles = true;
      migration_monitor = argv[++i];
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
                   "usage: qv-jobserver [--queue DIR] [--channel NAME] [--program TYPE=PATH]...\n"
                   "                    [--consoles] [--device-server ADDRESS]"
                   " [--migration-monitor ADDRESS]\n"
                   "                    [--server-hold]\n");
      return 2;
    }
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  // The queue is a database: the engine runs while the server does.
  if ((!programs.empty() || consoles) && CT_Init(3, 132, 4) != 0) {
    std::fprintf(stderr, "qv-jobserver: the database engine does not start\n");
    return 1;
  }
  qv::jobserver::JobServer server(queue, channel);
  for (auto& [type, path] : programs) server.SetProgram(type, path);
  if (consoles) server.ServeConsoles(device_server, migration_monitor);
  server.SetServerHold(server_hold);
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
  if (!programs.empty() || consoles) CT_Free();
  return 0;
}
