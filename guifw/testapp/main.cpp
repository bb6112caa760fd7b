// guifw-testapp: the framework's test program.
//
//   guifw-testapp [--id N] [--program-dir DIR] [--child] [--splash]
//                 [--start M] [--quit-after MS] [--screenshot FILE]
//
// Starts as program N (default 7) with the catalog and installation
// database of DIR (default: the program's own directory), shows its frame
// (and one child with --child, the start-up splash with --splash), and
// reports on standard output: "started N" once running, then each message
// that reaches it. --start M runs the Managers command for program M once
// running and then prints "start M done". Message boxes are
// answered OK at once and their text goes to standard error; so is the
// error dialog, with each record's title, description and recommendation
// (newest first) on a "box:" line. Exit status: 0
// after a normal end, 3 when start-up failed or another copy runs.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "guifw/error_report_dialog.h"
#include "guifw/testapp/test_frame.h"
#include "services/error_report.h"

int main(int argc, char** argv) {
  std::uint16_t id = 7;
  std::string dir, screenshot;
  int quit_after = -1;
  bool child = false, splash = false;
  int start = -1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "guifw-testapp: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--id")
      id = static_cast<std::uint16_t>(std::stoi(next()));
    else if (a == "--program-dir")
      dir = next();
    else if (a == "--screenshot")
      screenshot = next();
    else if (a == "--quit-after")
      quit_after = std::stoi(next());
    else if (a == "--child")
      child = true;
    else if (a == "--splash")
      splash = true;
    else if (a == "--start")
      start = std::stoi(next());
    else {
      std::fprintf(stderr, "guifw-testapp: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  QApplication qt(argc, argv);
  qv::gui::SetMessageBoxResponder([](const std::string& text, unsigned) {
    std::fprintf(stderr, "box: %s\n", text.c_str());
    return 1;
  });
  WAPP_SetErrorDialogResponder([](ZQErrorReportDialog& dialog) {
    for (ERRREC* r = dialog.CurrentRecord(); r; r = r->prev) {
      char* recommendation = EH_GetRecommendation(r);
      std::fprintf(stderr, "box: %s %s %s\n", qv::error_title(r).c_str(),
                   qv::error_description(r).c_str(), recommendation ? recommendation : "");
      MEM_Free(recommendation);
    }
    dialog.done(1);
  });
  int status = 3;
  {
    qv::testapp::App app(id, dir, splash);
    if (app.InitInstance()) {
      app.AddDocTemplate(qv::testapp::MakeChildTemplate());
      if (ZQFrameRegistry* registry = app.GetFrameRegistry())
        (void)registry->Add(ZQFrameClassOf<qv::testapp::Child>(), qv::testapp::kChildKey);
      if (child && app.main_frame()) app.doc_templates().front()->OpenNew(*app.main_frame());
      std::printf("started %u\n", id);
      std::fflush(stdout);
      if (start >= 0)
        QTimer::singleShot(0, [&] {
          app.StartManager(static_cast<std::uint16_t>(start));
          std::printf("start %d done\n", start);
          std::fflush(stdout);
        });
      if (!screenshot.empty())
        QTimer::singleShot(300, [&] {
          if (app.main_frame()) app.main_frame()->grab().save(QString::fromStdString(screenshot));
          QApplication::quit();
        });
      if (quit_after >= 0)
        QTimer::singleShot(quit_after, [&] {
          if (app.main_frame()) app.main_frame()->close();
          QApplication::quit();
        });
      QApplication::exec();
      status = 0;
    }
    app.ExitInstance();
  }
  return status;
}
