// qv-devserver: a device server for tests and the demo (device_server.h),
// answering from the devices of the machine's SCSI port
// ($QUORVANDEL_HOME/config/scsiport.ini: the SCSI emulator in tests).
//
//   qv-devserver
//
// Serves until SIGINT or SIGTERM. Once listening it prints one line,
// "qv-devserver: serving at ADDRESS", ADDRESS being the text form of its
// address (what the job queue's client record carries at byte 0).
#include <csignal>
#include <cstdio>

#include "emulators/devserver/scsi_inventory.h"

namespace {

volatile std::sig_atomic_t stop = 0;
void on_signal(int) { stop = 1; }

}  // namespace

int main(int argc, char**) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: qv-devserver\n");
    return 2;
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  qv::devserver::ScsiDeviceSource source;
  qv::devserver::DeviceServer server(&source);
  if (ERRREC* err = server.Open()) {
    char code[32];
    EH_FormatCode(err, code);
    std::fprintf(stderr, "qv-devserver: cannot listen (%s)\n", code);
    EH_Delete(err);
    return 1;
  }
  std::printf("qv-devserver: serving at %s\n", server.AddressText().c_str());
  std::fflush(stdout);
  while (!stop) server.Step(200);
  server.Close();
  return 0;
}
