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
