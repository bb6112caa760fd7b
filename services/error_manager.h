// The error manager: one per process, through which every error chain
// becomes visible. Reporting a chain stamps it with the program's name and
// the current operation id, attaches the catalog entries of its records,
// counts it by severity, hands it to the hooks that the program installed
// (display, notification), appends its report to the shared error log and
// prints it.
//
// The error log ZOR_LOG is one text file per installation, shared by every
// process: each report is opened in append mode, written whole and closed.
// A report is formatted in memory first and appended under an exclusive
// lock of the log file in one write, so reports of several processes never
// interleave.
//
// A fatal report (EHMGR_ReportFreeAndHook) ends with the program's exit
// function, which the program installs at start-up (qv::ehmgr_set_exit_program):
// the job programs end the process there; the graphical programs install
// none, so the call returns.
//
// Threads: the manager belongs to its process and is used by one thread.
#pragma once

#include <cstdint>
#include <cstdio>

struct DATABASE;
struct ERRREC;
struct OPID;
struct PATH;

struct LOGFILE {
  PATH* path;         // owned by the creator
  std::FILE* stream;  // open stream or null
  std::uint16_t useCount;
};

struct EHMGR;
using EHMGR_PRINT_CALLBACK = int (*)(EHMGR* manager, ERRREC* chain, std::uint32_t prompt_id);
using EHMGR_HOOK = void (*)(EHMGR* manager, ERRREC* chain);

// Counter slots by severity.
enum : int {
  EHMGR_COUNT_OTHER = 0,
  EHMGR_COUNT_SEVERITY_1 = 1,
  EHMGR_COUNT_SEVERITY_2 = 2,
  EHMGR_COUNT_SEVERITY_4_6 = 3,
  EHMGR_COUNT_SEVERITY_8 = 4,
};

struct EHMGR {
  PATH* directory;     // owned: directory for debug files of new records
  LOGFILE* logFile;    // not owned; null when the process keeps no log
  PATH* secondPath;    // owned
  DATABASE* database;  // owned: destroyed with the manager
  OPID* opId;          // owned copy
  char* sourceText;    // owned
  char* appName;       // owned
  std::uint8_t displayEnabled;
  std::uint8_t logEnabled;
  std::uint8_t printEnabled;
  std::uint8_t printThroughCallback;
  std::uint8_t notifyEnabled;
  std::uint8_t statusSetting;
  std::uint16_t statusRecordLimit;
  std::uint16_t statusAgeLimit;
  std::int32_t exitStatus;  // handed to the exit function; EXIT_FAILURE until set
  std::uint16_t counters[5];
  EHMGR_PRINT_CALLBACK printCallback;
  EHMGR_HOOK notifyHook;
  EHMGR_HOOK displayHook;
  // The Status Database (in `database`) takes every reported chain through
  // this hook while statusEnabled is set; lastStatusKey is the key of the
  // last link it wrote.
  std::uint8_t statusEnabled;
  EHMGR_HOOK statusHook;
  std::uint8_t lastStatusKey[8];
  // Non-zero: the program has help for its reports (the error dialog offers
  // Help).
  std::uint32_t help;
};

// The prompt id handed to the print callback.
constexpr std::uint32_t EHMGR_PROMPT_ID = 13u << 16 | 1;  // EH-1

EHMGR* EHMGR_New(PATH* directory, LOGFILE* log_file, EHMGR_PRINT_CALLBACK print_callback);
void EHMGR_Delete(EHMGR* manager);
void EHMGR_Destroy(EHMGR* manager);
// The same as EHMGR_Delete, by the name the graphical programs use.
void EHMGR_Free(EHMGR* manager);

EHMGR* EHMGR_Get();
void EHMGR_Set(EHMGR* manager);
void EHMGR_SetCurrent(EHMGR* manager);

void EHMGR_SetApplicationName(EHMGR* manager, const char* name);
void EHMGR_SetOperationId(EHMGR* manager, const OPID* id);
void EHMGR_SetSourceText(EHMGR* manager, const char* text);

std::uint32_t EHMGR_Report(EHMGR* manager, ERRREC* chain);
std::uint32_t EHMGR_ReportAndFree(EHMGR* manager, ERRREC* chain);
std::uint32_t EHMGR_ReportFreeAndHook(EHMGR* manager, ERRREC* chain);
void EHMGR_StampChain(EHMGR* manager, ERRREC* chain);
std::uint16_t EHMGR_LookupPromptResult(EHMGR* manager, std::uint32_t prompt_id);

void EH_WriteToLog(ERRREC* chain, LOGFILE* log_file);
std::FILE* LOG_Open(LOGFILE* log_file);
void LOG_Close(LOGFILE* log_file);

namespace qv {

// The program's exit function (VQ_ExitProgram): called with the manager's
// exit status after a fatal report. Returns the previous one.
using ExitProgram = void (*)(int status);
ExitProgram ehmgr_set_exit_program(ExitProgram exit_program);

}  // namespace qv
