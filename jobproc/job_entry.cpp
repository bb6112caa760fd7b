// The entry sequence of both job programs (see job_app.h).
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/cleanup.h"
#include "foundation/files.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "jobnet/tli_endpoint.h"
#include "jobproc/controller_link.h"
#include "jobproc/job_app.h"
#include "jobproc/job_helpers.h"
#include "jobproc/notification.h"
#include "jobproc/operator_prompt.h"
#include "jobproc/status_link.h"
#include "services/error_manager.h"

namespace {

// The job object's teardown, registered with the clean-up list.
void teardown(std::intptr_t data) {
  auto* app = reinterpret_cast<JOBAPP*>(data);
  if (app->controller) {
    NETIPC_DisconnectQuiet(app->controller);
    NETIPC_Free(app->controller);
    app->controller = nullptr;
  }
  VQ_TermJobApp(app);
  delete app;
}

ERRREC* cancel_test(void* argument) { return VQ_CheckCancel(static_cast<JOBAPP*>(argument)); }

void request_cancel(JOBAPP* app) { VQ_RequestCancel(app); }

const JOBAPP_OPS kOps = {nullptr, nullptr, request_cancel};

// A job holds the installation's logins in the clear from its start: its
// memory goes into no core file, and no other program of the same user may
// trace it or read it through /proc. Set before anything is read, for the
// whole process (an exec'd program starts afresh).
void keep_memory_private() {
  const struct rlimit none = {0, 0};
  (void)setrlimit(RLIMIT_CORE, &none);
  (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

// The start steps shared by both programs: installation, operation id,
// registration. *registered tells whether the controller link stands.
ERRREC* start_job(JOBAPP* app, const VQ_PROGRAM& program, bool* registered) {
  *registered = false;
  std::string opid_text = app->opidText;
  if (ERRREC* err = OPID_Parse(&app->opid, opid_text.data())) return err;
  ERRREC* chain = VQ_OpenInstallation(app);
  if (!chain) chain = VQ_InstallNotifier(app);
  if (!chain && program.start) chain = program.start(app);
  EHMGR_SetOperationId(app->ehmgr, &app->opid);
  if (ERRREC* err = VQ_RegisterJob(app->controller, app->addressText.c_str(), app->opid)) {
    EH_Append(&chain, err);
    return chain;
  }
  *registered = true;
  return chain;
}

// One run request: the program's run, or the start failure when the job
// could not be started. The answer always carries a failure's first code.
ERRREC* answer(JOBAPP* app, const VQ_PROGRAM& program, const std::uint8_t* message,
               std::size_t received, std::uint32_t start_failure) {
  qv::jcm::RunJob request;
  JCM_HEADER head;
  qv::jcm::decode_header(message, received, &head);
  ERRREC* chain = nullptr;
  if (!qv::jcm::read_run_job(message, received, &request)) {
    chain = EH_New(VQ_ERR_BAD_REQUEST, nullptr, "%lu", static_cast<unsigned long>(received));
  } else if (start_failure) {
    chain = EH_New(start_failure, nullptr, nullptr);
  } else {
    EHMGR_SetOperationId(app->ehmgr, &head.opid);
    app->operationCode = 0;
    app->resultPath.clear();
    qv::vq_set_prompts_attended(request.quiet == 0);
    chain = program.run(app, request);
    qv::vq_set_prompts_attended(false);
  }
  const qv::jcm::JobResult result = VQ_MakeResult(chain, app->operationCode, app->resultPath);
  app->lastRunFailed = chain != nullptr;
  if (chain) EHMGR_ReportAndFree(app->ehmgr, chain);
  std::uint8_t reply[JCM_JOB_RESULT_SIZE];
  qv::jcm::build_job_result(reply, head.opid, result);
  if (JSL* link = JSL_Current()) JSL_FinalBroadcast(link, reply, sizeof reply);
  return NETIPC_Send(app->controller, reply, sizeof reply, 1);
}

}  // namespace

int VQ_RunJobProgram(int argc, char** argv, const VQ_PROGRAM& program) {
  // Started by hand, the program says what it is and who starts it.
  const auto usage = [&program](const char* problem) {
    if (problem) std::fprintf(stderr, "%s: %s\n", program.name, problem);
    std::fprintf(stderr,
                 "usage: %s ADDRESS-LIST OPERATION-ID INSTALLATION [TRACE]\n"
                 "%s is a job program: the job server starts it for each job it runs.\n",
                 program.name, program.name);
    return 2;
  };
  if (argc != 4 && argc != 5) return usage(argc > 5 ? "too many arguments" : nullptr);
  static const char* const kNames[] = {nullptr, "ADDRESS-LIST", "OPERATION-ID", "INSTALLATION",
                                       "TRACE"};
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') return usage(nullptr);
    if (argv[i][0] == '\0') {
      const std::string problem = std::string("the ") + kNames[i] + " argument is empty";
      return usage(problem.c_str());
    }
  }
  keep_memory_private();
  MEM_SetOutOfMemoryHandler(VQ_OutOfMemory);
  qv::vq_default_bind_to_loopback();

  auto* app = new JOBAPP;
  VQ_InitJobApp(app, argv[0], argv[3]);
  app->ops = &kOps;
  app->controller = NETIPC_Create();
  NETIPC_SetAbortCallback(app->controller, cancel_test, app);
  app->addressText = argv[1];
  app->opidText = argv[2];
  CLEANUP_Register(teardown, reinterpret_cast<std::intptr_t>(app));

  if (argc == 5) {
    PATH* trace = PATH_Clone(app->ehmgr->directory);
    if (XJCLIB_CreateTempFile(trace) == 0) {
      std::string linux_path;
      if (qv::path_to_linux(trace, &linux_path) == 0) {
        VQ_EnableNetworkTrace(app->controller, linux_path.c_str(), VQ_ProgramName(app));
      }
    }
    PATH_Delete(trace);
  }

  bool registered = false;
  ERRREC* start_chain = start_job(app, program, &registered);
  std::uint32_t start_failure = start_chain ? start_chain->code : 0;
  if (start_chain) {
    EHMGR_ReportAndFree(app->ehmgr, start_chain);
  }
  ERRREC* final_chain = nullptr;
  int status = 0;
  if (!registered) {
    status = 3;
  } else {
    bool first = true;
    for (;;) {
      std::uint8_t message[JCM_RUN_JOB_SIZE];
      std::uint32_t type = 0;
      std::size_t received = 0;
      if (ERRREC* err =
              NETIPC_WaitMessage(app->controller, message, sizeof message, &type, &received)) {
        final_chain = err;
        break;
      }
      if (type != JCM_RUN_JOB) break;
      if (first) {
        first = false;
        if (ERRREC* err = VQ_OpenStatusLink(app, app->controller, app->opid)) {
          EHMGR_ReportAndFree(app->ehmgr, err);
        }
      }
      if (ERRREC* err = answer(app, program, message, received, start_failure)) {
        final_chain = err;
        break;
      }
    }
    status = app->lastRunFailed ? 1 : 0;
  }
  if (final_chain) {
    if (EH_Contains(final_chain, VQ_ERR_OPERATOR_CANCEL)) app->ehmgr->printEnabled = 0;
    EHMGR_ReportAndFree(app->ehmgr, final_chain);
  }
  return status;
}
