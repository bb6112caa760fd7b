/*
 * Runs one media request in four steps that share a VQUT_JOB: prepare, dispatch, report, finish.
 * An error chain travels through them, with null meaning success so far; a failed preparation
 * skips dispatch but is still reported and cleaned up. Preparation fills job->set and
 * job->operation, which the later steps read, and dispatch relies on the service table for
 * mounting and for the operation itself. Whoever receives a chain owns it, so it is passed on,
 * reported or deleted.
 */
#include "mediajob/media_job.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "consoledata/console_records.h"
#include "database/db_key.h"
#include "database/db_record.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "drivers/fenmoth/media_driver.h"
#include "foundation/debug_file.h"
#include "foundation/files.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "jobnet/operation_names.h"
#include "jobproc/job_app.h"
#include "jobproc/media_buffer_pool.h"
#include "jobproc/parameter_helpers.h"
#include "mediajob/media_codes.h"
#include "services/error_manager.h"

namespace {

// The installation's max. processes as the operation's /#P value.
void seed_max_processes(CDB* db, VQUT_PARAMS* set) {
  qv::RecordPtr<DBSYSTEM> system(DBSYSTEM_New(db, CDB_KEY_TYPED));
  // A failed lookup is dropped and the priority keeps the value it had.
  if (ERRREC* e = DBREC_Search(system.get(), DBKEY_Find, DBKEY_Next)) {
    EH_Delete(e);
    return;
  }
  // The byte is narrowed to a signed 8-bit value, so 100 stays 100 while 200 would become -56.
  set->op->priority = static_cast<std::int8_t>(system->current->data[dbsystem::kMaxProcesses]);
}

// The media library's CRC verification level as the default verify mode.
void read_verify_level(CDB* db, VQUT_PARAMS* set) {
  qv::CdbRecordPtr record(DBBACKUP_New(db, CDB_KEY_LIBRARY));
  // The same buffer is the search key going in and the found record coming out, which is why image
  // can be read again after the search.
  std::uint8_t* image = record->current->data;
  std::memset(image, 0, dbbackup::kSize);
  std::memcpy(image + dbbackup::kName, db->currentMediaLibrary, CDB_LIBRARY_NAME_SIZE);
  if (ERRREC* e = DBREC_Search(record.get(), DBKEY_Find, qv::cdb_no_next)) {
    EH_Delete(e);
    return;
  }
  // Levels 0 to 2 map to fixed modes; another value, such as 3, selects VQUT_VERIFY_NONE.
  switch (image[dbbackup::kCrcLevel]) {
    case 0:
      VQUT_SetDefaultVerify(set, VQUT_VERIFY_NO);
      break;
    case 1:
      VQUT_SetDefaultVerify(set, VQUT_VERIFY_CALCULATE);
      break;
    case 2:
      VQUT_SetDefaultVerify(set, VQUT_VERIFY_YES);
      break;
    default:
      VQUT_SetDefaultVerify(set, VQUT_VERIFY_NONE);
      break;
  }
}

// The defaults are optional: a missing database, or one that fails to open, leaves the set
// unchanged and the request goes on.
void read_database_defaults(JOBAPP* app, VQUT_PARAMS* set) {
  if (!app || !app->controlDb) return;
  if (ERRREC* e = app->controlDb->Open()) {
    EH_Delete(e);
    return;
  }
  if (CDB* db = CDB_GetCurrent()) {
    if (ERRREC* e = db->OpenTables()) {
      EH_Delete(e);
    } else {
      seed_max_processes(db, set);
      read_verify_level(db, set);
    }
  }
  // Pairs with the successful Open above, so it also runs when the tables could not be opened.
  EH_Delete(app->controlDb->Close());
}

ERRREC* not_built(const std::string& what) {
  return EH_New(VQ_ERR_NOT_BUILT, nullptr, "%s", ("gorlind: " + what).c_str());
}

// Dispatch returns right after the mount for these codes, so a handler registered for one of them
// is not called.
bool mount_only(std::uint16_t code) {
  return code == VQUT_OP_MD || code == VQUT_OP_ME || code == 0x130A || code == 0x130D;
}

}  // namespace

// JOBOP_GetName hands over an allocated string, which is copied and freed here; a code without a
// name gives an empty text.
std::string VQUT_OperationName(std::uint16_t code) {
  char* name = JOBOP_GetName(code);
  std::string text = name ? name : "";
  MEM_Free(name);
  return text;
}

ERRREC* VQUT_PrepareRequest(VQUT_JOB* job, const qv::jcm::RunJob& request) {
  job->set = VQUT_PARAMS_New();
  VQUT_PARAMS* set = job->set;
  std::snprintf(set->paramFile, sizeof set->paramFile, "%s", request.parameterPath.c_str());
  // The database defaults go in before parsing, so that switches in the parameter file are applied
  // on top of them.
  read_database_defaults(job->app, set);
  // An early return leaves the set in the job; VQUT_FinishRequest deletes it.
  if (CMD_ParseOnce(set)) return CMD_TakeErrors(set);
  set->op->quiet = request.quiet;
  std::uint16_t code = set->op->opCode;
  if (code == 0 && set->verifyMode == VQUT_VERIFY_YES) code = set->op->opCode = VQUT_OP_MV;
  // Stored before the checks below, so that VQUT_ReportResult can name the operation when one of
  // them fails.
  job->operation = code;
  if (job->app) job->app->operationCode = code;
  if (code == 0 || code == 0xFFFF) return EH_New(VQ_ERR_NO_OPERATION, nullptr, nullptr);
  return VQUT_ValidateSwitches(job);
}

