// gorlind ADDRESS-LIST OPERATION-ID INSTALLATION [TRACE]
//
// The media job program: started by the job server once per job, it
// registers and answers each run request (mediajob/media_job.h). Every
// request is parsed and its switches checked; media verify checks a
// mounted medium. Mounting media and the other media operations are not
// part of this program yet, so a valid request fails with VQ-48 naming
// what is missing.
#include "jobproc/control_database.h"
#include "jobproc/job_app.h"
#include "mediajob/media_job.h"
#include "mediajob/media_verify.h"
#include "services/error_manager.h"

namespace {

ERRREC* verify(VQUT_JOB* job) {
  VQUT_VERIFY_HOOKS hooks;
  JOBAPP* app = job->app;
  hooks.checkCancel = [app] { return VQ_CheckCancel(app); };
  hooks.report = [app](ERRREC* chain) { EHMGR_ReportAndFree(app->ehmgr, chain); };
  return VQUT_VerifyMedium(job->firstMedium, hooks);
}

ERRREC* run(JOBAPP* app, const qv::jcm::RunJob& request) {
  static VQUT_SERVICES services = [] {
    VQUT_SERVICES made;
    made.handlers[VQUT_OP_MV] = verify;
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
