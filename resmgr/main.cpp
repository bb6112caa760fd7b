// tolvane: the resource manager.
//
//   tolvane [--program-dir DIR]
//
// DIR holds the message catalog (WELKDAT.RSF, WELKNDX.RSF) and the
// installation database of the installations the program knows; without
// it the program's own directory does. The resource module
// libvenmarch.so is always taken from beside the program file. The
// program opens the suite's current installation, or the one it showed
// last. Exit status: 0 after a normal end, 3 when start-up failed or
// another copy of the user's runs (that one comes to the front), 2 for a
// bad argument.
#include <QApplication>
#include <cstdio>
#include <string>

#include "platform/sms/remote_tsa.h"
#include "resmgr/res_app.h"

int main(int argc, char** argv) {
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--program-dir" && i + 1 < argc) {
      dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: tolvane [--program-dir DIR]\n");
      return 2;
    }
  }
  // The agents of the network (the Target dialog's and the resource
  // choosers' lists) are reached through their daemons (qv-tsa), found by
  // their published ports, as the job programs reach them.
  static qv::sms::RemoteTsaProvider agents;
  qv::sms::set_tsa_provider(&agents);
  QApplication qt(argc, argv);
  int status = 3;
  {
    ZQResApp app(dir);
    if (app.InitInstance()) {
      QApplication::exec();
      status = 0;
    }
    app.ExitInstance();
  }
  return status;
}
