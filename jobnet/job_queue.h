// The job queue: where submitted jobs wait for the job server.
//
// A queue is a small database in a queue directory (normally the
// installation directory): one header record (DBJOBQ) and one entry per job
// (DBJOBQJOB). Beside it lie "jobFiles", which holds a private copy of every
// queued job's parameter file, and, while a job server serves the queue, the
// marker file "jobSrvr.Flg". The graphical programs fill and read the queue;
// the job server selects jobs from it.
//
// Files: jqnx.KVB (index: key 63 the header's queue id, member 64 the job-id
// text, member 65 the position, big-endian) and jqdb.KVB (variable records of
// both types); the lock file TMPJQKVB.lck. Every operation holds the
// database's write lock for its own duration, so other programs see whole
// operations.
//
// DBJOBQ, 1348 bytes, little-endian:
//
// | offset | size | field |
// |---|---|---|
// | 0 | 2 | queue id, always 1 (key 63) |
// | 2 | 2 | queue version |
// | 4 | 4 | last service time |
// | 8 | 128 | description |
// | 136 | 127 | client record (device server address text at 0, migration monitor at 50) |
// | 264 | 2 | queue control flags (1 jobs can be added, 2 jobs can be serviced) |
// | 266 | 49 | name of the job server |
// | 315 | 1025 | installation directory |
// | 1340 | 2 | number of entries |
// | 1344 | 4 | last job number used |
//
// DBJOBQJOB, 460 bytes, little-endian:
//
// | offset | size | field |
// |---|---|---|
// | 0 | 49 | submitter host name |
// | 49 | 49 | submitter name (domain\user) |
// | 100 | 4 | target execution time (315607514 = none) |
// | 104 | 4 | entry time |
// | 108 | 2 | job state |
// | 112 | 4 | position in the queue (key 65) |
// | 116 | 2 | control flags (1 user hold, 2 operator hold) |
// | 118 | 13 | name of the parameter file's copy in "jobFiles" |
// | 131 | 100 | job description |
// | 231 | 21 | job id text NNNNNN:MMDDYY:HHMMSS (key 64) |
// | 252 | 21 | see-also job id text |
// | 274 | 2 | service type |
// | 276 | 2 | service operation |
// | 278 | 2 | priority (signed: 0, -1 to -10) |
// | 280 | 49 | network message name |
// | 329 | 76 | e-mail name |
// | 405 | 49 | network message server |
// | 454 | 1 | notify type (1 e-mail, 2 network message) |
// | 455 | 1 | report type |
// | 456 | 1 | quiet flag |
//
// Order: entries are ordered by position (a new job's position is its
// target time, else its entry time); no two entries share one, so an entry
// placed at an occupied position pushes the occupant one further. Job
// numbers run from 1 to 10000 and wrap, never onto a number still queued; a
// queue holds at most 1000 entries.
//
// Parameter files named by a queue record are resolved only inside the
// queue's own "jobFiles" directory; copies there are created exclusively,
// mode 0600.
//
// Errors: every operation returns an error chain (null = success): the
// database's, the keys' and the transport's records first, then the JOBQ
// record.
//
// Threads: one thread per process, as the database layer.
#pragma once

#include <cstdint>
#include <string>

#include "database/database.h"
#include "database/db_record.h"
#include "foundation/error_record.h"
#include "foundation/job_id.h"

struct CL;
struct ERRREC;
struct PATH;
struct PTM;

