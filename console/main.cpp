// quendar, the console (console_app.h).
//
//   quendar
//
// Runs as program 6 of the suite on the installations of its own
// directory's installation database. Exit status: 0 after a normal end, 3
// when the start-up failed or another copy runs (that copy is brought
// forward).
#include <QApplication>
#include <cstdio>

#include "console/console_app.h"

int main(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: quendar\n");
    return 2;
  }
  QApplication qt(argc, argv);
  int status = 3;
  {
    ZQConsoleApp app;
    if (app.InitInstance()) {
      QApplication::exec();
      status = 0;
    }
    app.ExitInstance();
  }
  return status;
}
