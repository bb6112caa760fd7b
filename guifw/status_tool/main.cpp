// qv-status: the status window of one queued job, on the status-window
// application the graphical programs derive from.
//
//   qv-status --program-dir DIR --installation NAME|ID --job N
//
// Opens the installation (registered in the installation database of DIR,
// whose catalog and resource module it uses), finds job N in its job queue
// and opens the job's status window, which hands over to the running job's
// window once the job server says where the job listens.
//
// For the operator at a script (and the system tests), standard output
// tells what the windows show, one line per change:
//   window <form> <title>        a status window opened (its form id)
//   gone <form>                  it closed
//   field <form> <id> <text>     a field of a window changed
//   picklist <rows>              the media pick list is shown
//   row <n> <text>               its lines
//   alert <n> of <m>             the alert dialog is shown, then
//   alert-title <text>           its record's title and
//   choice <n> <text>            its choices
//   alert-end                    the end of what the alert shows
//   box <text>                   a message box (answered OK)
// and standard input takes the operator's actions, one per line:
//   pick <row>                   choose a medium of the pick list (OK)
//   scan                         the pick list's Scan
//   alert-ok [n]                 answer the alert with choice n (else the
//                                checked one)
//   alert-print <file>           the alert's Print, into that PDF file (the
//                                print dialog answered: all pages)
//   click <form> <id>            a button of a status window
//   screenshot <form> <file>     a picture of the window (PNG)
//   quit                         close the windows and end
// Exit status: 0 after quit or when the last window closed, 2 for a wrong
// command line, 3 when the installation or the job cannot be opened.
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "guifw/job_windows.h"
#include "guifw/print_job.h"
#include "guifw/spinner_client_app.h"
#include "jobnet/installation_manager.h"
#include "jobnet/installation_session.h"
#include "jobnet/job_queue.h"

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

class StatusApp : public ZQSpinnerClientApp {
 public:
  explicit StatusApp(const std::string& dir) {
    program_id_ = 0;  // any number of copies
    splash_id_ = 0;
    program_directory_override_ = dir;
  }
};

struct Seen {
  std::string title;
  std::map<std::uint16_t, std::string> fields;
};

class Operator {
 public:
  explicit Operator(StatusApp& app) : app_(app) {}

  void Watch() {
    std::set<QWidget*> present;
    for (QMdiSubWindow* w : app_.main_frame()->mdi()->subWindowList()) {
      auto* frame = dynamic_cast<ZQSpinChildWnd*>(w);
      if (!frame || frame->IsClosing()) continue;
      present.insert(frame);
      const std::uint16_t form = frame->doc_template()->resource_id();
      Seen& seen = seen_[frame];
      if (seen.title.empty() && !frame->windowTitle().isEmpty()) {
        seen.title = frame->windowTitle().toStdString();
        forms_[frame] = form;
        say("window " + std::to_string(form) + " " + seen.title);
      }
      auto* view = dynamic_cast<qv::gui::FormView*>(frame->view());
      if (!view) continue;
      for (std::uint16_t id = 19100; id < 19200; ++id) {
        auto* l = dynamic_cast<QLabel*>(view->Item(id));
        if (!l) continue;
        const std::string text = l->text().toStdString();
        auto it = seen.fields.find(id);
        if (it == seen.fields.end() ? !text.empty() : it->second != text) {
          seen.fields[id] = text;
          say("field " + std::to_string(form) + " " + std::to_string(id) + " " + text);
        }
      }
      WatchPrompts(frame);
    }
    for (auto it = seen_.begin(); it != seen_.end();) {
      if (present.count(it->first)) {
        ++it;
        continue;
      }
      say("gone " + std::to_string(forms_[it->first]));
      forms_.erase(it->first);
      it = seen_.erase(it);
    }
    if (seen_.empty() && had_window_) QApplication::quit();
    if (!seen_.empty()) had_window_ = true;
  }

