// brastel ADDRESS-LIST OPERATION-ID INSTALLATION [TRACE]
//
// The restore job program: started by the job server once per job, it
// registers and answers each run request. Its restore operations are not part
// of it yet, so every run ends with VQ-48, a failed result.
#include "jobproc/job_app.h"

namespace {

ERRREC* run(JOBAPP*, const qv::jcm::RunJob&) {
  return EH_New(VQ_ERR_NOT_BUILT, nullptr, "%s", "brastel");
}

}  // namespace

int main(int argc, char** argv) {
  const VQ_PROGRAM program = {"brastel", nullptr, run};
  VQ_ExitProgram(VQ_RunJobProgram(argc, argv, program));
}
