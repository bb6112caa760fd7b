// The database verifier: checks one database of an installation record by
// record, repairs what it can and writes a text log of every problem it met.
// Mode 0 checks the System Control Database; mode 1 the File History
// Database of one protected resource with its sessions.
//
// The verifier drives the record types' own Check operations and adds its
// own checks: the chains of deleted records of fixed-length data files, the
// key order of every index, the type-level rules (a type whose records may
// not be corrected, a type that must have a record), the numbering of the
// protected resources, and the sessions that no data set references.
// Problems are written and counted through the engine's check report
// (database/db_check.h), whose texts are catalog entries of module DB.
//
// The result is one error record that says how the verification ended
// (0x80039 nothing corrected, 0x8003B problems corrected, 0x80038 fatal
// problems, 0x8003A failed), with the log file attached; the caller reports
// it through an error manager. Every correction is counted, deleted records
// included, so a summary never says that nothing was corrected after records
// were removed. The log holds record dumps, whose passwords are starred.
//
// Phases (given to the phase callback; catalog text 0x210070 + phase):
// 0 table files, 1 data sets, 2 directories, 3 backup rules, 4 sessions of
// the resource, 5 sessions, 6 records of the System Control Database,
// 7 finished with nothing corrected, 8 finished with problems corrected,
// 9 failed.
//
// Mode 1 walks the directories (phase 2), the data sets (phase 1, whose
// check marks every session a history entry names), the backup rules
// (phase 3) and then the resource's sessions in the System Control Database
// (phase 4): a session no data set names is deleted. The resource is found
// by its name among the DBVOLUME records (or given as volumeId); when it is
// not found no session is deleted. The default backup rules of the
// resource's kinds are checked after the stored rules.
//
// Calling order: DBCHECK_New, set the callbacks, DBCHECK_OpenLog, when that
// succeeded DBCHECK_Run, DBCHECK_Free. It runs once.
//
// Concurrency: the verifier holds the lock of the database being checked
// while it walks one record type (and while it renumbers or checks
// sessions), so other processes wait between record types.
//
// Threads: the caller's thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct DATABASE;
struct DBCHECK;
struct DBREC;
struct ERRREC;
struct PATH;

constexpr int DBCHECK_MODE_CONTROL = 0;
constexpr int DBCHECK_MODE_HISTORY = 1;

enum : int {
  DBCHECK_PHASE_TABLES = 0,
  DBCHECK_PHASE_DATA_SETS = 1,
  DBCHECK_PHASE_DIRECTORIES = 2,
  DBCHECK_PHASE_RULES = 3,
  DBCHECK_PHASE_RESOURCE_SESSIONS = 4,
  DBCHECK_PHASE_SESSIONS = 5,
  DBCHECK_PHASE_RECORDS = 6,
  DBCHECK_PHASE_CLEAN = 7,
  DBCHECK_PHASE_CORRECTED = 8,
  DBCHECK_PHASE_FAILED = 9,
};

constexpr std::uint32_t DBCHECK_ERR_FATAL = 0x80038;         // "%s" display name
constexpr std::uint32_t DBCHECK_MSG_CLEAN = 0x80039;         // "%s"
constexpr std::uint32_t DBCHECK_ERR_FAILED = 0x8003A;        // "%s"
constexpr std::uint32_t DBCHECK_MSG_CORRECTED = 0x8003B;     // "%s"
constexpr std::uint32_t DBCHECK_ERR_LOG = 0x8003C;           // "%s" log path
constexpr std::uint32_t DBCHECK_TEXT_KEY_REMOVED = 0x8006E;  // "%s" type name
constexpr std::uint32_t DBCHECK_TEXT_REMOVED_KEY = 0x8006F;
constexpr std::uint32_t DBCHECK_TEXT_UNREFERENCED = 0x8008F;    // "%s" session label
constexpr std::uint32_t DBCHECK_TEXT_BROKEN_HISTORY = 0x80076;  // "%s" data set path
constexpr std::uint32_t DBCHECK_TEXT_RULE_ADDED = 0x80079;      // "%s%s%s" path, name, ages
constexpr std::uint32_t DBCHECK_TEXT_RULE_AGES = 0x8007A;       // "%s%s%s%s" path, name, ages x2
constexpr std::size_t DBCHECK_SESSION_BITMAP_SIZE = 8192;

