// brastel ADDRESS-LIST OPERATION-ID INSTALLATION [TRACE]
//
// The restore job program: started by the job server once per job, it
// registers and runs each run request through the restore job
// (restore/restore_job.h). What a run reaches outside comes through the
// job's services; a service this program does not have yet makes the run
// fail with VQ-48 naming it.
#include "jobproc/control_database.h"
#include "jobproc/job_app.h"
#include "platform/sms/remote_tsa.h"
#include "restore/restore_connect.h"
#include "restore/restore_driver_media.h"
#include "restore/restore_job.h"
#include "restore/restore_progress.h"

namespace {

RESTORE_SERVICES& services() {
  static RESTORE_CONNECTOR connector;
  static RESTORE_SERVICES s = [] {
    RESTORE_SERVICES made;
    made.connectTarget = [](RestoreOperation* op) { return RestoreConnect_Target(&connector, op); };
    made.releaseTarget = [](RestoreOperation* op) { RestoreConnect_Release(&connector, op); };
    made.openMedia = RestoreDriver_OpenScannedMedia;
    return made;
  }();
  return s;
}

ERRREC* run(JOBAPP* app, const qv::jcm::RunJob& request) {
  static SpuiProgress progress(app);
  services().progress = &progress;
  return RestoreJob_Run(app, request, &services());
}

}  // namespace

int main(int argc, char** argv) {
  // Target services are reached through the agents' daemons (qv-tsa), found
  // by their published ports.
  static qv::sms::RemoteTsaProvider agents;
  qv::sms::set_tsa_provider(&agents);
  VQ_UseControlDatabase();
  const VQ_PROGRAM program = {"brastel", nullptr, run};
  VQ_ExitProgram(VQ_RunJobProgram(argc, argv, program));
}
