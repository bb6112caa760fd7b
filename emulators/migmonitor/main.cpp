// qv-migmonitor: a migration monitor for tests and the demo
// (migration_monitor.h).
//
//   qv-migmonitor [--resources FILE] [--greet]
//
// Serves until SIGINT or SIGTERM. Once listening it prints one line,
// "qv-migmonitor: serving at ADDRESS", ADDRESS being the text form of its
// address (what the job queue's client record carries at byte 50). Each
// request 400 then prints "qv-migmonitor: list changed N M" (the counts of
// well-formed and malformed requests so far). --greet sends every new
// conversation the monitor's address first.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "emulators/migmonitor/migration_monitor.h"

namespace {

volatile std::sig_atomic_t stop = 0;
void on_signal(int) { stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  bool greet = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--resources") == 0 && i + 1 < argc) {
      file = argv[++i];
    } else if (std::strcmp(argv[i], "--greet") == 0) {
      greet = true;
    } else {
      std::fprintf(stderr, "usage: qv-migmonitor [--resources FILE] [--greet]\n");
      return 2;
    }
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  qv::migmonitor::MigrationMonitor monitor(file);
  monitor.SetGreeting(greet);
  monitor.SetListChangeHook([](std::size_t good, std::size_t bad) {
    std::printf("qv-migmonitor: list changed %zu %zu\n", good, bad);
    std::fflush(stdout);
  });
  if (ERRREC* err = monitor.Open()) {
    char code[32];
    EH_FormatCode(err, code);
    std::fprintf(stderr, "qv-migmonitor: cannot listen (%s)\n", code);
    EH_Delete(err);
    return 1;
  }
  std::printf("qv-migmonitor: serving at %s\n", monitor.AddressText().c_str());
  std::fflush(stdout);
  while (!stop) monitor.Step(200);
  monitor.Close();
  return 0;
}
