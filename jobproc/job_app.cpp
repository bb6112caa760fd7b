/*
 * Builds, opens and tears down the state that a job program shares: paths, error manager, message
 * catalog, control database, cancel flag and logs. VQ_InitJobApp comes first and creates the
 * objects, VQ_OpenInstallation then opens the databases, and VQ_TermJobApp releases what was made.
 * A process-wide pointer to the application lets the database engine's fatal handler reach the
 * error manager. Cancelling is cooperative: a signal thread or VQ_RequestCancel sets a flag, and
 * VQ_CheckCancel turns it into an error record when the job asks.
 */
#include "jobproc/job_app.h"

#include "jobproc/job_scratch.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "consoledata/status_database.h"
#include "database/isam/isam.h"
#include "foundation/cleanup.h"
#include "foundation/clock.h"
#include "foundation/collection.h"
#include "foundation/debug_file.h"
#include "foundation/files.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "jobnet/tli_endpoint.h"
#include "jobproc/connection_cache.h"
#include "jobproc/job_logins.h"
#include "jobproc/status_purge.h"
#include "platform/net/net_settings.h"
#include "services/error_manager.h"
#include "services/message_catalog.h"

namespace {

JOBAPP* g_app = nullptr;
VQ_SCD_FACTORY g_scd_factory = nullptr;
qv::TeardownObserver g_observer = nullptr;

void observe(const char* step) {
  if (g_observer) g_observer(step);
}

PATH* new_path(const char* text) {
  PATH* path = PATH_New(1024);
  PATH_SetText(path, text);
  return path;
}

LOGFILE* new_holder(PATH* path) { return new LOGFILE{path, nullptr, 0}; }

// The holder owns its path and its stream, so a path given to a holder must not be deleted
// elsewhere.
void free_holder(LOGFILE* holder) {
  if (!holder) return;
  if (holder->stream) std::fclose(holder->stream);
  PATH_Delete(holder->path);
  delete holder;
}

bool same_directory(const PATH* a, const PATH* b) {
  return std::strcmp(qv::path_full_text(a), qv::path_full_text(b)) == 0;
}

// The program path with its file name cut off (a clone).
PATH* program_directory(JOBAPP* app) {
  // The program path is a Linux path or one of the system's forms: cut at
  // the last separator of either kind.
  std::string text = qv::path_full_text(app->programPath);
  const std::size_t cut = text.find_last_of("/\\");
  if (cut == std::string::npos) {
    text = ".";
  } else {
    // "/opt/job/run" becomes "/opt/job". For "/run" the separator is kept, giving "/" instead of
    // an empty text, and a bare "run" becomes ".".
    text.resize(cut == 0 ? 1 : cut);
  }
  return new_path(text.c_str());
}

bool directory_exists(const PATH* path) {
  std::string linux_path;
  if (qv::path_to_linux(path, &linux_path) != 0) return false;
  return ::access(linux_path.c_str(), F_OK) == 0;
}

void VQ_OnDatabaseFatal(int number) {
  // The mask keeps the number in the low 16 bits, so a negative one cannot spoil the upper part:
  // 12 gives 0x2000C and -1 gives 0x2FFFF.
  ERRREC* record = EH_New(0x20000u | static_cast<std::uint32_t>(number & 0xFFFF), nullptr, nullptr);
  if (g_app && g_app->ehmgr) {
    EHMGR_ReportFreeAndHook(g_app->ehmgr, record);
  } else {
    EH_Delete(record);
  }
}

// Waits for the console signals, which must be blocked in every thread for sigwait to receive them
// reliably. The stopping flag is read after each wake-up, so the SIGTERM sent by JOBCANCEL_Delete
// ends the thread and is not taken for a cancel request.
void signal_thread(JOBCANCEL* cancel) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  for (;;) {
    int signal_number = 0;
    if (sigwait(&set, &signal_number) != 0) continue;
    if (cancel->stopping.load()) return;
    cancel->flag.store(1);
  }
}

}  // namespace