constexpr std::uint16_t JOBQ_MODULE = 107;
constexpr std::uint32_t JOBQ_ERR_DELETE = JOBQ_MODULE << 16 | 2;           // "%s"
constexpr std::uint32_t JOBQ_ERR_DESCRIPTION = JOBQ_MODULE << 16 | 13;     // "%s"
constexpr std::uint32_t JOBQ_ERR_CLIENT_RECORD = JOBQ_MODULE << 16 | 15;   // "%s"
constexpr std::uint32_t JOBQ_ERR_VERIFY = JOBQ_MODULE << 16 | 18;          // "%s"
constexpr std::uint32_t JOBQ_ERR_OPEN = JOBQ_MODULE << 16 | 19;            // "%s"
constexpr std::uint32_t JOBQ_ERR_COUNT = JOBQ_MODULE << 16 | 21;           // "%s"
constexpr std::uint32_t JOBQ_ERR_CONTROL_FLAGS = JOBQ_MODULE << 16 | 23;   // "%s"
constexpr std::uint32_t JOBQ_ERR_NOT_OPEN = JOBQ_MODULE << 16 | 25;        // none
constexpr std::uint32_t JOBQ_ERR_COPY = JOBQ_MODULE << 16 | 36;            // "%s"
constexpr std::uint32_t JOBQ_ERR_ADD = JOBQ_MODULE << 16 | 37;             // "%s"
constexpr std::uint32_t JOBQ_ERR_ADD_REFUSED = JOBQ_MODULE << 16 | 38;     // none
constexpr std::uint32_t JOBQ_ERR_FIND = JOBQ_MODULE << 16 | 40;            // "%lu%s"
constexpr std::uint32_t JOBQ_ERR_UPDATE = JOBQ_MODULE << 16 | 41;          // "%lu%s"
constexpr std::uint32_t JOBQ_ERR_LIST = JOBQ_MODULE << 16 | 45;            // "%s"
constexpr std::uint32_t JOBQ_ERR_NOT_REQUEUED = JOBQ_MODULE << 16 | 47;    // none
constexpr std::uint32_t JOBQ_ERR_RESUBMIT = JOBQ_MODULE << 16 | 48;        // "%lu%s"
constexpr std::uint32_t JOBQ_ERR_REQUEUE = JOBQ_MODULE << 16 | 52;         // "%lu%s"
constexpr std::uint32_t JOBQ_ERR_NOT_SERVICING = JOBQ_MODULE << 16 | 53;   // "%lu"
constexpr std::uint32_t JOBQ_ERR_NO_SERVER = JOBQ_MODULE << 16 | 56;       // none
constexpr std::uint32_t JOBQ_ERR_SERVER_RUNNING = JOBQ_MODULE << 16 | 66;  // none
constexpr std::uint32_t JOBQ_ERR_INSERT = JOBQ_MODULE << 16 | 70;          // "%s"
constexpr std::uint32_t JOBQ_ERR_NO_NUMBER = JOBQ_MODULE << 16 | 71;       // "%s"
constexpr std::uint32_t JOBQ_ERR_FILL = JOBQ_MODULE << 16 | 73;            // "%s"
constexpr std::uint32_t JOBQ_ERR_FINISH = JOBQ_MODULE << 16 | 74;          // "%s"
constexpr std::uint32_t JOBQ_ERR_FULL = JOBQ_MODULE << 16 | 77;            // "%s"
constexpr std::uint32_t JOBQ_ERR_EMAIL = JOBQ_MODULE << 16 | 82;           // none
// Our own: the header counts fewer entries than the queue holds ("%lu%lu%s":
// counted, found, directory); the entries found are listed all the same.
constexpr std::uint32_t JOBQ_ERR_COUNT_MISMATCH = JOBQ_MODULE << 16 | 90;
// Our own: a file name from a queue record that does not name a file of the
// queue's "jobFiles" directory ("%s": the name).
constexpr std::uint32_t JOBQ_ERR_FILE_NAME = JOBQ_MODULE << 16 | 91;
constexpr std::uint32_t JOBQ_ERR_ENTRY = JOBQ_MODULE << 16 | 72;  // "%s"

constexpr std::uint32_t ZOR_ERR_MESSAGE_NAME = EH_Code(ZOR_MODULE, 6);    // "%s"
constexpr std::uint32_t ZOR_ERR_MESSAGE_SERVER = EH_Code(ZOR_MODULE, 7);  // "%s"
constexpr std::uint32_t ZOR_ERR_NET_NOTIFY = EH_Code(ZOR_MODULE, 8);      // none
constexpr std::uint32_t ZOR_ERR_EMAIL_NAME = EH_Code(ZOR_MODULE, 9);      // "%s"

// Job states.
constexpr std::uint16_t JOBQ_NOT_YET_ADDED = 0;
constexpr std::uint16_t JOBQ_READY = 1;
constexpr std::uint16_t JOBQ_SELECTED = 2;
constexpr std::uint16_t JOBQ_REQUEUED = 3;
constexpr std::uint16_t JOBQ_RESUBMITTED = 4;
constexpr std::uint16_t JOBQ_ADDING = 5;
constexpr std::uint16_t JOBQ_SERVICING = 6;
constexpr std::uint16_t JOBQ_ABORTED = 7;