using DBCHECK_PHASE_CALLBACK = void (*)(void* argument, int phase, int zero);
using DBCHECK_PROGRESS_CALLBACK = void (*)(void* argument, std::uint32_t records);
using DBCHECK_POLL_CALLBACK = ERRREC* (*)(void* argument);

struct DBCHECK_VERIFIER {
  DATABASE* control = nullptr;  // the System Control Database
  DATABASE* history = nullptr;  // mode 1: the resource's File History Database
  int mode = DBCHECK_MODE_CONTROL;
  DBCHECK_PHASE_CALLBACK phase = nullptr;
  void* phaseArgument = nullptr;
  DBCHECK_PROGRESS_CALLBACK progress = nullptr;
  void* progressArgument = nullptr;
  DBCHECK_POLL_CALLBACK poll = nullptr;
  void* pollArgument = nullptr;
  std::FILE* log = nullptr;
  PATH* logPath = nullptr;  // owned
  std::uint32_t phaseRecords = 0;
  DBCHECK* report = nullptr;           // owned: the problem counts and kinds
  std::vector<std::uint8_t> sessions;  // mode 1: one bit per referenced session
  std::int16_t volumeId = 0;           // mode 1: the resource (0: found by its name)
  std::string resourceName;            // mode 1
  bool ran = false;
};

[[nodiscard]] DBCHECK_VERIFIER* DBCHECK_New(int mode, DATABASE* control, DATABASE* history);
[[nodiscard]] ERRREC* DBCHECK_OpenLog(DBCHECK_VERIFIER* verifier);
// The verification's outcome (never null once it ran).
[[nodiscard]] ERRREC* DBCHECK_Run(DBCHECK_VERIFIER* verifier);
void DBCHECK_Free(DBCHECK_VERIFIER* verifier);
void DBCHECK_SetPhase(DBCHECK_VERIFIER* verifier, int phase);
[[nodiscard]] ERRREC* DBCHECK_Step(DBCHECK_VERIFIER* verifier);
std::uint32_t DBCHECK_PhaseTextId(int phase);

// The parts of the walk, for the console's own use and for tests.
[[nodiscard]] ERRREC* DBCHECK_CheckTableFiles(DBCHECK_VERIFIER* verifier, DATABASE* db);
[[nodiscard]] ERRREC* DBCHECK_CheckRecords(DBCHECK_VERIFIER* verifier, DBREC* record,
                                           bool corrections_allowed, bool required);
[[nodiscard]] ERRREC* DBCHECK_CheckControlDatabase(DBCHECK_VERIFIER* verifier);
[[nodiscard]] ERRREC* DBCHECK_CheckHistoryDatabase(DBCHECK_VERIFIER* verifier);
// Phase 3's end: the default backup rules of the resource's kinds; a missing
// one is added (kind 13), one with other ages is reported (kind 14, not
// counted: the ages may have been chosen), each is marked as a default.
[[nodiscard]] ERRREC* DBCHECK_CheckDefaultRules(DBCHECK_VERIFIER* verifier);
[[nodiscard]] ERRREC* DBCHECK_RenumberVolumes(DBCHECK_VERIFIER* verifier);
// Phase 4: deletes the resource's sessions whose bit is clear in the
// session bitmap (kind 15, counted as corrected).
[[nodiscard]] ERRREC* DBCHECK_CheckSessions(DBCHECK_VERIFIER* verifier);
void DBCHECK_MarkSession(DBCHECK_VERIFIER* verifier, std::uint16_t session_id);