  void Command(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "quit") {
      app_.CloseStatusDocuments();
      QApplication::quit();
    } else if (verb == "pick" || verb == "scan") {
      ZQMediaPickListDialog* d = PickList();
      if (!d) return say("error no pick list");
      if (verb == "pick") {
        int row = 0;
        in >> row;
        d->List()->setCurrentRow(row);
        Click(d->Item(1));
      } else {
        Click(d->Item(19140));
      }
    } else if (verb == "alert-ok") {
      // alert-ok [choice]: the choice's radio button, then OK.
      ZQServerAlertDialog* d = Alert();
      if (!d) return say("error no alert");
      int choice = -1;
      in >> choice;
      if (choice >= 0 && choice < 4)
        if (auto* b =
                dynamic_cast<QAbstractButton*>(d->Item(static_cast<std::uint16_t>(19130 + choice))))
          b->setChecked(true);
      Click(d->Item(1));
    } else if (verb == "alert-print") {
      ZQServerAlertDialog* d = Alert();
      if (!d) return say("error no alert");
      std::string file;
      in >> file;
      ZQPrintJob::SetDialog([file](QPrinter& printer, ZQPrintInfo&) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(file));
        return true;
      });
      Click(d->Item(19180));
      ZQPrintJob::SetDialog(nullptr);
      say("printed " + file);
    } else if (verb == "click" || verb == "screenshot") {
      int form = 0;
      in >> form;
      ZQSpinChildWnd* frame = Frame(static_cast<std::uint16_t>(form));
      if (!frame) return say("error no window " + std::to_string(form));
      if (verb == "click") {
        int id = 0;
        in >> id;
        auto* view = dynamic_cast<qv::gui::FormView*>(frame->view());
        Click(view ? view->Item(static_cast<std::uint16_t>(id)) : nullptr);
      } else {
        std::string file;
        in >> file;
        say(frame->grab().save(QString::fromStdString(file)) ? "saved " + file
                                                             : "error cannot save " + file);
      }
    } else if (!verb.empty()) {
      say("error unknown command " + verb);
    }
  }

 private:
  static void Click(QWidget* w) {
    if (auto* b = dynamic_cast<QAbstractButton*>(w))
      b->click();
    else
      say("error no such button");
  }
  ZQSpinChildWnd* Frame(std::uint16_t form) {
    for (QMdiSubWindow* w : app_.main_frame()->mdi()->subWindowList()) {
      auto* frame = dynamic_cast<ZQSpinChildWnd*>(w);
      if (frame && !frame->IsClosing() && frame->doc_template()->resource_id() == form)
        return frame;
    }
    return nullptr;
  }
  ZQMediaPickListDialog* PickList() {
    for (auto& [frame, seen] : seen_) {
      auto* doc =
          dynamic_cast<ZQSpinnerStatusDocument*>(static_cast<ZQSpinChildWnd*>(frame)->document());
      if (doc && doc->PendingMediaRequest() && doc->PendingMediaRequest()->Dialog() &&
          doc->PendingMediaRequest()->Dialog()->isVisible())
        return doc->PendingMediaRequest()->Dialog();
    }
    return nullptr;
  }
  ZQServerAlertDialog* Alert() {
    for (auto& [frame, seen] : seen_) {
      auto* doc =
          dynamic_cast<ZQSpinnerStatusDocument*>(static_cast<ZQSpinChildWnd*>(frame)->document());
      if (doc && doc->PendingAlert() && doc->PendingAlert()->Dialog() &&
          doc->PendingAlert()->Dialog()->isVisible())
        return doc->PendingAlert()->Dialog();
    }
    return nullptr;
  }
  void WatchPrompts(ZQSpinChildWnd* frame) {
    auto* doc = dynamic_cast<ZQSpinnerStatusDocument*>(frame->document());
    if (!doc) return;
    ZQMediaPickListDialog* pick =
        doc->PendingMediaRequest() ? doc->PendingMediaRequest()->Dialog() : nullptr;
    if (pick && pick->isVisible() && !shown_.count(pick)) {
      shown_.insert(pick);
      say("picklist " + std::to_string(pick->List()->count()));
      for (int i = 0; i < pick->List()->count(); ++i)
        say("row " + std::to_string(i) + " " + pick->List()->item(i)->text().toStdString());
    }
    ZQServerAlertDialog* alert = doc->PendingAlert() ? doc->PendingAlert()->Dialog() : nullptr;
    if (alert && alert->isVisible() && !shown_.count(alert)) {
      shown_.insert(alert);
      say("alert " + std::to_string(alert->index()) + " of " + std::to_string(alert->count()));
      if (auto* title = dynamic_cast<QLabel*>(alert->Item(19122)))
        say("alert-title " + title->text().toStdString());
      for (std::size_t i = 0; i < alert->choices().size(); ++i)
        say("choice " + std::to_string(i) + " " + alert->choices()[i].text);
      say("alert-end");
    }
    if (!pick && !alert) shown_.clear();
  }

  StatusApp& app_;
  std::map<QWidget*, Seen> seen_;
  std::map<QWidget*, std::uint16_t> forms_;
  std::set<QWidget*> shown_;
  bool had_window_ = false;
};

