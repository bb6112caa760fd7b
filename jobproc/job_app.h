// The job application: what both job programs (brastel, gorlind) carry at
// the head of their job object, and the program entry they share.
//
// Command line (4 or 5 words): program path, the job server's address list
// (text form), the 24-character operation id "nnnnnn:mmddyy:hhmmss:sss",
// the installation directory, and an optional fifth word whose presence
// turns network tracing on (the trace goes to a new "TMP%5.5d" file in the
// installation directory).
//
// Start-up (VQ_InitJobApp): the cancel object with its signal thread, the
// start time, the program and installation paths, the error log ZOR_LOG,
// the error manager, the message catalog, the System Control Database (made
// through an installed factory, see VQ_SetSystemControlFactory; without one
// the installation cannot be opened and the start fails with a clear
// error). Teardown (VQ_TermJobApp) frees everything in the fixed order its
// comment gives.
//
// Cancel: SIGINT and SIGTERM are blocked in every thread and taken by one
// signal thread (sigwait), which sets the cancel flag; no work is done in a
// signal handler. The job sees the flag at its cancel points
// (VQ_CheckCancel: VQ-15).
//
// Job log: "TMP%5.5d" in the error manager's directory, created exclusively
// with mode 0600, one append-open-write-close per line "HH:MM:SS -- text".
//
// Outcome: the result code of each answer is the first code of the run's
// error chain for every failure (never 0 for a failed run), and the program
// ends with a non-zero status when its last run failed.
//
// Threads: the job application belongs to the main thread; the cancel flag
// is atomic and is written by the signal thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>

#include "foundation/error_record.h"
#include "foundation/job_id.h"
#include "jobnet/channel_message.h"

struct CL;
struct HDB_LIST;
struct VQ_JOBLOGINS;
struct EHMGR;
struct LOGFILE;
struct PATH;
struct RSC;
struct TliEndpoint;

inline constexpr std::uint16_t VQ_MODULE = 23;
inline constexpr std::uint32_t VQ_ERR_OPERATOR_CANCEL = EH_Code(VQ_MODULE, 6);   // VQ-6
inline constexpr std::uint32_t VQ_ERR_NO_DATABASE = EH_Code(VQ_MODULE, 8);       // VQ-8
inline constexpr std::uint32_t VQ_ERR_STARTUP = EH_Code(VQ_MODULE, 9);           // VQ-9
inline constexpr std::uint32_t VQ_ERR_CANCELLED = EH_Code(VQ_MODULE, 15);        // VQ-15
inline constexpr std::uint32_t VQ_RECORD_DRIVER_TRACE = EH_Code(VQ_MODULE, 41);  // VQ-41
inline constexpr std::uint32_t VQ_ERR_CATALOG = EH_Code(VQ_MODULE, 42);          // VQ-42 "%s"
inline constexpr std::uint32_t VQ_ERR_CONTROL_DB = EH_Code(VQ_MODULE, 43);       // VQ-43 "%s"
inline constexpr std::uint32_t VQ_ERR_JOB_LOG = EH_Code(VQ_MODULE, 47);          // VQ-47
// VQ-48 "%s": the program has no operations yet (program name).
inline constexpr std::uint32_t VQ_ERR_NOT_BUILT = EH_Code(VQ_MODULE, 48);
// VQ-49: no System Control Database is available to the program.
inline constexpr std::uint32_t VQ_ERR_NO_CONTROL_DB = EH_Code(VQ_MODULE, 49);
// VQ-50 "%lu": a run request that is not a whole message 11 (length).
inline constexpr std::uint32_t VQ_ERR_BAD_REQUEST = EH_Code(VQ_MODULE, 50);

inline constexpr const char* VQ_CATALOG_VERSION = "4.0a";
inline constexpr const char* VQ_ERROR_LOG_NAME = "ZOR_LOG";
inline constexpr std::uint32_t VQ_JOB_LOG_TITLE_ID = 0x170006;
inline constexpr int VQ_EXIT_OUT_OF_MEMORY = 12;
inline constexpr std::uint16_t VQ_OPERATION_1201 = 0x1201;
inline constexpr std::uint16_t VQ_OPERATION_120C = 0x120C;

// The System Control Database as the job application needs it: opened and
// closed around the steps that use it. The database layer installs the
// factory; tests install doubles.
class VQ_SystemControl {
 public:
  virtual ~VQ_SystemControl() = default;
  [[nodiscard]] virtual ERRREC* Open() = 0;
  [[nodiscard]] virtual ERRREC* Close() = 0;
};
// directory: the installation directory (taken over by the factory).
using VQ_SCD_FACTORY = VQ_SystemControl* (*)(PATH* directory, const char* version,
                                             const char* extension);