constexpr std::uint16_t JOBQ_USER_HOLD = 1;
constexpr std::uint16_t JOBQ_OPERATOR_HOLD = 2;
constexpr std::uint16_t JOBQ_CAN_ADD = 1;
constexpr std::uint16_t JOBQ_CAN_SERVICE = 2;

// Service types.
constexpr std::uint16_t JOBQ_BACKUP = 1;
constexpr std::uint16_t JOBQ_RESTORE = 2;
constexpr std::uint16_t JOBQ_UTILITY = 3;
constexpr std::uint16_t JOBQ_TRANSLATION = 4;
constexpr std::uint16_t JOBQ_MIGRATION = 5;

constexpr std::uint8_t JOBQ_NOTIFY_EMAIL = 1;
constexpr std::uint8_t JOBQ_NOTIFY_NET_MESSAGE = 2;

// Display states (resource string ids 23504 to 23512 carry their texts).
constexpr int JOBQ_SHOW_ADDING = 1;
constexpr int JOBQ_SHOW_READY = 2;
constexpr int JOBQ_SHOW_SELECTED = 3;
constexpr int JOBQ_SHOW_SERVICING = 4;
constexpr int JOBQ_SHOW_SERVER_HOLD = 5;
constexpr int JOBQ_SHOW_RESUBMITTED = 6;
constexpr int JOBQ_SHOW_OPERATOR_HOLD = 7;
constexpr int JOBQ_SHOW_USER_HOLD = 8;
constexpr int JOBQ_SHOW_DEFERRED = 9;

constexpr std::uint32_t JOBQ_NO_TARGET_TIME = 315607514;  // the time floor
constexpr std::uint32_t JOBQ_MAX_ENTRIES = 1000;
constexpr std::uint32_t JOBQ_MAX_JOB_NUMBER = 10000;

constexpr std::size_t DBJOBQ_SIZE = 1348;
constexpr std::size_t DBJOBQJOB_SIZE = 460;
constexpr int JOBQ_KEY_QUEUE = 63;
constexpr int JOBQ_KEY_JOB_ID = 64;
constexpr int JOBQ_KEY_POSITION = 65;
constexpr int JOBQ_DATA_FILE = 62;

// Field offsets of the two records.
namespace dbjobq {
constexpr std::size_t kQueueId = 0, kVersion = 2, kLastService = 4, kDescription = 8,
                      kClientRecord = 136, kControlFlags = 264, kServerName = 266,
                      kInstallation = 315, kEntries = 1340, kLastJobNumber = 1344;
constexpr std::size_t kDescriptionSize = 128, kClientRecordSize = 127, kServerNameSize = 49,
                      kInstallationSize = 1025;
}  // namespace dbjobq
namespace dbjobqjob {
constexpr std::size_t kHost = 0, kSubmitter = 49, kTargetTime = 100, kEntryTime = 104, kState = 108,
                      kPosition = 112, kControlFlags = 116, kFileName = 118, kDescription = 131,
                      kJobId = 231, kSeeAlso = 252, kServiceType = 274, kOperation = 276,
                      kPriority = 278, kMessageName = 280, kEmailName = 329, kMessageServer = 405,
                      kNotifyType = 454, kReportType = 455, kQuiet = 456;
constexpr std::size_t kNameSize = 49, kFileNameSize = 13, kDescriptionSize = 100, kJobIdSize = 21,
                      kEmailNameSize = 76;
}  // namespace dbjobqjob

// The Job Queue Database.
struct JOBQDB : DATABASE {
  const DBFILEDEF* Layout() override;
};
// Constructs the database of a queue directory (the path is taken over).
[[nodiscard]] JOBQDB* JOBQDB_New(PATH* directory);

// The header record's cursor (key 63, buffer of 1348 bytes, queue id 1).
struct DBJOBQ : DBREC {
  void TypeName(std::FILE* out) override;
  void Dump(std::FILE* out) override;
  void ExtractKey(DBKEY* key, const DBBUF* image) override;
  DBREC* NewInstance() const override;
};
[[nodiscard]] DBJOBQ* DBJOBQ_NewCursor(DATABASE* database);

// An entry's cursor (keys 64 and 65, buffer of 460 bytes).
struct DBJOBQJOB : DBREC {
  void TypeName(std::FILE* out) override;
  void Dump(std::FILE* out) override;
  void ExtractKey(DBKEY* key, const DBBUF* image) override;
  DBREC* NewInstance() const override;
};
[[nodiscard]] DBJOBQJOB* DBJOBQJOB_NewCursor(DATABASE* database, int key_number);