// The installation by name or id; 0 when none.
int find_installation(ZQInstallationManager* manager, const std::string& which) {
  char* end = nullptr;
  const long id = std::strtol(which.c_str(), &end, 10);
  if (!which.empty() && *end == '\0') return static_cast<int>(id);
  for (int i = 1; i < 1000; ++i) {
    char name[256] = {};
    ERRREC* err = manager->GetInstallationName(i, name);
    if (err) {
      EH_Delete(err);
      continue;
    }
    if (which == name) return i;
  }
  return 0;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "qv-status: %s\n", why.c_str());
  return 3;
}

std::string code_of(ERRREC* err) {
  char code[qv::kEhCodeTextSize];
  std::string s = EH_FormatCode(err, code);
  EH_Delete(err);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, installation;
  long number = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "qv-status: %s needs a value\n", a.c_str());
      return 2;
    }
    const std::string v = argv[++i];
    if (a == "--program-dir") {
      dir = v;
    } else if (a == "--installation") {
      installation = v;
    } else if (a == "--job") {
      char* end = nullptr;
      number = std::strtol(v.c_str(), &end, 10);
      if (*end || number <= 0 || number > static_cast<long>(JOBQ_MAX_JOB_NUMBER)) {
        std::fprintf(stderr, "qv-status: --job takes a job number from 1 to %u\n",
                     static_cast<unsigned>(JOBQ_MAX_JOB_NUMBER));
        return 2;
      }
    } else {
      std::fprintf(stderr, "qv-status: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (dir.empty() || installation.empty() || number < 0) {
    std::fprintf(stderr, "usage: qv-status --program-dir DIR --installation NAME|ID --job N\n");
    return 2;
  }
  QApplication qt(argc, argv);
  qv::gui::SetMessageBoxResponder([](const std::string& text, unsigned) {
    say("box " + text);
    return qv::gui::kIdOk;
  });
  int status = 3;
  {
    StatusApp app(dir);
    if (!app.InitInstance()) {
      app.ExitInstance();
      return fail("the program cannot start");
    }
    ZQInstallationManager* manager = app.GetInstallationManager();
    const int id = manager ? find_installation(manager, installation) : 0;
    if (id <= 0) {
      app.ExitInstance();
      return fail("no installation " + installation);
    }
    // The installation is the program's current one (an alert prints under it).
    manager->SetCurrentInstallation(id);
    ZQDatabasePool pool(app.GetConnectionTable(), manager, app.GetMessageCatalog());
    auto session = std::make_unique<ZQInstallationSession>();
    if (ERRREC* err = pool.OpenSessionById(id, session.get())) {
      app.ExitInstance();
      return fail("the installation cannot be opened: " + code_of(err));
    }
    QJOB* job = nullptr;
    {
      ZQPath location;
      session->GetLocation(location);
      JOBQ* queue = JOBQ_NewQueue();
      CL* jobs = nullptr;
      ERRREC* err = JOBQ_OpenQueue(queue, location.GetPath());
      if (!err) err = JOBQ_ListJobs(queue, &jobs);
      if (!err) {
        for (std::uint32_t i = 0; i < jobs->count && !job; ++i) {
          void* element = nullptr;
          EH_Delete(CL_Get(jobs, i, &element));
          auto* j = static_cast<QJOB*>(element);
          if (j && j->jobId.number == static_cast<std::uint32_t>(number)) job = JOBQ_CopyJob(j);
        }
        JOBQ_FreeJobList(jobs);
      }
      JOBQ_FreeQueue(queue);
      if (err) {
        app.ExitInstance();
        return fail("the job queue cannot be read: " + code_of(err));
      }
    }
    if (!job) {
      app.ExitInstance();
      return fail("job " + std::to_string(number) + " is not in the job queue");
    }
    Operator op(app);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
      char buffer[512];
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) {
        input.setEnabled(false);
        return;
      }
      pending.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t at; (at = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, at);
        pending.erase(0, at + 1);
        op.Command(line);
      }
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { op.Watch(); });
    watch.start(50);
    const bool opened = app.OpenJobStatus(job, session.get(), &pool) != nullptr;
    JOBQ_FreeJob(job);
    if (opened) {
      QApplication::exec();
      status = 0;
    }
    app.CloseStatusDocuments();
    QApplication::processEvents();
    app.ExitInstance();
  }
  return status;
}
