// tolvane: the resource manager; its command line and exit status are those
// of every suite program with a window (guifw/program_main.h). The resource
// module libvenmarch.so is always taken from beside the program file. The
// program opens the suite's current installation, or the one it showed
// last. Target services are reached through the agents' daemons (qv-tsa):
// this machine's, found by its published port, and those of the agents'
// settings.
#include "guifw/program_main.h"
#include "platform/sms/remote_tsa.h"
#include "resmgr/res_app.h"

int main(int argc, char** argv) {
  static qv::sms::RemoteTsaProvider agents;
  qv::sms::set_tsa_provider(&agents);
  return ZQ_RunProgram<ZQResApp>(argc, argv, "tolvane");
}