// A job in memory.
struct QJOB {
  char host[49];
  char submitter[49];
  std::uint32_t targetTime;
  std::uint32_t entryTime;
  std::uint16_t state;
  std::uint32_t position;
  std::uint16_t controlFlags;
  char fileName[13];
  char description[100];
  JOBID jobId;
  JOBID seeAlso;
  std::uint16_t serviceType;
  std::uint16_t operation;
  std::int16_t priority;
  char messageName[49];
  char emailName[76];
  char messageServer[49];
  std::uint8_t notifyType;
  std::uint8_t reportType;
  std::uint8_t quiet;
  PATH* parameterPath;  // owned, capacity 1024; not stored in the queue
};

// The queue client.
struct JOBQ {
  bool open;
  PATH* directory;   // owned, capacity 1024
  JOBQDB* database;  // owned while open
  char serverName[49];
};

[[nodiscard]] JOBQ* JOBQ_NewQueue();
void JOBQ_InitQueue(JOBQ* queue);
void JOBQ_DestroyQueue(JOBQ* queue);
void JOBQ_FreeQueue(JOBQ* queue);
[[nodiscard]] ERRREC* JOBQ_OpenQueue(JOBQ* queue, const PATH* directory);
void JOBQ_SetServerName(JOBQ* queue, const char* name);
[[nodiscard]] ERRREC* JOBQ_GetClientRecord(JOBQ* queue, char* buffer);      // 127 bytes
[[nodiscard]] ERRREC* JOBQ_GetQueueDescription(JOBQ* queue, char* buffer);  // 129 bytes
[[nodiscard]] ERRREC* JOBQ_GetJobCount(JOBQ* queue, std::uint16_t* count);
// Every entry as a new QJOB (pointer collection), in job-id order. A header
// that counts fewer entries than there are still gives them all, with
// JOBQ-90 reported in *warning (the caller owns it; may be null to drop it).
[[nodiscard]] ERRREC* JOBQ_ListJobs(JOBQ* queue, CL** jobs, ERRREC** warning = nullptr);
void JOBQ_FreeJobList(CL* jobs);
[[nodiscard]] ERRREC* JOBQ_FindJob(JOBQ* queue, const JOBID* id, QJOB** job);
[[nodiscard]] ERRREC* JOBQ_IsServerRunning(JOBQ* queue);
[[nodiscard]] ERRREC* JOBQ_DeleteQueue(JOBQ* queue);
[[nodiscard]] ERRREC* JOBQ_BeginQueueAccess(JOBQ* queue);
[[nodiscard]] ERRREC* JOBQ_EndQueueAccess(JOBQ* queue);

[[nodiscard]] QJOB* JOBQ_NewJob(std::uint16_t service_type);
void JOBQ_InitJob(QJOB* job, std::uint16_t service_type);
void JOBQ_FreeJob(QJOB* job);
[[nodiscard]] QJOB* JOBQ_CopyJob(const QJOB* job);
bool JOBQ_HasTargetTime(const QJOB* job);
void JOBQ_SetTargetTime(QJOB* job, std::uint32_t time);
int JOBQ_GetJobDisplayState(const QJOB* job);

// Changing the queue.
[[nodiscard]] ERRREC* JOBQ_AddJob(JOBQ* queue, QJOB* job);
[[nodiscard]] ERRREC* JOBQ_InsertJob(JOBQ* queue, QJOB* job);
[[nodiscard]] ERRREC* JOBQ_FinishAdd(JOBQ* queue, QJOB* job, std::uint16_t final_state);
[[nodiscard]] ERRREC* JOBQ_CopyParameterFile(JOBQ* queue, const char* source, const char* target);
[[nodiscard]] ERRREC* JOBQ_UpdateJob(JOBQ* queue, QJOB* job);
[[nodiscard]] ERRREC* JOBQ_Resubmit(JOBQ* queue, const JOBID* id, int set_quiet,
                                    std::uint8_t quiet);
