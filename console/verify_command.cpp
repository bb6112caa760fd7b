/*
 * Runs the database verifier over one installation and writes its outcome into that installation's
 * records. The verifier calls back into the progress window, which keeps the window answering and
 * carries the operator's cancel back as an error record. The two public functions are separate
 * steps, and the error chain passes between them through the caller.
 */
#include "console/verify_command.h"

#include "consoledata/console_helpers.h"
#include "consoledata/database_verifier.h"
#include "consoledata/status_database.h"
#include "database/system_control.h"
#include "foundation/clock.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "services/error_manager.h"

namespace qv::console {

namespace {

// One pending window message, while the window is open.
void pump(VerifyProgress* p) {
  if (!p->IsDone()) p->PumpOne();
}

void on_phase(void* argument, int phase, int) {
  auto* p = static_cast<VerifyProgress*>(argument);
  pump(p);
  // The message just pumped may have closed the window, so the state is read again before the
  // phase is shown.
  if (p->IsDone()) return;
  p->SetPhase(phase);
  // The phase stays in view for a second; the window still answers.
  const std::uint64_t end = qv::monotonic_ms() + kPhasePauseMs;
  while (!p->IsDone() && qv::monotonic_ms() < end) {
    p->PumpOne();
    qv::sleep_ms(20);
  }
}

void on_progress(void* argument, std::uint32_t records) {
  auto* p = static_cast<VerifyProgress*>(argument);
  pump(p);
  if (!p->IsDone()) p->SetItem(records);
}

ERRREC* on_poll(void* argument) {
  auto* p = static_cast<VerifyProgress*>(argument);
  pump(p);
  return p->IsDone() ? EH_New(kVerifyCancelled, nullptr, nullptr) : nullptr;
}

PATH* path_of(const std::string& text) {
  PATH* p = PATH_New(1024);
  PATH_SetText(p, text.c_str());
  return p;
}

}  // namespace

ERRREC* VerifyInstallation(const std::string& location, VerifyProgress* progress) {
  CDB* db = CDB_New(path_of(location), "4.0a", -1, ".KVB");
  if (!db) return EH_New(DB_ERR_NO_OPERATION, nullptr, "%s%s", "System Control Database", "new");
  DBCHECK_VERIFIER* verifier = DBCHECK_New(DBCHECK_MODE_CONTROL, db, nullptr);
  // The callbacks cast this pointer back from void*, so it must be stored as a VerifyProgress* and
  // not as a pointer to a derived window, whose address can differ.
  for (auto* slot :
       {&verifier->phaseArgument, &verifier->progressArgument, &verifier->pollArgument})
    *slot = progress;
  verifier->phase = on_phase;
  verifier->progress = on_progress;
  verifier->poll = on_poll;
  ERRREC* chain = DBCHECK_OpenLog(verifier);
  if (!chain) chain = DBCHECK_Run(verifier);
  // Cancelling arrives as an error like any other; it is dropped here so that a stopped run isn't
  // reported as a failure.
  if (chain && EH_Contains(chain, kVerifyCancelled)) {
    EH_Delete(chain);
    chain = nullptr;
  }
  // The verifier was built on the database, so it goes first.
  DBCHECK_Free(verifier);
  DB_Free(db);
  return chain;
}

void RecordVerification(const std::string& location, ERRREC* chain) {
  if (!chain) return;
  PATH* log_dir = path_of(location);
  PATH_Append(log_dir, "ZOR_LOG");
  // The log gets a clone, because log_dir itself is handed to the manager on the next line.
  LOGFILE* log = LOGFILE_New(PATH_Clone(log_dir));
  EHMGR* manager = EHMGR_New(log_dir, log, nullptr);
  EHMGR_SetApplicationName(manager, "VERIFY");
  manager->logEnabled = 1;
  manager->statusEnabled = 1;
  manager->displayEnabled = 0;
  manager->printEnabled = 0;
  PATH* dir = path_of(location);
  // A failure to open the status database is discarded, and the report is still made.
  EH_Delete(EHMGR_OpenStatusDatabase(manager, dir));
  PATH_Delete(dir);
  // The chain isn't deleted here: RunVerifyCommand goes on to pass it to ReportError.
  EHMGR_Report(manager, chain);
  EHMGR_CloseStatusDatabase(manager);
  EHMGR_Free(manager);
  LOGFILE_Free(log);
}

}  // namespace qv::console