ERRREC* VQUT_ValidateSwitches(VQUT_JOB* job) {
  const std::uint32_t broken = VQUT_CheckSwitches(job->operation, VQUT_SwitchMask(job->set));
  if (!broken) return nullptr;
  ERRREC* chain = EH_New(broken, nullptr, nullptr);
  EH_Append(&chain, EH_New(VQ_ERR_NO_OPERATION, nullptr, nullptr));
  return chain;
}

namespace {

// Here user is the address of job->driverTrace, so that string must stay in place until end_trace
// removes the callback.
void trace_line(std::uintptr_t user, const char* text) {
  const auto* path = reinterpret_cast<const std::string*>(user);
  if (std::FILE* f = qv::open_installation_log(*path)) {
    std::fprintf(f, "%s\n", text);
    std::fclose(f);
  }
}

// The drives of the mounted media trace into a new file (with /W).
void start_trace(VQUT_JOB* job) {
  if (!job->set || !job->set->op || !job->set->op->wFlag || !job->app || !job->app->ehmgr) return;
  PATH* path = PATH_Clone(job->app->ehmgr->directory);
  int fd = -1;
  // The descriptor is closed at once because trace_line opens the file by its name for each line.
  if (path && qv::create_temp_file(path, nullptr, &fd) == 0) {
    ::close(fd);
    job->driverTrace = qv::path_full_text(path);
  }
  PATH_Delete(path);
  // An empty driverTrace means that no trace runs; end_trace relies on the same test.
  if (job->driverTrace.empty()) return;
  for (MEDIA_VOLUME* m : {job->firstMedium, job->secondMedium})
    if (m && m->drive)
      MD_DriveSetTrace(m->drive, trace_line, reinterpret_cast<std::uintptr_t>(&job->driverTrace));
}

// The callbacks are removed after a failure too, since they point into the job. A non-empty
// driverTrace also proves that app and ehmgr were present in start_trace.
void end_trace(VQUT_JOB* job, bool succeeded) {
  if (job->driverTrace.empty()) return;
  for (MEDIA_VOLUME* m : {job->firstMedium, job->secondMedium})
    if (m && m->drive) MD_DriveSetTrace(m->drive, nullptr, 0);
  if (!succeeded) return;
  ERRREC* record = EH_New(VQ_RECORD_TRACE, nullptr, "");
  EH_AttachFile(record, job->driverTrace.c_str(), 0);
  EHMGR* manager = job->app->ehmgr;
  // Printing is switched off just for this report, and the previous setting is put back.
  const std::uint8_t print = manager->printEnabled;
  manager->printEnabled = 0;
  EHMGR_ReportAndFree(manager, record);
  manager->printEnabled = print;
}

}  // namespace

ERRREC* VQUT_Dispatch(VQUT_JOB* job) {
  if (job->app)
    if (ERRREC* e = VQ_CheckCancel(job->app)) return e;
  if (!job->services || !job->services->mount) return not_built("mounting media");
  if (ERRREC* e = job->services->mount(job)) return e;
  if (mount_only(job->operation)) return nullptr;
  const auto at = job->services->handlers.find(job->operation);
  // An entry holding an empty function counts as missing. This test follows the mount, so the
  // media are already mounted when it fails.
  if (at == job->services->handlers.end() || !at->second)
    return not_built(VQUT_OperationName(job->operation));
  start_trace(job);
  ERRREC* e = at->second(job);
  end_trace(job, e == nullptr);
  return e;
}

// Takes over the chain. The result record is reported, deleted when there is no error manager, or
// appended behind the causes, which keeps the first cause in front.
ERRREC* VQUT_ReportResult(VQUT_JOB* job, ERRREC* chain) {
  const std::string name = VQUT_OperationName(job->operation);
  ERRREC* record = EH_New(VQUT_ERR_RESULT, nullptr, "%s", name.c_str());
  if (!chain) {
    if (job->app && job->app->ehmgr)
      EHMGR_ReportAndFree(job->app->ehmgr, record);
    else
      EH_Delete(record);
    return nullptr;
  }
  EH_Append(&chain, record);
  return chain;
}

void VQUT_FinishRequest(VQUT_JOB* job) {
  // A mount that failed halfway has usually set the manager already, so it is released here as
  // well. The release runs while job->set still exists.
  if (job->services && job->services->release &&
      (job->manager || job->firstMedium || job->secondMedium))
    job->services->release(job);
  job->manager = nullptr;
  job->firstMedium = job->secondMedium = nullptr;
  VQUT_PARAMS_Delete(job->set);
  job->set = nullptr;
}

ERRREC* VQUT_RunRequest(JOBAPP* app, const qv::jcm::RunJob& request, VQUT_SERVICES* services) {
  VQUT_JOB job;
  job.app = app;
  job.services = services;
  ERRREC* chain = VQUT_PrepareRequest(&job, request);
  if (!chain) chain = VQUT_Dispatch(&job);
  chain = VQUT_ReportResult(&job, chain);
  VQUT_FinishRequest(&job);
  return chain;
}

// The caller borrows the pool and must not delete it; the static pointer does that at program
// exit.
MX* VQUT_JobPool() {
  static const std::unique_ptr<MX, void (*)(MX*)> pool(MX_New(3, 8, 0x10000, MX_RESTORE_LIMIT),
                                                       MX_Delete);
  return pool.get();
}
