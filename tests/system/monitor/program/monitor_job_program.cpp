// qv-test-monitor-program ADDRESS-LIST OPERATION-ID INSTALLATION [TRACE]
//
// A job program on the framework for the monitor tests, with a stand-in
// System Control Database. Each run waits (up to 20 s) for a monitor, posts
// its progress (operation, medium, a directory and a file, totals), then
// puts a question to the operator and writes the reply to
// INSTALLATION/reply.txt. When the run's parameter file says "wait-cancel",
// it then waits (up to 20 s) for a cancel at its cancel point.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "foundation/path.h"
#include "jobproc/job_app.h"
#include "jobproc/operator_prompt.h"
#include "jobproc/progress.h"
#include "jobproc/status_link.h"
#include "tests/system/jobproc/program/stand_in_control.h"

namespace {

std::string g_install;

template <typename Done>
bool wait_for(Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

ERRREC* run(JOBAPP* app, const qv::jcm::RunJob& request) {
  std::string mode;
  std::getline(std::ifstream(request.parameterPath), mode);
  JSL* link = JSL_Current();
  if (!link || !wait_for([&] { return qv::jsl_monitor_count(link) > 0; }))
    return EH_New(VQ_ERR_CANCELLED, nullptr, nullptr);
  SPUI* progress = SPUI_New();
  SPUI_SetOperation(progress, 0x170021);
  SPUI_SetMedia(progress, "TAPE-0001");
  PATH* path = PATH_New(256);
  (void)PATH_SetText(path, "SRV/VOL:DATA\\A.TXT");
  SPUI_SetPath(progress, path);
  PATH_Delete(path);
  SPUI_PostScheduled(progress, 3, 4096);

  ERRREC* question = EH_New(0x2D0025, nullptr, "%s", "TAPE-0001");
  const std::uint16_t reply = VQ_AskOperator(app->ehmgr, question, VQ_DEFAULT_REPLY_ID);
  EH_Delete(question);
  std::ofstream(g_install + "/reply.txt") << reply << '\n';
  ERRREC* result = nullptr;
  if (mode == "wait-cancel") {
    wait_for([&] { return (result = SPUI_CheckCancel(progress)) != nullptr; });
  } else {
    result = SPUI_CheckCancel(progress);
  }
  SPUI_Delete(progress);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4) g_install = argv[3];
  VQ_SetSystemControlFactory(qv::testing::make_stand_in_control);
  const VQ_PROGRAM program = {"qv-test-monitor-program", nullptr, run};
  VQ_ExitProgram(VQ_RunJobProgram(argc, argv, program));
}
