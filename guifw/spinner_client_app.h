// ZQSpinnerClientApp: the application class both graphical programs build
// on. It adds job monitoring to ZQMgrApp: the five kinds of job status
// window (templates made in PreInitInstance, in the order queued-job 19002,
// process 19000, job status 19001, migrate 19005, translate 19003, each in
// a ZQSpinChildWnd), the openers, and the idle polling that keeps every
// open window up to date.
//
// A program derives its application from it:
//
//   class ZQMyApp : public ZQSpinnerClientApp {
//    public:
//     ZQMyApp() { program_id_ = 2; main_frame_id_ = ...; }
//     ERRREC* PreInitInstance(const ZQPathBase& dir) override {
//       ERRREC* e = ZQSpinnerClientApp::PreInitInstance(dir);  // templates
//       // ... the program's own templates
//       return e;
//     }
//   };
//
// and, after a job was submitted or chosen in a queue listing, calls
// OpenJobStatus(job, session, pool): it raises the job's open window of any
// kind (jobs are the same when their job numbers are), or opens a queued-job
// window that hands over to the running-job window once the job server
// says where the job listens. A program may replace OpenSpinnerStatus, the
// opener the queued-job and process windows call for a job status window.
// Opening the installation again (OpenCurrentInstallation) closes every
// status window.
//
// Idle polling: every idle pass polls each open status window once, in
// template order; each poll handles at most one message and never waits on
// the network. The main frame forces a pass when the last one is more than
// a second old.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

#include "guifw/win_app.h"

struct ERRREC;
struct QJOB;
class ZQDatabasePool;
class ZQInstallationSession;
class ZQQJobStatusDocument;
class ZQSpinnerStatusDocument;
class ZQStatusDocument;
namespace qv::gui {
class DocTemplate;
}

class ZQSpinnerClientApp : public ZQMgrApp {
 public:
  ZQSpinnerClientApp();
  ~ZQSpinnerClientApp() override;
  static ZQSpinnerClientApp* Current();

  [[nodiscard]] ERRREC* PreInitInstance(const ZQPathBase& program_directory) override;
  bool OnIdle(long count) override;
  long GetLastIdleTime() override { return last_idle_; }
  void OpenCurrentInstallation() override;

  // Raises the job's open window, else opens a queued-job window; the new
  // document, or null (also when an open window was raised).
  ZQQJobStatusDocument* OpenJobStatus(const QJOB* job, ZQInstallationSession* session,
                                      ZQDatabasePool* pool);
  // The running-job windows at the job's listening address list (binary
  // form); the new document, or null after the error was shown.
  ZQSpinnerStatusDocument* OpenProcessWindow(const QJOB* job, std::uint16_t length,
                                             const void* list);
  virtual ZQSpinnerStatusDocument* OpenSpinnerStatus(const QJOB* job, std::uint16_t length,
                                                     const void* list);
  ZQSpinnerStatusDocument* OpenTranslateStatus(const QJOB* job, std::uint16_t length,
                                               const void* list);
  ZQSpinnerStatusDocument* OpenMigrateStatus(const QJOB* job, std::uint16_t length,
                                             const void* list);
  void CloseStatusDocuments();

  // The templates (null before PreInitInstance).
  qv::gui::DocTemplate* QueuedJobTemplate() const { return queued_; }
  qv::gui::DocTemplate* ProcessTemplate() const { return process_; }
  qv::gui::DocTemplate* JobStatusTemplate() const { return status_; }
  qv::gui::DocTemplate* TranslateTemplate() const { return translate_; }
  qv::gui::DocTemplate* MigrateTemplate() const { return migrate_; }
  // The open status documents of a template, in window order.
  std::vector<ZQStatusDocument*> OpenDocuments(qv::gui::DocTemplate* tmpl) const;

  // Makes the five templates and adds them (PreInitInstance does it; a test
  // application without the manager's start-up may call it).
  void AddStatusTemplates();

 protected:
  // The clock of the last idle time, for the tests.
  std::time_t (*now_)() = nullptr;

 private:
  ZQSpinnerStatusDocument* OpenRunning(qv::gui::DocTemplate* tmpl, const QJOB* job,
                                       std::uint16_t length, const void* list);
  qv::gui::DocTemplate* queued_ = nullptr;
  qv::gui::DocTemplate* process_ = nullptr;
  qv::gui::DocTemplate* status_ = nullptr;
  qv::gui::DocTemplate* translate_ = nullptr;
  qv::gui::DocTemplate* migrate_ = nullptr;
  long last_idle_ = 0;
};

// 1 when the catalog's entry 0x800A2 (class 1) is "TRUE" in any case, else
// 0 (also when there is no such entry).
int WAPP_IsHsmEnabled();
