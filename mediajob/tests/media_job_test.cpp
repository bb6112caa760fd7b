// One run request of the media job: the parameter file read, the switches
// checked against the operation, the mount and the handler called, and
// the chain that becomes the reply's code.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "database/testing/db_testing.h"
#include "foundation/error_record.h"
#include "jobproc/job_app.h"
#include "mediajob/media_codes.h"
#include "mediajob/media_job.h"
#include "platform/testing/scoped_home.h"
#include "services/error_manager.h"

namespace {

// The mount and handler set up in these tests raise these two codes. Finding one at the head of
// the returned chain shows that a service's own error comes through first, with VQUT_ERR_RESULT
// linked behind it.
constexpr std::uint32_t kMountFailed = EH_Code(20, 166);
constexpr std::uint32_t kHandlerFailed = EH_Code(36, 53);

// Flattens a chain in link order, head first. A null chain gives an empty vector, which is how a
// success compares equal to a row's empty list. The chain is only read; the caller still has to
// delete it.
std::vector<std::uint32_t> codes(const ERRREC* chain) {
  std::vector<std::uint32_t> out;
  for (const ERRREC* e = chain; e; e = e->next) out.push_back(e->code);
  return out;
}

// One row of the request table. mounted says that the mount service was called, not that it
// succeeded: the row with the failing mount expects true.
struct Case {
  const char* title;
  std::string text;  // the parameter file
  bool mountFails;
  bool handlerFails;
  std::vector<std::uint32_t> chain;  // empty: success
  bool mounted;
  std::uint16_t handled;  // the handler called, 0 none
};

class MediaJob : public ::testing::Test {
 protected:
  // Runs one row through VQUT_RunRequest and returns the codes of its chain. The services leave
  // their marks in mounted_ and handled_, which are reset first so that a row cannot pass on what
  // the row before it left there.
  std::vector<std::uint32_t> run(const Case& c) {
    const std::string file = home_.path() + "/job.par";
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
    // file closed before the request reads it.
    std::ofstream(file) << c.text;
    mounted_ = false;
    handled_ = 0;
    VQUT_SERVICES services;
    services.mount = [this, &c](VQUT_JOB*) -> ERRREC* {
      mounted_ = true;
      return c.mountFails ? EH_New(kMountFailed, nullptr, nullptr) : nullptr;
    };
    // Only these three operations get a handler. That lets the table tell MD, which succeeds with
    // none, from LI, which is mounted and then ends in VQ_ERR_NOT_BUILT.
    for (std::uint16_t code : {VQUT_OP_MV, VQUT_OP_MC, VQUT_OP_MT}) {
      // code is captured by value because the loop variable changes with each round; c may be a
      // reference because the services do not outlive this call.
      services.handlers[code] = [this, &c, code](VQUT_JOB* job) -> ERRREC* {
        handled_ = code;
        EXPECT_EQ(job->operation, code);
        return c.handlerFails ? EH_New(kHandlerFailed, nullptr, "%s", "\\f") : nullptr;
      };
    }
    qv::jcm::RunJob request;
    request.parameterPath = file;
    request.quiet = 1;
    ERRREC* chain = VQUT_RunRequest(nullptr, request, &services);
    auto out = codes(chain);
    // The codes were copied out above, so the chain can go before they are returned.
    EH_Delete(chain);
    return out;
  }

