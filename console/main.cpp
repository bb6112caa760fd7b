// quendar, the console (console_app.h).
//
//   quendar [--program-dir DIR]
//
// DIR holds the message catalog (WELKDAT.RSF, WELKNDX.RSF) and the
// installation database of the installations the console knows; without it
// the program's own directory does. The resource module libvenmarch.so is
// always taken from beside the program file. Exit status: 0 after a normal
// end, 3 when the start-up failed or another copy runs (that copy is
// brought forward), 2 for a bad argument.
#include <QApplication>
#include <cstdio>
#include <string>

#include "console/console_app.h"

int main(int argc, char** argv) {
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--program-dir" && i + 1 < argc) {
      dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: quendar [--program-dir DIR]\n");
      return 2;
    }
  }
  QApplication qt(argc, argv);
  int status = 3;
  {
    ZQConsoleApp app(dir);
    if (app.InitInstance()) {
      QApplication::exec();
      status = 0;
    }
    app.ExitInstance();
  }
  return status;
}
