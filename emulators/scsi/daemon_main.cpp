// qv-scsi-emulator: the SCSI device emulator as a daemon.
//
//   qv-scsi-emulator [--state DIR] [--socket PATH]
//
// Reads DIR/devices.ini and DIR/faults.ini (default
// $QUORVANDEL_HOME/emulators/scsi), serves at PATH (default
// $QUORVANDEL_HOME/run/scsi-emulator.sock), prints "ready" on standard output
// once it listens, and runs until SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "emulators/scsi/emulator.h"
#include "emulators/scsi/emulator_server.h"
#include "platform/scsiport/scsi_port.h"

int main(int argc, char** argv) {
  std::string state, socket;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--state" || a == "--socket") && i + 1 < argc) {
      (a == "--state" ? state : socket) = argv[++i];
    } else {
      std::fprintf(stderr, "usage: qv-scsi-emulator [--state DIR] [--socket PATH]\n");
      return 2;
    }
  }
  if (state.empty()) state = qv::emul::Emulator::default_state_dir();
  if (socket.empty()) socket = qv::scsiport::default_emulator_socket();

  // Block the signals before any thread starts, so that only sigwait sees them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  qv::emul::SystemClock clock;
  qv::emul::Emulator emulator(clock);
  std::string error;
  if (!emulator.load_config(state, &error)) {
    std::fprintf(stderr, "qv-scsi-emulator: %s\n", error.c_str());
    return 1;
  }
  qv::emul::EmulatorServer server(emulator, state + "/media");
  if (!server.start(socket, &error)) {
    std::fprintf(stderr, "qv-scsi-emulator: %s\n", error.c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  server.stop();
  return 0;
}
