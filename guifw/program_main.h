// The start of a suite program with a window (tolvane, quendar):
//
//   NAME [--program-dir DIR]
//
// DIR holds the message catalog (WELKDAT.RSF, WELKNDX.RSF) and the
// installation database of the installations the program knows; without
// it the program's own directory does. ZQ_RunProgram makes the program's
// application object for DIR, runs its start-up and, when that succeeds,
// the event loop, and ends it. Exit status: 0 after a normal end, 3 when
// the start-up failed or another copy of the user's runs (that one comes
// to the front), 2 for a bad argument (the usage goes to standard error).
//
// Threads: the program's main thread.
#pragma once

#include <QApplication>
#include <cstdio>
#include <string>

template <class App>
int ZQ_RunProgram(int argc, char** argv, const char* name) {
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--program-dir" && i + 1 < argc) {
      dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--program-dir DIR]\n", name);
      return 2;
    }
  }
  QApplication qt(argc, argv);
  int status = 3;
  {
    App app(dir);
    if (app.InitInstance()) {
      QApplication::exec();
      status = 0;
    }
    app.ExitInstance();
  }
  return status;
}
