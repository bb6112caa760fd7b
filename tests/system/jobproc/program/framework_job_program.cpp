// qv-test-framework-program ADDRESS-LIST OPERATION-ID INSTALLATION [TRACE]
//
// A job program on the framework for the system tests, with a stand-in
// System Control Database. Each run writes "running" to INSTALLATION/run.flag
// and then waits (up to 30 s) for the cancel flag; a cancelled run ends with
// VQ-15, an uncancelled one succeeds. The teardown's steps are appended to
// INSTALLATION/teardown.log, one a line. Before run.flag, the run writes
// INSTALLATION/dumps.txt: "dumpable D core SOFT HARD" (whether the process
// may be dumped or traced, and its core size limits).
#include <sys/prctl.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "foundation/path.h"
#include "jobproc/job_app.h"
#include "tests/system/jobproc/program/stand_in_control.h"

namespace {

std::string g_install;

void log_step(const char* step) {
  std::ofstream(g_install + "/teardown.log", std::ios::app) << step << '\n';
}

ERRREC* run(JOBAPP* app, const qv::jcm::RunJob&) {
  struct rlimit core {};
  getrlimit(RLIMIT_CORE, &core);
  std::ofstream(g_install + "/dumps.txt")
      << "dumpable " << prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) << " core "
      << static_cast<unsigned long long>(core.rlim_cur) << ' '
      << static_cast<unsigned long long>(core.rlim_max) << '\n';
  std::ofstream(g_install + "/run.flag") << "running\n";
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    if (ERRREC* cancelled = VQ_CheckCancel(app)) return cancelled;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4) g_install = argv[3];
  VQ_SetSystemControlFactory(qv::testing::make_stand_in_control);
  qv::vq_set_teardown_observer(log_step);
  const VQ_PROGRAM program = {"qv-test-framework-program", nullptr, run};
  VQ_ExitProgram(VQ_RunJobProgram(argc, argv, program));
}