  qv::testing::ScopedHome home_;
  bool mounted_ = false;
  std::uint16_t handled_ = 0;
};

TEST_F(MediaJob, Requests) {
  // Chains read from the cause to the outcome. MC with /PP gives VQUT_ERR_MC_SWITCH, then
  // VQ_ERR_NO_OPERATION, then VQUT_ERR_RESULT, and since the switches are checked before the
  // mount, that row expects neither a mount nor a handler.
  const std::vector<Case> table = {
      {"MC with a source and a target",
       "/OP=MC\n/UDRIVE-1\n/TDDRIVE-2\n",
       false,
       false,
       {},
       true,
       VQUT_OP_MC},
      {"MC with /PP",
       "/OP=MC\n/UDRIVE-1\n/TDDRIVE-2\n/PPSYS:\\X\n",
       false,
       false,
       {VQUT_ERR_MC_SWITCH, VQ_ERR_NO_OPERATION, VQUT_ERR_RESULT},
       false,
       0},
      {"MC without a target",
       "/OP=MC\n/UDRIVE-1\n",
       false,
       false,
       {VQUT_ERR_MC_NEEDS_TARGET, VQ_ERR_NO_OPERATION, VQUT_ERR_RESULT},
       false,
       0},
      {"MT with /TD",
       "/OP=MT\n/TDDRIVE-2\n",
       false,
       false,
       {VQUT_ERR_SWITCH, VQ_ERR_NO_OPERATION, VQUT_ERR_RESULT},
       false,
       0},
      {"no operation but /V is a verify", "/V\n", false, false, {}, true, VQUT_OP_MV},
      {"no operation and no /V",
       "/VN\n",
       false,
       false,
       {VQ_ERR_NO_OPERATION, VQUT_ERR_RESULT},
       false,
       0},
      {"a refused switch",
       "/OP=MT\n/TDx\n",
       false,
       false,
       {CMD_ERR_USER, CMD_ERR_LINE, VQUT_ERR_RESULT},
       false,
       0},
      {"MD is mounted only", "/OP=MD\n", false, false, {}, true, 0},
      {"a failed mount runs no handler",
       "/OP=MT\n",
       true,
       false,
       {kMountFailed, VQUT_ERR_RESULT},
       true,
       0},
      {"a failed operation is the reply's code",
       "/OP=MV\n",
       false,
       true,
       {kHandlerFailed, VQUT_ERR_RESULT},
       true,
       VQUT_OP_MV},
      {"an operation not built",
       "/OP=LI\n",
       false,
       false,
       {VQ_ERR_NOT_BUILT, VQUT_ERR_RESULT},
       true,
       0},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.title);
    // This has to come first: the two checks below read what this run recorded.
    EXPECT_EQ(run(c), c.chain);
    EXPECT_EQ(mounted_, c.mounted);
    EXPECT_EQ(handled_, c.handled);
  }
}

TEST_F(MediaJob, NoMountServiceIsAClearError) {
  const std::string file = home_.path() + "/job.par";
  std::ofstream(file) << "/OP=MT\n";
  // Neither a mount nor a handler is set, so a valid operation must end in an error chain instead
  // of a call to an empty service.
  VQUT_SERVICES services;
  qv::jcm::RunJob request;
  request.parameterPath = file;
  ERRREC* chain = VQUT_RunRequest(nullptr, request, &services);
  EXPECT_EQ(codes(chain), (std::vector<std::uint32_t>{VQ_ERR_NOT_BUILT, VQUT_ERR_RESULT}));
  EH_Delete(chain);
}

// What the error manager shows: each record's code and attached file.
std::vector<std::pair<std::uint32_t, std::string>>* g_shown = nullptr;

// The trace needs both /W and a successful handler: the same text with a failing handler shows
// none, and neither does a success without /W.
TEST_F(MediaJob, DriverTraceIsReportedAfterASuccess) {
  struct Case {
    const char* text;
    bool fails;
    bool traced;
  };
  const Case table[] = {
      {"/OP=MV\n/W\n", false, true},
      {"/OP=MV\n/W\n", true, false},
      {"/OP=MV\n", false, false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(std::string(c.text) + (c.fails ? " failing" : ""));
    std::vector<std::pair<std::uint32_t, std::string>> shown;
    // The display hook captures nothing and reaches the vector through this global. It has to be
    // set before the request runs and cleared before shown goes out of scope at the end of the
    // round.
    g_shown = &shown;
    JOBAPP app;
    app.ehmgr = EHMGR_New(qv::testing::dir_path(home_.path()), nullptr, nullptr);
    app.ehmgr->displayEnabled = 1;
    app.ehmgr->displayHook = [](EHMGR*, ERRREC* chain) {
      for (ERRREC* e = chain; e; e = e->next)
        g_shown->emplace_back(e->code, e->attachment ? PATH_GetPathText(e->attachment) : "");
    };
    const std::string file = home_.path() + "/job.par";
    std::ofstream(file) << c.text;
    VQUT_SERVICES services;
    services.mount = [](VQUT_JOB*) -> ERRREC* { return nullptr; };
    services.handlers[VQUT_OP_MV] = [&c](VQUT_JOB*) -> ERRREC* {
      return c.fails ? EH_New(kHandlerFailed, nullptr, "%s", "\\f") : nullptr;
    };
    qv::jcm::RunJob request;
    request.parameterPath = file;
    // The application is passed here, where the other tests pass null, because its error manager
    // receives the trace. The returned chain is dropped unread; the test looks at what was
    // displayed.
    EH_Delete(VQUT_RunRequest(&app, request, &services));
    const auto trace = std::find_if(shown.begin(), shown.end(),
                                    [](const auto& s) { return s.first == VQ_RECORD_TRACE; });
    EXPECT_EQ(trace != shown.end(), c.traced);
    // A missing trace is already reported above; this keeps the end iterator from being
    // dereferenced.
    if (trace != shown.end()) {
      EXPECT_FALSE(trace->second.empty());
    }
    EHMGR_Delete(app.ehmgr);
    g_shown = nullptr;
  }
}

}  // namespace
