// brastel ADDRESS-LIST OPERATION-ID INSTALLATION [TRACE]
//
// The restore job program: started by the job server once per job, it
// registers and runs each run request through the restore job
// (restore/restore_job.h). What a run reaches outside comes through the
// job's services; a service this program does not have yet makes the run
// fail with VQ-48 naming it. An installation whose database has no
// current media library starts in the catalog-recovery-only mode
// (restore/catalog_recovery_start.h).
#include "jobnet/job_parm.h"
#include "jobproc/controller_link.h"
#include "jobproc/job_app.h"
#include "jobproc/notification.h"
#include "platform/sms/remote_tsa.h"
#include "restore/catalog_recovery_start.h"
#include "restore/restore_connect.h"
#include "restore/restore_driver_media.h"
#include "restore/restore_job.h"
#include "restore/restore_progress.h"
#include "restore/volume_recovery.h"
#include "services/error_manager.h"

namespace {

RESTORE_SERVICES& services() {
  static RESTORE_CONNECTOR connector;
  static RESTORE_SERVICES s = [] {
    RESTORE_SERVICES made;
    made.connectTarget = [](RestoreOperation* op) { return RestoreConnect_Target(&connector, op); };
    made.releaseTarget = [](RestoreOperation* op) { RestoreConnect_Release(&connector, op); };
    // The result's mail (the address as sender and recipient, the report
    // file as its text) and network message.
    made.mail = [](const std::string& address, const std::string& subject,
                   const std::string& report) {
      MAIL_REQUEST* mail = MAIL_New();
      MAIL_SetAddresses(mail, address.c_str(), address.c_str(), subject.c_str());
      if (!report.empty()) MAIL_SetReportFile(mail, report.c_str());
      ERRREC* e = MAIL_Send(mail);
      MAIL_Delete(mail);
      return e;
    };
    made.message = [](const std::string& recipient, const std::string& server,
                      const std::string& text) {
      NETSEND_REQUEST request;
      NETSEND_SetRecipient(&request, 1, recipient.c_str());
      NETSEND_SetServer(&request, server.c_str());
      NETSEND_SetText(&request, text.c_str());
      return NETSEND_Send(&request);
    };
    return made;
  }();
  return s;
}

ERRREC* run(JOBAPP* app, const qv::jcm::RunJob& request) {
  static SpuiProgress progress(app);
  services().progress = &progress;
  // The media manager of the request: the wanted medium asked for by its
  // label, with the operator's mount prompt.
  services().openMedia = [app](std::unique_ptr<RestoreMedia>* out) {
    return RestoreDriver_OpenManagedMedia(progress.spui(), app ? app->ehmgr : nullptr, out,
                                          app ? &app->driverTrace : nullptr);
  };
  // Message 20 to the job server after a catalog recovery's pass.
  services().nextPass = [app]() -> ERRREC* {
    return app && app->controller ? VQ_SendNextPass(app->controller, app->opid) : nullptr;
  };
  return RestoreJob_Run(app, request, &services());
}

// A job that only a catalog recovery can run has nobody to notify: the
// notification settings are the missing media library's.
ERRREC* start(JOBAPP* app) {
  if (services().catalogRecoveryOnly && app && app->ehmgr) {
    app->ehmgr->notifyEnabled = 0;
    app->ehmgr->notifyHook = nullptr;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // Target services are reached through the agents' daemons (qv-tsa), found
  // by their published ports.
  static qv::sms::RemoteTsaProvider agents;
  qv::sms::set_tsa_provider(&agents);
  RestoreJob_UseControlDatabase(&services().catalogRecoveryOnly);
  // A resource of the parameters gives the name space its specs are read
  // in (the recovery plans' job lines name no /SN).
  CMD_SetVolumeLookup(RestoreOp_VolumeNameSpace);
  const VQ_PROGRAM program = {"brastel", start, run};
  VQ_ExitProgram(VQ_RunJobProgram(argc, argv, program));
}