[[nodiscard]] ERRREC* JOBQ_RequeueJob(JOBQ* queue, QJOB* job);
[[nodiscard]] ERRREC* JOBQ_GetControlFlags(JOBQ* queue, std::uint16_t* flags);
[[nodiscard]] ERRREC* JOBQ_NextJobNumber(JOBQ* queue, std::uint32_t* number);
void JOBQ_AdvanceJobNumber(JOBQ* queue, std::uint32_t* number);
[[nodiscard]] ERRREC* JOBQ_PlaceAtPosition(JOBQ* queue, DBJOBQJOB* entry, std::uint32_t position);
[[nodiscard]] ERRREC* JOBQ_JobToRecord(JOBQ* queue, const QJOB* job, DBJOBQJOB** entry);
int JOBQ_SameAsRecord(JOBQ* queue, const QJOB* job, const DBJOBQJOB* entry);
[[nodiscard]] ERRREC* JOBQ_SetEmailNotify(QJOB* job, const char* name, std::uint8_t report_type);
[[nodiscard]] ERRREC* JOBQ_SetNetMessageNotify(QJOB* job, const char* name, const char* server);

// Discovery of the queues that the job servers of a network serve. The
// caller appends server names (49-byte texts) to `servers`; the queue paths
// found are kept sorted by path comparison, equal paths kept.
struct JOBQ_DISCOVERY {
  CL* servers;  // by value, 49-byte names
  CL* paths;    // PATH*, owned
};
void JOBQ_InitDiscovery(JOBQ_DISCOVERY* discovery);
void JOBQ_DestroyDiscovery(JOBQ_DISCOVERY* discovery);
// Asks every server in order; the first that fails ends the walk with its
// (transport) errors, and the paths found so far stay.
[[nodiscard]] ERRREC* JOBQ_DiscoverQueues(JOBQ_DISCOVERY* discovery);
[[nodiscard]] ERRREC* JOBQ_QueryServer(JOBQ_DISCOVERY* discovery, const char* server);

namespace qv {

// What the job server does when it starts serving a directory: creates the
// queue database with its header (server name, description, control flags;
// the installation directory is the queue directory) and "jobFiles".
[[nodiscard]] ERRREC* jobq_create_queue(const PATH* directory, const char* server_name,
                                        const char* description, std::uint16_t control_flags);
// What a server does that the console finds through the queue: writes the
// header's client record, the device server's address text at 0 and the
// migration monitor's at 50 (null or empty: not running). A text longer
// than 49 characters is refused (JOBQ-15) and nothing is written.
constexpr std::size_t kClientRecordDeviceServer = 0, kClientRecordMigrationMonitor = 50,
                      kClientRecordTextMax = 49;
[[nodiscard]] ERRREC* jobq_set_client_record(JOBQ* queue, const char* device_server,
                                             const char* migration_monitor);

// The queue database's write lock, held for one operation (locks nest within
// a process); the lock's failure, when it could not be taken, is handed out
// by take_error.
class JobQueueLock {
 public:
  explicit JobQueueLock(JOBQ* queue) : db_(queue->database) {
    error_ = DB_Lock(db_);
    held_ = error_ == nullptr;
  }
  ~JobQueueLock() {
    if (held_) EH_Delete(DB_Unlock(db_));
    EH_Delete(error_);
  }
  JobQueueLock(const JobQueueLock&) = delete;
  JobQueueLock& operator=(const JobQueueLock&) = delete;
  ERRREC* take_error() {
    ERRREC* e = error_;
    error_ = nullptr;
    return e;
  }
  bool held() const { return held_; }

 private:
  DATABASE* db_;
  ERRREC* error_;
  bool held_;
};

// Removes a job's entry under the lock and counts it out of the header;
// *file_name (may be null) gets the name of its parameter-file copy.
[[nodiscard]] ERRREC* jobq_remove_entry(JOBQ* queue, const JOBID& id, std::string* file_name);

// What the job server does when a job has ended: removes its entry (counted
// out of the header) and its parameter-file copy.
[[nodiscard]] ERRREC* jobq_remove_job(JOBQ* queue, const JOBID* id);

// An entry's record as a job (its parameter path empty).
void jobq_record_to_job(const std::uint8_t* record, QJOB* job);
// The Linux path of a file of the queue's "jobFiles" directory, for a file
// name taken from a queue record: refused (JOBQ-91) unless it is one plain
// name of the form the queue gives its copies ("TMP" and five digits).
[[nodiscard]] ERRREC* jobq_job_file_path(JOBQ* queue, const char* file_name, std::string* out);

}  // namespace qv
