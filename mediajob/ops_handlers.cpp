/*
 * Connects the job's mounted media to the operations by filling the handler table with functions
 * that share one pattern. A handler builds a set of hooks from the job, runs its operation on them
 * and then updates the job's medium pointers. That last step matters because an operation may
 * unload a medium, and the job must not keep a pointer to it.
 */
#include "mediajob/ops_handlers.h"

#include <memory>

#include "database/system_control.h"
#include "jobproc/job_app.h"
#include "jobproc/media_manager.h"
#include "jobproc/progress.h"
#include "jobproc/status_link.h"
#include "mediajob/ops_drive_test.h"
#include "mediajob/ops_media_browser.h"
#include "mediajob/ops_media_copy.h"
#include "mediajob/ops_medium.h"
#include "services/error_manager.h"

namespace {

// The result is returned by value, so the hooks capture pointers and copies instead of references
// to locals. The job's application and progress display must outlive it.
VQUT_OPS ops_of(VQUT_JOB* job) {
  VQUT_OPS ops;
  ops.manager = job->manager;
  ops.medium = job->firstMedium;
  ops.progress = job->manager ? job->manager->progress : nullptr;
  JOBAPP* app = job->app;
  EHMGR* ehmgr = app ? app->ehmgr : nullptr;
  ops.ask = [ehmgr](ERRREC* chain, std::uint32_t reply_set) -> std::uint16_t {
    const std::uint16_t reply = VQ_AskOperator(ehmgr, chain, reply_set);
    // The question takes over the chain: it is freed once the reply is in, so the caller must not
    // use it again.
    EH_Delete(chain);
    return reply;
  };
  ops.report = [ehmgr](ERRREC* chain) {
    if (ehmgr)
      EHMGR_ReportAndFree(ehmgr, chain);
    else
      EH_Delete(chain);
  };
  SPUI* progress = ops.progress;
  ops.show = [progress](const char* text) {
    if (progress) SPUI_ShowText(progress, text);
  };
  ops.checkCancel = [app]() -> ERRREC* { return app ? VQ_CheckCancel(app) : nullptr; };
  // Captures its own copy of the report hook, since a reference to ops would be stale after the
  // return.
  ops.forget = [report = ops.report](const MEDIA_LABEL& label) -> ERRREC* {
    CDB* db = CDB_GetCurrent();
    if (!db) return EH_New(VQ_ERR_NOT_BUILT, nullptr, "%s", "gorlind: no System Control Database");
    return VQUT_ForgetInDatabase(db, label, report);
  };
  return ops;
}

// An operation on the mounted medium: the job keeps what the operation
// leaves of it.
template <ERRREC* (*Operation)(VQUT_OPS*)>
ERRREC* on_medium(VQUT_JOB* job) {
  VQUT_OPS ops = ops_of(job);
  ERRREC* result = Operation(&ops);
  // Copied back on failure too, because an operation can let go of the medium and still return an
  // error.
  job->firstMedium = ops.medium;
  return result;
}

ERRREC* drive_operation(VQUT_JOB* job) {
  VQUT_OPS ops = ops_of(job);
  ERRREC* result = VQUT_DriveOperation(&ops, job->operation);
  job->firstMedium = ops.medium;
  return result;
}

ERRREC* copy_medium(VQUT_JOB* job) {
  VQUT_OPS ops = ops_of(job);
  VQUT_COPY_REQUEST request;
  // The first medium is the one written to and the second the one read. Without a parameter set
  // the request keeps its default values.
  request.target = job->firstMedium;
  request.source = job->secondMedium;
  request.pool = VQUT_JobPool();
  if (VQUT_PARAMS* set = job->set) {
    request.verifyMode = set->verifyMode;
    request.startGiven = set->dGiven != 0;
    request.startName = set->name;
  }
  ERRREC* result = VQUT_CopyMedium(&ops, request);
  // Both media were unloaded.
  job->firstMedium = job->secondMedium = nullptr;
  // The current device holds its own pointer to the medium, which has to go as well.
  if (job->manager && job->manager->current) job->manager->current->medium = nullptr;
  return result;
}

ERRREC* browse(VQUT_JOB* job) {
  VQUT_OPS ops = ops_of(job);
  std::unique_ptr<VqutBrowseChannel> channel = VQUT_StatusLinkChannel(JSL_Current());
  ERRREC* result = VQUT_Browse(&ops, channel.get());
  // The medium was unloaded.
  job->firstMedium = nullptr;
  if (job->manager && job->manager->current) job->manager->current->medium = nullptr;
  return result;
}

}  // namespace

void VQUT_AddOperations(VQUT_SERVICES* services) {
  auto& h = services->handlers;
  h[VQUT_OP_MC] = copy_medium;
  h[VQUT_OP_MJ] = browse;
  h[VQUT_OP_MT] = on_medium<VQUT_DoMT>;
  h[VQUT_OP_MF] = on_medium<VQUT_DoMF>;
  h[VQUT_OP_MS] = on_medium<VQUT_DoMS>;
  h[0x1309] = on_medium<VQUT_DoLU>;
  h[0x130B] = on_medium<VQUT_DoLE>;
  h[0x130C] = on_medium<VQUT_DoLI>;
  // One handler serves four codes because it passes the job's operation code on.
  for (std::uint16_t code : {0x130E, 0x130F, 0x1310, 0x1311}) h[code] = drive_operation;
}