VQ_SCD_FACTORY VQ_SetSystemControlFactory(VQ_SCD_FACTORY factory);

struct JOBCANCEL {
  std::atomic<int> flag{0};
  std::atomic<int> stopping{0};
  std::thread signalThread;
};

struct JOBAPP;
struct JOBAPP_OPS {
  ERRREC* (*start)(JOBAPP* app);  // once, before the request loop
  ERRREC* (*hook)(JOBAPP* app);   // returns no error
  void (*cancel)(JOBAPP* app);    // VQ_RequestCancel, then the program's own steps
};

struct JOBAPP {
  const JOBAPP_OPS* ops = nullptr;
  std::time_t startTime = 0;
  PATH* installDir = nullptr;  // null when the program got none
  PATH* programPath = nullptr;
  LOGFILE* errorLog = nullptr;  // ZOR_LOG
  LOGFILE* driverTrace = nullptr;
  LOGFILE* jobLog = nullptr;
  EHMGR* ehmgr = nullptr;
  RSC* catalog = nullptr;
  VQ_SystemControl* controlDb = nullptr;
  JOBCANCEL* cancel = nullptr;
  std::uint16_t operationCode = 0;
  std::uint8_t jobLogOpen = 0;
  CL* loginCache = nullptr;
  // The job's logins and its target-service connection cache (owned; null
  // until the program connects its target services): the teardown closes
  // every cached connection and reports what that gives.
  VQ_JOBLOGINS* logins = nullptr;
  // The restore program's list of open history databases (restore/
  // restore_history.h: VQ_OpenHistoryList); null in other programs.
  HDB_LIST* historyList = nullptr;
  TliEndpoint* listening = nullptr;
  // What the entry keeps for the request loop.
  TliEndpoint* controller = nullptr;
  std::string addressText;
  std::string opidText;
  OPID opid{};
  int lastRunFailed = 0;
  // The path the program gives the result of the request being run (the
  // restore's rewritten parameter file); empty: none.
  std::string resultPath;
};

JOBAPP* VQ_CurrentJobApp();

// Ends the process: the clean-up list, then exit(status). Never returns.
[[noreturn]] void VQ_ExitProgram(int status);
// Out-of-memory handler: "0x7c-12 : Out of Memory Exception." on standard
// error, then VQ_ExitProgram(12).
[[noreturn]] void VQ_OutOfMemory();
const char* VQ_ProgramName(JOBAPP* app);
void VQ_EnableNetworkTrace(TliEndpoint* endpoint, const char* path, const char* program_name);
// After a successful request with the driver-trace switch: VQ-41 with the
// job's driver trace file attached (none when no device scan made one),
// reported with printing off.
void VQ_ReportDriverTrace(JOBAPP* app);

int VQ_InitJobApp(JOBAPP* app, const char* program_path, const char* install_dir);
void VQ_TermJobApp(JOBAPP* app);
[[nodiscard]] ERRREC* VQ_OpenInstallation(JOBAPP* app);
[[nodiscard]] ERRREC* VQ_OpenCatalog(JOBAPP* app);
void VQ_PlaceErrorLog(JOBAPP* app);

void VQ_OpenJobLog(JOBAPP* app);
void VQ_WriteJobLog(JOBAPP* app, const char* text);
void VQ_CloseJobLog(JOBAPP* app);

JOBCANCEL* JOBCANCEL_New();
void JOBCANCEL_Delete(JOBCANCEL* cancel);
void VQ_RequestCancel(JOBAPP* app);
// VQ-15 once the cancel flag is set.
[[nodiscard]] ERRREC* VQ_CheckCancel(JOBAPP* app);

// A job program: its name, its start step (after VQ_OpenInstallation and the
// registration) and the handling of one run request.
struct VQ_PROGRAM {
  const char* name;
  ERRREC* (*start)(JOBAPP* app);
  ERRREC* (*run)(JOBAPP* app, const qv::jcm::RunJob& request);
};

// The whole program entry; returns the exit status (main hands it to
// VQ_ExitProgram).
int VQ_RunJobProgram(int argc, char** argv, const VQ_PROGRAM& program);

namespace qv {
// Steps of VQ_TermJobApp as they happen, for tests (null: none).
using TeardownObserver = void (*)(const char* step);
TeardownObserver vq_set_teardown_observer(TeardownObserver observer);
// The bind address of listening sockets: the configured one, else loopback.
void vq_default_bind_to_loopback();
}  // namespace qv
