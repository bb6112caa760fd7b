// tolvane: the resource manager; its command line and exit status are those
// of every suite program with a window (guifw/program_main.h). The resource
// module libvenmarch.so is always taken from beside the program file. The
// program opens the suite's current installation, or the one it showed
// last.
#include "guifw/program_main.h"
#include "platform/sms/remote_tsa.h"
#include "resmgr/res_app.h"

int main(int argc, char** argv) {
  // The agents of the network (the Target dialog's and the resource
  // choosers' lists) are reached through their daemons (qv-tsa), found by
  // their published ports, as the job programs reach them.
  static qv::sms::RemoteTsaProvider agents;
  qv::sms::set_tsa_provider(&agents);
  return ZQ_RunProgram<ZQResApp>(argc, argv, "tolvane");
}