VQ_SCD_FACTORY VQ_SetSystemControlFactory(VQ_SCD_FACTORY factory) {
  VQ_SCD_FACTORY previous = g_scd_factory;
  g_scd_factory = factory;
  return previous;
}

JOBAPP* VQ_CurrentJobApp() { return g_app; }

namespace qv {
TeardownObserver vq_set_teardown_observer(TeardownObserver observer) {
  TeardownObserver previous = g_observer;
  g_observer = observer;
  return previous;
}

// Fills a gap only: a bind address from the environment or from the settings stays in force. It
// changes the process environment, so it belongs before other threads that might read it.
void vq_default_bind_to_loopback() {
  if (std::getenv("QUORVANDEL_NET_BIND")) return;
  if (!qv::net::net_setting("bind").empty()) return;
  ::setenv("QUORVANDEL_NET_BIND", "127.0.0.1", 0);
}
}  // namespace qv

void VQ_ExitProgram(int status) {
  // The clean-ups run first so that whatever they write to open streams is still flushed.
  CLEANUP_RunAll();
  std::fflush(nullptr);
  std::exit(status);
}

void VQ_OutOfMemory() {
  // Prints "0x7c-12 : Out of Memory Exception." straight to stderr, since building an error record
  // would itself need memory.
  std::fprintf(stderr, "%#x-%d : Out of Memory Exception.\n", 124, 12);
  VQ_ExitProgram(VQ_EXIT_OUT_OF_MEMORY);
}

