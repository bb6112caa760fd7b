// gorlind ADDRESS-LIST OPERATION-ID INSTALLATION [TRACE]
//
// The media job program: started by the job server once per job, it
// registers and answers each run request (mediajob/media_job.h). Every
// request is parsed and its switches checked; mounting media and the
// media operations are not part of this program yet, so a valid request
// fails with VQ-48 naming what is missing.
#include "jobproc/control_database.h"
#include "jobproc/job_app.h"
#include "mediajob/media_job.h"

namespace {

ERRREC* run(JOBAPP* app, const qv::jcm::RunJob& request) {
  static VQUT_SERVICES services;
  return VQUT_RunRequest(app, request, &services);
}

}  // namespace

int main(int argc, char** argv) {
  VQ_UseControlDatabase();
  const VQ_PROGRAM program = {"gorlind", nullptr, run};
  VQ_ExitProgram(VQ_RunJobProgram(argc, argv, program));
}
