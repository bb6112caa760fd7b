// gorlind ADDRESS-LIST OPERATION-ID INSTALLATION [TRACE]
//
// The media job program: started by the job server once per job, it
// registers and answers each run request (mediajob/media_job.h). Every
// request is parsed, its switches checked and its media mounted
// (mediajob/media_mount.h) over the drives and loaders of the installation;
// then its operation's handler runs. An operation without a handler in the
// table below fails with VQ-48 naming it.
#include "database/system_control.h"
#include "drivers/fenmoth/media_driver.h"
#include "foundation/resource_name.h"
#include "jobproc/control_database.h"
#include "jobproc/job_app.h"
#include "jobproc/progress.h"
#include "mediajob/media_job.h"
#include "mediajob/media_mount.h"
#include "mediajob/media_verify.h"
#include "mediajob/ops_handlers.h"
#include "services/error_manager.h"

namespace {

SPUI* program_progress(JOBAPP* app);

ERRREC* verify(VQUT_JOB* job) {
  SPUI* progress = program_progress(job->app);
  VQUT_ShowOperation(progress, 0x24000D, nullptr);
  VQUT_VERIFY_HOOKS hooks;
  JOBAPP* app = job->app;
  hooks.checkCancel = [app] { return VQ_CheckCancel(app); };
  hooks.report = [app](ERRREC* chain) { EHMGR_ReportAndFree(app->ehmgr, chain); };
  hooks.sessionStart = [progress](const char* resource, const std::string& session) {
    RESNAME name{};
    RESNAME_Init(&name);
    if (resource) RESNAME_Parse(&name, resource);
    VQUT_ShowOperation(progress, 0x24000D, resource ? &name : nullptr);
    SPUI_SetSession(progress, session.c_str());
  };
  hooks.sessionDone = [progress](const std::string&, const char* outcome) {
    SPUI_ShowText(progress, outcome);
  };
  hooks.postScheduled = [progress](double items, double bytes) {
    SPUI_PostScheduled(progress, items, bytes);
  };
  hooks.postRemaining = [progress](double items, double bytes) {
    SPUI_PostRemaining(progress, items, bytes);
  };
  hooks.unloaded = [job] {
    // The driver released the medium with its unload.
    job->firstMedium = nullptr;
    if (job->manager && job->manager->current) job->manager->current->medium = nullptr;
  };
  return VQUT_VerifyMedium(job->firstMedium, hooks);
}

// The program's mount: the driver context, the progress object and the
// System Control Database, open from the mount to the end of the request.
struct ProgramMount {
  VQUT_MOUNT mount;
  std::unique_ptr<VqutMountStore> store = VQUT_ControlMountStore();
  bool dbOpen = false;
};

ProgramMount& program_mount(JOBAPP* app) {
  static ProgramMount made = [app] {
    ProgramMount p;
    p.mount.drives = MD_NewDriveList();
    p.mount.progress = SPUI_New();
    return p;
  }();
  made.mount.store = made.store.get();
  made.mount.checkCancel = [app] { return VQ_CheckCancel(app); };
  made.mount.report = [app](ERRREC* chain) { EHMGR_ReportAndFree(app->ehmgr, chain); };
  made.mount.usePrompts = [app](MUM* m) { MUM_UseJobPrompts(m, app->ehmgr); };
  return made;
}

SPUI* program_progress(JOBAPP* app) { return program_mount(app).mount.progress; }

ERRREC* mount(VQUT_JOB* job) {
  ProgramMount& p = program_mount(job->app);
  if (job->set && job->set->op && job->set->op->quiet)
    SPUI_SetQuiet(p.mount.progress);
  else
    SPUI_SetAttended(p.mount.progress);
  if (!p.dbOpen && job->app && job->app->controlDb) {
    ERRREC* e = job->app->controlDb->Open();
    if (!e && CDB_GetCurrent()) e = CDB_GetCurrent()->OpenTables();
    p.dbOpen = true;  // closed again by the release, also after a failure
    if (e) return e;
  }
  return VQUT_MountMedia(job, &p.mount);
}

void release(VQUT_JOB* job) {
  ProgramMount& p = program_mount(job->app);
  VQUT_ReleaseMount(job, &p.mount);
  if (p.dbOpen && job->app && job->app->controlDb) EH_Delete(job->app->controlDb->Close());
  p.dbOpen = false;
}

ERRREC* run(JOBAPP* app, const qv::jcm::RunJob& request) {
  static VQUT_SERVICES services = [] {
    VQUT_SERVICES made;
    made.mount = mount;
    made.release = release;
    // The operations, one line each.
    made.handlers[VQUT_OP_MV] = verify;
    VQUT_AddOperations(&made);
    return made;
  }();
  return VQUT_RunRequest(app, request, &services);
}

}  // namespace

int main(int argc, char** argv) {
  VQ_UseControlDatabase();
  const VQ_PROGRAM program = {"gorlind", nullptr, run};
  VQ_ExitProgram(VQ_RunJobProgram(argc, argv, program));
}