const char* VQ_ProgramName(JOBAPP* app) {
  if (!app || !app->programPath) return "";
  const char* text = qv::path_full_text(app->programPath);
  // "/opt/job/run" gives "run", and a path ending in a separator gives an empty name. The result
  // points into the path's text and is not a copy.
  const char* name = text;
  for (const char* p = text; *p; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

void VQ_ReportDriverTrace(JOBAPP* app) {
  if (!app || !app->ehmgr) return;
  ERRREC* record = EH_New(VQ_RECORD_DRIVER_TRACE, nullptr, "");
  if (LOGFILE* trace = app->driverTrace) {
    // Flushed before the file is attached, so that trace lines still in the stream's buffer are in
    // it.
    if (trace->stream) std::fflush(trace->stream);
    std::string path;
    if (qv::path_to_linux(trace->path, &path) == 0) (void)EH_AttachFile(record, path.c_str(), 0);
  }
  // Printing is off for this one report only. The former value is put back, not a plain 1, so that
  // printing already turned off by VQ_RequestCancel stays off.
  const std::uint8_t print = app->ehmgr->printEnabled;
  app->ehmgr->printEnabled = 0;
  EHMGR_ReportAndFree(app->ehmgr, record);
  app->ehmgr->printEnabled = print;
}

void VQ_EnableNetworkTrace(TliEndpoint* endpoint, const char* path, const char* program_name) {
  for (std::uint32_t i = 0; i < qv::netipc::provider_count(endpoint); ++i) {
    NETIPC_EnableTrace(qv::netipc::provider_at(endpoint, i), path, program_name);
  }
}

JOBCANCEL* JOBCANCEL_New() {
  auto* cancel = new JOBCANCEL;
  // Block the console signals in this thread (and so in every thread made
  // after it); the signal thread alone takes them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  CLEANUP_CreateLock();
  cancel->signalThread = std::thread(signal_thread, cancel);
  return cancel;
}

void JOBCANCEL_Delete(JOBCANCEL* cancel) {
  if (!cancel) return;
  // Must be set before the signal is sent. Otherwise the thread could wake, see no stop, record a
  // cancel and wait again, and the join would never return.
  cancel->stopping.store(1);
  if (cancel->signalThread.joinable()) {
    pthread_kill(cancel->signalThread.native_handle(), SIGTERM);
    cancel->signalThread.join();
  }
  delete cancel;
}

void VQ_RequestCancel(JOBAPP* app) {
  if (!app) return;
  if (app->cancel) app->cancel->flag.store(1);
  // Unlike a console signal, which only sets the flag, this also stops the error manager's
  // printing.
  if (app->ehmgr) app->ehmgr->printEnabled = 0;
}

ERRREC* VQ_CheckCancel(JOBAPP* app) {
  // Nothing here clears the flag, so once it is set each call returns a new record, which the
  // caller has to free or pass on.
  if (app && app->cancel && app->cancel->flag.load()) {
    return EH_New(VQ_ERR_CANCELLED, nullptr, nullptr);
  }
  return nullptr;
}

int VQ_InitJobApp(JOBAPP* app, const char* program_path, const char* install_dir) {
  *app = JOBAPP{};
  g_app = app;
  // Made before the other services, so that any thread they start inherits the blocked signals.
  app->cancel = JOBCANCEL_New();
  app->startTime = qv::wall_seconds();
  app->programPath = new_path(program_path);
  if (install_dir) {
    app->installDir = new_path(install_dir);
    // A clone is needed because free_holder deletes the log's path while VQ_TermJobApp deletes
    // installDir separately.
    app->errorLog = new_holder(PATH_Clone(app->installDir));
  } else {
    app->errorLog = new_holder(program_directory(app));
  }
  app->ehmgr = EHMGR_New(PATH_Clone(app->errorLog->path), app->errorLog, nullptr);
  EHMGR_SetCurrent(app->ehmgr);
  EHMGR_SetApplicationName(app->ehmgr, VQ_ProgramName(app));
  app->catalog = RSC_New(PATH_Clone(app->errorLog->path), VQ_CATALOG_VERSION);
  RSC_SetCurrent(app->catalog);
  // Without an installed factory controlDb stays null; that is not an error until
  // VQ_OpenInstallation needs it.
  if (g_scd_factory) {
    app->controlDb = g_scd_factory(PATH_Clone(app->errorLog->path), VQ_CATALOG_VERSION, ".KVB");
  }
  app->loginCache = CL_NewPtr(1024, 15);
  // The file name is added last on purpose of order: until this line the log's path is the bare
  // directory, which the error manager, catalog and control database above are given as clones.
  return PATH_Append(app->errorLog->path, VQ_ERROR_LOG_NAME);
}

// Releases in an order that keeps the error manager alive until the connections, control database
// and catalog are gone, so that errors from closing connections can still be reported.
void VQ_TermJobApp(JOBAPP* app) {
  if (!app) return;
  if (app->logins) {
    observe("connection cache");
    if (app->logins->cache) {
      if (ERRREC* chain = NATV_CloseAll(app->logins->cache)) {
        if (app->ehmgr) {
          EHMGR_ReportAndFree(app->ehmgr, chain);
        } else {
          EH_Delete(chain);
        }
      }
    }
    delete app->logins;
    app->logins = nullptr;
  }
  observe("paths");
  PATH_Delete(app->installDir);
  PATH_Delete(app->programPath);
  app->installDir = app->programPath = nullptr;
  observe("login cache");
  if (app->loginCache) CL_Delete(app->loginCache);
  app->loginCache = nullptr;
  observe("system control database");
  delete app->controlDb;
  app->controlDb = nullptr;
  observe("catalog");
  if (app->catalog) RSC_Delete(app->catalog);
  app->catalog = nullptr;
  observe("cancel");
  JOBCANCEL_Delete(app->cancel);
  app->cancel = nullptr;
  observe("error manager");
  if (app->ehmgr) {
    // Withdrawn as the current manager before it is deleted, so that EHMGR_Get cannot return a
    // freed one.
    if (EHMGR_Get() == app->ehmgr) EHMGR_SetCurrent(nullptr);
    EHMGR_Delete(app->ehmgr);
  }
  app->ehmgr = nullptr;
  // Freed after the error manager, which was given this holder when it was made.
  free_holder(app->errorLog);
  free_holder(app->driverTrace);
  app->errorLog = app->driverTrace = nullptr;
  observe("database engine");
  CT_Free();
  if (g_app == app) g_app = nullptr;
}

namespace {

// The catalog is only read while a job runs (its files are opened read-only
// and shared), and every report looks up several entries per record: one
// open level is held for the job, so that a lookup does not open and close
// the files each time. The teardown's RSC_Delete closes them. A failure
// leaves the lookups opening the files themselves.
void hold_catalog_open(RSC* catalog) { EH_Delete(RSC_OpenDatabase(catalog)); }

}  // namespace

// Tries the installation directory first and the program's directory second, the latter only when
// an installation directory was given and the two differ. If both fail, the result holds one
// record per directory; if the second works, the first failure is forgotten.
ERRREC* VQ_OpenCatalog(JOBAPP* app) {
  PATH* first_dir = app->installDir ? app->installDir : app->programPath;
  ERRREC* chain = RSC_Open(app->catalog);
  if (!chain) {
    hold_catalog_open(app->catalog);
    return nullptr;
  }
  EH_Delete(chain);
  PATH* program_dir = program_directory(app);
  ERRREC* result = EH_New(VQ_ERR_CATALOG, nullptr, "%s", qv::path_display_text(first_dir).c_str());
  if (app->installDir && !same_directory(program_dir, app->installDir)) {
    RSC* retry = RSC_New(PATH_Clone(program_dir), VQ_CATALOG_VERSION);
    if (ERRREC* again = RSC_Open(retry)) {
      EH_Delete(again);
      RSC_Delete(retry);
      // The failed retry is gone, so the application's own catalog is named as the current one
      // again.
      RSC_SetCurrent(app->catalog);
      EH_Append(&result,
                EH_New(VQ_ERR_CATALOG, nullptr, "%s", qv::path_display_text(program_dir).c_str()));
    } else {
      // The application takes over the retry catalog, and VQ_TermJobApp will delete it in place of
      // the one deleted here.
      RSC_Delete(app->catalog);
      app->catalog = retry;
      RSC_SetCurrent(retry);
      hold_catalog_open(retry);
      EH_Delete(result);
      result = nullptr;
    }
  }
  PATH_Delete(program_dir);
  return result;
}

void VQ_PlaceErrorLog(JOBAPP* app) {
  if (!app->installDir) return;
  PATH* program_dir = program_directory(app);
  // The log moves beside the program only when the installation directory is missing; an existing
  // one keeps it. The copy replaces the whole path, so the file name has to be added again.
  if (!same_directory(program_dir, app->installDir) && !directory_exists(app->installDir)) {
    PATH_Copy(program_dir, app->errorLog->path);
    PATH_Append(app->errorLog->path, VQ_ERROR_LOG_NAME);
  }
  PATH_Delete(program_dir);
}

namespace {

// The Status Database of the installation takes every reported chain from
// here on; its old messages are purged. Failures are reported, and the job
// goes on without it.
void open_status_database(JOBAPP* app) {
  const PATH* directory = app->installDir ? app->installDir : app->ehmgr->directory;
  // Never made here: a database stands in an installation that exists.
  if (!directory_exists(directory)) return;
  if (ERRREC* err = EHMGR_OpenStatusDatabase(app->ehmgr, directory)) {
    EHMGR_ReportAndFree(app->ehmgr, err);
    return;
  }
  if (ERRREC* err = VQ_PurgeStatusDatabase(app->ehmgr)) EHMGR_ReportAndFree(app->ehmgr, err);
}

}  // namespace

ERRREC* VQ_OpenInstallation(JOBAPP* app) {
  CT_SetFatalHandler(VQ_OnDatabaseFatal);
  // An engine that cannot start ends the function here, before the log is placed and leftover
  // scratch files are removed.
  if (int n = CT_Init(3, 132, 4); n != 0) {
    ERRREC* chain = EH_New(0x20000u | static_cast<std::uint32_t>(n & 0xFFFF), nullptr, nullptr);
    EH_Append(&chain, EH_New(VQ_ERR_STARTUP, nullptr, nullptr));
    return chain;
  }
  ERRREC* chain = VQ_OpenCatalog(app);
  // A catalog failure skips both databases, but the log is still placed and leftovers are still
  // removed before the chain is returned.
  if (!chain) {
    std::string shown =
        qv::path_display_text(app->installDir ? app->installDir : app->errorLog->path);
    if (!app->controlDb) {
      EH_Append(&chain, EH_New(VQ_ERR_NO_CONTROL_DB, nullptr, nullptr));
      EH_Append(&chain, EH_New(VQ_ERR_CONTROL_DB, nullptr, "%s", shown.c_str()));
      return chain;
    }
    if (ERRREC* err = app->controlDb->Open()) {
      // The cause goes in first and the general record after it, because VQ_MakeResult reports the
      // code of the first record.
      EH_Append(&chain, err);
      EH_Append(&chain, EH_New(VQ_ERR_CONTROL_DB, nullptr, "%s", shown.c_str()));
      return chain;
    }
    // The open only proves that the database can be used. It is closed again at once, and the
    // close result does not affect the start.
    EH_Delete(app->controlDb->Close());
    open_status_database(app);
  }
  VQ_PlaceErrorLog(app);
  // What killed jobs left in the installation directory.
  if (app->installDir) {
    std::string dir;
    if (qv::path_to_linux(app->installDir, &dir) == 0) qv::remove_dead_job_scratch(dir);
  }
  return chain;
}

void VQ_WriteJobLog(JOBAPP* app, const char* text) {
  if (!app || !app->jobLogOpen || !app->jobLog) return;
  // Opened and closed around each line. A line reads like "14:05:09 -- text", and a log that
  // cannot be opened loses the line without an error.
  std::FILE* file = LOG_Open(app->jobLog);
  if (!file) return;
  char stamp[32];
  std::time_t now = qv::wall_seconds();
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%H:%M:%S -- ", &local);
  std::fputs(stamp, file);
  std::fputs(text, file);
  std::fputs("\n", file);
  LOG_Close(app->jobLog);
}

void VQ_OpenJobLog(JOBAPP* app) {
  if (!app || app->jobLogOpen) return;
  // Set before the file exists and taken back if none can be created. It has to be 1 by the time
  // the header is written, as VQ_WriteJobLog ignores calls without it.
  app->jobLogOpen = 1;
  PATH* path = PATH_Clone(app->ehmgr->directory);
  int fd = -1;
  if (qv::create_temp_file(path, nullptr, &fd) != 0) {
    PATH_Delete(path);
    app->jobLogOpen = 0;
    return;
  }
  ::close(fd);
  app->jobLog = new_holder(path);
  char* title = nullptr;
  std::string title_text;
  // A title that cannot be read is left empty, and the log is started all the same.
  if (ERRREC* err = RSC_GetText(RSC_GetCurrent(), &title, 1, VQ_JOB_LOG_TITLE_ID)) {
    EH_Delete(err);
  } else if (title) {
    title_text = title;
  }
  MEM_Free(title);
  char date[16];
  std::time_t now = qv::wall_seconds();
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(date, 11, "%m/%d/%y", &local);
  // The header's own newline and the one VQ_WriteJobLog adds leave an empty line below it.
  std::string header = std::string(VQ_ProgramName(app)) + " - " + title_text + " * " + date + "\n";
  VQ_WriteJobLog(app, header.c_str());
}

void VQ_CloseJobLog(JOBAPP* app) {
  if (!app || !app->jobLogOpen) return;
  ERRREC* record = EH_New(VQ_ERR_JOB_LOG, nullptr, nullptr);
  if (app->jobLog) {
    // The log is attached and reported before its holder is freed, because the record takes its
    // path from there. Freeing the holder does not delete the file.
    EH_AttachFile(record, qv::path_full_text(app->jobLog->path), 0);
  }
  if (EHMGR* manager = EHMGR_Get()) {
    EHMGR_ReportAndFree(manager, record);
  } else {
    EH_Delete(record);
  }
  free_holder(app->jobLog);
  app->jobLog = nullptr;
  app->jobLogOpen = 0;
}
