// Small operations on databases, times and error records that the console's
// planning, status and verification code needs beyond the shared libraries,
// and the console's own operations on the job queue (who submitted a job,
// deleting jobs that are not running with their parameter files, holding or
// releasing the whole queue).
//
// Files named by queue records are resolved inside the queue's own
// "jobFiles" directory before anything is deleted.
//
// Threads: one thread per process, as the database layer.
#pragma once

#include <cstdint>

#include "database/database.h"
#include "database/db_record.h"
#include "jobnet/job_queue.h"

struct ERRREC;
struct LOGFILE;
struct PATH;
struct PTM;

constexpr std::uint32_t DB_ERR_RENAME = DB_MODULE << 16 | 23;            // "%s%s%s" name, old, new
constexpr std::uint32_t JOBQ_ERR_SET_FLAGS = JOBQ_MODULE << 16 | 24;     // "%s"
constexpr std::uint32_t JOBQ_ERR_SUBMITTER = JOBQ_MODULE << 16 | 44;     // "%lu%s"
constexpr std::uint32_t JOBQ_ERR_DELETE_JOB = JOBQ_MODULE << 16 | 51;    // "%lu%s"
constexpr std::uint32_t JOBQ_ERR_REMOVE_ENTRY = JOBQ_MODULE << 16 | 69;  // "%s"
constexpr std::uint32_t JOBQ_ERR_SERVICING = JOBQ_MODULE << 16 | 75;     // "%lu"
constexpr std::uint32_t JOBQ_ERR_REMOVE_FILE = JOBQ_MODULE << 16 | 79;   // "%lu%s"

// Databases and table files.
[[nodiscard]] ERRREC* DB_CopyToDatabase(DATABASE* source, DATABASE* target);
[[nodiscard]] ERRREC* DB_RenameTables(DATABASE* db, const char* extension);
[[nodiscard]] ERRREC* DBFILE_Rename(DBFILE* table, const char* extension);
[[nodiscard]] ERRREC* DB_VerifyAndOpen(DATABASE* db);
using DB_TABLE_ARG_FUNCTION = ERRREC* (*)(DBFILE* table, void* argument);
[[nodiscard]] ERRREC* DB_FirstTableError(DATABASE* db, DB_TABLE_ARG_FUNCTION function,
                                         void* argument);
// A scan visitor: adds one to the std::uint32_t counter of its first argument.
ERRREC* DB_CountRecordsCallback(DBREC* record, void* const* args);
// One nesting level of the System Control Database's lock.
[[nodiscard]] ERRREC* CDB_Lock(DATABASE* db);
[[nodiscard]] ERRREC* CDB_Unlock(DATABASE* db);

// Records of the System Control Database.
//
// A medium was retired ("%s" its label).
constexpr std::uint32_t DB_ERR_MEDIA_RETIRED = DB_MODULE << 16 | 38;
// A scan visitor over DBMEDIA_SET records: args[0] the const std::uint32_t*
// time, args[1] a DBREC** kept copy (null or a DBREC_Clone, owned by the
// caller). Keeps the set with the smallest Last Automatic Time later than
// the time. Never stops the scan.
ERRREC* DBMEDIA_SET_FindNextByAutoTime(DBREC* record, void* const* args);
// Writes the current DBMEDIA_SET (identifier, sequence and label set by the
// caller) as a new record, its count and times 0.
[[nodiscard]] ERRREC* DBMEDIA_SET_WriteNew(DBREC* record);
// Retires the medium the DBMEDIA record object holds (nothing when it is
// retired already): sets Is Retired, rewrites it, reports DB-38 with its
// label through the process's error manager, clears the rotation bit of
// each of its sessions and marks their resources "Was Media Retired". Also
// a scan visitor (no arguments).
ERRREC* DBMEDIA_Retire(DBREC* record, void* const* args = nullptr);
// The rotation days of a DBROTATION record (byte 29, bit 0 Sunday).
constexpr std::size_t DBROTATION_DAYS_OFFSET = 29;
bool DBROTATION_IsRotationDay(const DBREC* record, int weekday);
// Sets or clears the weekday's bit; returns the new byte.
std::uint8_t DBROTATION_SetRotationDay(DBREC* record, int weekday, bool on);

// The catalog text of a job's result code (a MEM_Alloc text).
[[nodiscard]] char* JOBRESULT_GetText(std::uint32_t code);

// Times.
void PTM_Assign(PTM* target, const PTM* source);
int PTM_LastDayOfYear(const PTM* record);

// Error records and the error log.
[[nodiscard]] LOGFILE* LOGFILE_New(PATH* path);
void LOGFILE_Init(LOGFILE* log_file, PATH* path);
void LOGFILE_Destroy(LOGFILE* log_file);
void LOGFILE_Free(LOGFILE* log_file);
bool EH_SetAttachment(ERRREC* record, const PATH* path);
bool EH_HasModule(const ERRREC* chain, std::uint16_t module);

// The console's job-queue operations.
[[nodiscard]] ERRREC* JOBQ_FetchJob(JOBQ* queue, std::uint32_t number, QJOB** job);
[[nodiscard]] ERRREC* JOBQ_GetJobSubmitter(JOBQ* queue, std::uint32_t number, char* submitter);
[[nodiscard]] ERRREC* JOBQ_DeleteJob(JOBQ* queue, std::uint32_t number);
[[nodiscard]] ERRREC* JOBQ_RemoveJobEntry(JOBQ* queue, std::uint32_t number);
[[nodiscard]] ERRREC* JOBQ_RemoveJobFile(JOBQ* queue, QJOB* job);
[[nodiscard]] ERRREC* JOBQ_SetQueueControlFlags(JOBQ* queue, std::uint16_t flags);
void JOBQ_SetControlFlags(QJOB* job, std::uint16_t flags);
const char* JOBQ_GetServerName(const JOBQ* queue);
