// One run request of gorlind: the parameter set read and validated, the
// media mounted, the operation's handler called, and the outcome reported.
// The job framework (jobproc/job_app.h) runs the request loop, sends
// message 12 and ends the program; the reply's code is the first code of
// the chain returned here (0 only for a run that succeeded), and the
// program's exit status is non-zero when its last run failed.
//
// Preparation: the parameter file of the request is parsed into a media
// job set (mediajob/media_switches.h). The installation's DBSYSTEM record
// gives the operation's /#P value (its max. processes); the DBBACKUP record
// of the current media library gives the default verify mode (CRC level 1
// Calculate, 2 Verify). A set without an operation becomes MV when its
// verify mode is /V; else a set without one (0 or unknown) is VQ-12. The
// switches are checked against the operation (VQUT_CheckSwitches): a
// broken rule gives its VQUT code followed by VQ-12.
//
// Dispatch: the services' mount, then the operation's handler. MD, ME, LL
// and 0x130D are validated and mounted only. The handlers are a table by
// operation code (VQUT_SERVICES::handlers; the program fills it in
// main.cpp, one line per operation); an operation without one fails with
// VQ-48 naming it.
//
// Driver trace: with /W the drives of the mounted media write their trace
// to a new file while the handler runs; after a success VQ-41 is reported
// with the file attached (without a prompt).
//
// Outcome: VQUT-1 naming the operation is reported on success and appended
// to the chain of a failure.
//
// Threads: the job thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "foundation/error_record.h"
#include "jobnet/channel_message.h"
#include "mediajob/media_codes.h"
#include "mediajob/media_switches.h"

struct JOBAPP;
struct MEDIA_VOLUME;
struct MUM;

inline constexpr std::uint32_t VQ_ERR_NO_OPERATION = EH_Code(23, 12);  // VQ-12
inline constexpr std::uint32_t VQ_RECORD_TRACE = EH_Code(23, 41);      // VQ-41

struct VQUT_JOB;
using VQUT_HANDLER = std::function<ERRREC*(VQUT_JOB* job)>;

// What a run reaches outside the program. Null members are not built yet:
// a run that needs one fails with VQ-48 naming it.
struct VQUT_SERVICES {
  // Mounts the request's media (first medium, and for MC the source as the
  // second; mediajob/media_mount.h); releases them and the manager again.
  std::function<ERRREC*(VQUT_JOB* job)> mount;
  std::function<void(VQUT_JOB* job)> release;
  // Handlers by operation code.
  std::map<std::uint16_t, VQUT_HANDLER> handlers;
};

struct MX;

struct VQUT_JOB {
  JOBAPP* app = nullptr;
  VQUT_SERVICES* services = nullptr;
  VQUT_PARAMS* set = nullptr;
  MUM* manager = nullptr;  // the request's media manager, set by the mount
  MEDIA_VOLUME* firstMedium = nullptr;
  MEDIA_VOLUME* secondMedium = nullptr;
  std::uint16_t operation = 0;
  // With /W: the file the drives' trace is written to while the operation
  // runs (in the error manager's directory), reported with VQ-41 after a
  // success.
  std::string driverTrace;
};

// The whole run of one request (the program's run entry).
[[nodiscard]] ERRREC* VQUT_RunRequest(JOBAPP* app, const qv::jcm::RunJob& request,
                                      VQUT_SERVICES* services);

// The steps, for tests.
[[nodiscard]] ERRREC* VQUT_PrepareRequest(VQUT_JOB* job, const qv::jcm::RunJob& request);
[[nodiscard]] ERRREC* VQUT_ValidateSwitches(VQUT_JOB* job);
[[nodiscard]] ERRREC* VQUT_Dispatch(VQUT_JOB* job);
// Reports VQUT-1 for a success (null), or appends it to the failure's chain
// and returns that chain.
[[nodiscard]] ERRREC* VQUT_ReportResult(VQUT_JOB* job, ERRREC* chain);
void VQUT_FinishRequest(VQUT_JOB* job);

// The program's buffer pool (3 to 8 buffers of 64 KiB, at most 1 MiB),
// made at its first use and kept for the program's life: the copy reads its
// storage-management sessions with it. Its buffers are allocated only while
// an operation uses them.
MX* VQUT_JobPool();

// The name of an operation as messages give it.
std::string VQUT_OperationName(std::uint16_t code);
