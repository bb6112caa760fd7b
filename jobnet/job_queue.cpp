/*
 * Keeps a queue of jobs in a keyed database in one directory: a single header record, one record
 * for each job, and copies of the jobs' parameter files in a "jobFiles" subdirectory. QJOB is the
 * form callers work with, and job_to_bytes and jobq_record_to_job translate it to and from the
 * fixed byte layout on disk. A typical call checks that the queue is open, takes a QueueLock,
 * finds a record through a cursor and writes it back. Errors travel as an ERRREC chain where null
 * means success, and each level appends its own code to the cause. Adding a job takes the lock
 * twice, with the file copy between, so an entry passes through an interim ADDING state.
 */
#include "jobnet/job_queue.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "database/db_engine.h"
#include "foundation/clock.h"
#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "foundation/files.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "foundation/time_record.h"
#include "jobnet/channel_message.h"
#include "jobnet/operation_names.h"
#include "jobnet/tli_endpoint.h"
#include "platform/byte_codec.h"
#include "platform/os/file_copy.h"
#include "platform/os/home.h"

namespace {

namespace hq = dbjobq;
namespace jq = dbjobqjob;

// The all-zero row closes the table. The index file's row in kLayout carries 2 beside its pointer
// to this table, the number of rows before the closing one.
const DBMEMBERDEF kMembers[] = {
    {21, 0, 0, 1},
    {4, 0, 0, 2},
    {0, 0, 0, 0},
};

// Header and job records share the one data file: both cursor makers below open their buffers on
// JOBQ_DATA_FILE. The all-zero row ends the list.
const DBFILEDEF kLayout[] = {
    {DBFILE_KIND_INDEX, JOBQ_KEY_QUEUE, "jqnx", 2, 1048, 0x13, 0, 0, 2, kMembers},
    {DBFILE_KIND_DATA, JOBQ_DATA_FILE, "jqdb", 2, 1048, 0x17, 0, 0, 0, nullptr},
    {0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
};

using HeaderPtr = qv::RecordPtr<DBJOBQ>;
using EntryPtr = qv::RecordPtr<DBJOBQJOB>;

const char* dir_text(const JOBQ* queue) { return qv::path_full_text(queue->directory); }

// Text that is too long is cut, and the result is terminated for a size above 0: with size 49, at
// most 48 characters arrive. The size must therefore be that of the whole field, end byte
// included.
void copy_text(char* out, std::size_t size, const std::string& text) {
  std::snprintf(out, size, "%s", text.c_str());
}

using QueueLock = qv::JobQueueLock;

ERRREC* not_open() { return EH_New(JOBQ_ERR_NOT_OPEN, nullptr, nullptr); }

// Reads the header into a new cursor.
ERRREC* read_header(JOBQ* queue, HeaderPtr* header) {
  // A new cursor already carries queue id 1 in its buffer, so the find needs no key set up here.
  // Whatever cursor the caller held before is released by the reset.
  header->reset(DBJOBQ_NewCursor(queue->database));
  return DBREC_Search(header->get(), DBKEY_Find, nullptr);
}

// Points into the cursor's own buffer. Changes made through it are what DBREC_Write stores later,
// and the pointer must not be used once the cursor is gone.
std::uint8_t* data(DBREC* record) { return record->current->data; }

std::string job_id_text(const JOBID& id) {
  char text[JOBID_TEXT_MAX_SIZE];
  JOBID_Format(&id, text, sizeof text);
  return text;
}

// Number 0 together with JOBQ_NO_TARGET_TIME gives the id that stands for "no job"; JOBQ_InitJob
// and the dump both depend on that pair.
JOBID job_id_at(std::uint32_t number, std::uint32_t seconds) {
  JOBID id;
  JOBID_Init(&id);
  PTM when;
  PTM_Init(&when);
  PTM_SetTime(&when, seconds);
  JOBID_Set(&id, number, &when);
  return id;
}

// A text that does not parse is not reported. The error is deleted and the caller gets the id as
// it stands at that point.
JOBID parse_job_id(const std::string& text) {
  JOBID id;
  JOBID_Init(&id);
  EH_Delete(JOBID_Parse(&id, text.c_str()));
  return id;
}

// Searches by putting the id's text into the key field of a fresh cursor. On success the same
// buffer holds the stored record, ready to be changed and written, or deleted, through that
// cursor.
ERRREC* find_entry(JOBQ* queue, const JOBID& id, EntryPtr* entry) {
  entry->reset(DBJOBQJOB_NewCursor(queue->database, JOBQ_KEY_JOB_ID));
  qv::put_record_text(data(entry->get()), jq::kJobId, jq::kJobIdSize, job_id_text(id).c_str());
  return DBREC_Search(entry->get(), DBKEY_Find, nullptr);
}

// Puts the operation's own code behind the cause already in the chain, with the queue's directory
// as its text. The chain still belongs to the caller.
void append_queue(ERRREC** chain, std::uint32_t code, const JOBQ* queue) {
  EH_Append(chain, EH_New(code, nullptr, "%s", dir_text(queue)));
}

void append_job(ERRREC** chain, std::uint32_t code, const QJOB* job, const JOBQ* queue) {
  EH_Append(chain, EH_New(code, nullptr, "%lu%s", job->jobId.number, dir_text(queue)));
}

int linux_path(const PATH* path, std::string* out) { return qv::path_to_linux(path, out); }

// An empty result means the directory has no Linux form. Callers must test for it, or they would
// build paths such as "/TMP00042" at the root.
std::string job_files_dir(JOBQ* queue) {
  std::string dir;
  if (linux_path(queue->directory, &dir) != 0) return {};
  return dir + "/jobFiles";
}

// Copies the file at source into the open descriptor.
ERRREC* copy_into(const std::string& source, int target) {
  // The result is an errno value, with 0 for success. The descriptor stays open here, and closing
  // it is the caller's part, since an error from close has to be reported too.
  if (int err = qv::os::copy_file_into(source, target))
    return EH_New(EH_ErrnoCode(err), nullptr, nullptr);
  return nullptr;
}

}  // namespace

// Deletes the entry and then lowers the header's count, all under one lock. The file name is read
// out before the delete, so that the caller can remove the file afterwards. Without an interest in
// the name, null may be passed, as JOBQ_AddJob does when it undoes an add.
ERRREC* qv::jobq_remove_entry(JOBQ* queue, const JOBID& id, std::string* file_name) {
  QueueLock lock(queue);
  if (ERRREC* err = lock.take_error()) return err;
  EntryPtr entry;
  if (ERRREC* err = find_entry(queue, id, &entry)) return err;
  if (file_name) *file_name = qv::record_text(data(entry.get()), jq::kFileName, jq::kFileNameSize);
  if (ERRREC* err = DBREC_Delete(entry.get())) return err;
  HeaderPtr header;
  if (ERRREC* err = read_header(queue, &header)) return err;
  std::uint8_t* h = data(header.get());
  std::uint16_t count = qv::get_le16(h + hq::kEntries);
  // A count that is already 0 stays there, because 0 - 1 cut to 16 bits would be stored as 65535.
  if (count > 0) qv::put_le16(h + hq::kEntries, static_cast<std::uint16_t>(count - 1));
  return DBREC_Write(header.get());
}

namespace {

// Clears the whole record first, so that bytes no field covers are the same for equal jobs.
// JOBQ_SameAsRecord compares byte by byte and would see differences in leftover memory otherwise.
// The parameter path is not stored, only the name of the copied file.
void job_to_bytes(const QJOB* job, std::uint8_t* r) {
  std::memset(r, 0, DBJOBQJOB_SIZE);
  qv::put_record_text(r, jq::kHost, jq::kNameSize, job->host);
  qv::put_record_text(r, jq::kSubmitter, jq::kNameSize, job->submitter);
  qv::put_le32(r + jq::kTargetTime, job->targetTime);
  qv::put_le32(r + jq::kEntryTime, job->entryTime);
  qv::put_le16(r + jq::kState, job->state);
  qv::put_le32(r + jq::kPosition, job->position);
  qv::put_le16(r + jq::kControlFlags, job->controlFlags);
  qv::put_record_text(r, jq::kFileName, jq::kFileNameSize, job->fileName);
  qv::put_record_text(r, jq::kDescription, jq::kDescriptionSize, job->description);
  qv::put_record_text(r, jq::kJobId, jq::kJobIdSize, job_id_text(job->jobId).c_str());
  qv::put_record_text(r, jq::kSeeAlso, jq::kJobIdSize, job_id_text(job->seeAlso).c_str());
  qv::put_le16(r + jq::kServiceType, job->serviceType);
  qv::put_le16(r + jq::kOperation, job->operation);
  // The signed priority is kept as its 16-bit pattern: the default -10 is stored as 65526, and the
  // readers cast it back to a signed value.
  qv::put_le16(r + jq::kPriority, static_cast<std::uint16_t>(job->priority));
  qv::put_record_text(r, jq::kMessageName, jq::kNameSize, job->messageName);
  qv::put_record_text(r, jq::kEmailName, jq::kEmailNameSize, job->emailName);
  qv::put_record_text(r, jq::kMessageServer, jq::kNameSize, job->messageServer);
  r[jq::kNotifyType] = job->notifyType;
  r[jq::kReportType] = job->reportType;
  r[jq::kQuiet] = job->quiet;
}

}  // namespace

// --- Database and record types ---------------------------------------------

const DBFILEDEF* JOBQDB::Layout() { return kLayout; }

// Returns null when construction fails, which callers must check. They pass a clone of their path,
// so the database never shares a PATH object with them.
JOBQDB* JOBQDB_New(PATH* directory) {
  auto* db = new JOBQDB;
  if (!DB_Construct(db, directory, "1", -1, ".KVB", "Job Queue Database", "TMPJQ")) {
    delete db;
    return nullptr;
  }
  return db;
}

void DBJOBQ::TypeName(std::FILE* out) { std::fputs("DBJOBQ", out); }

void DBJOBQ::Dump(std::FILE* out) {
  const std::uint8_t* r = current->data;
  static const char* const kFlags[] = {"No Control Flags", "Jobs Can Be Added",
                                       "Jobs Can Be Serviced", "Jobs Can Be Added or Serviced"};
  auto line = [out](const char* label, const std::string& text) {
    std::fprintf(out, "\n %-23s:  %s", label, text.c_str());
  };
  auto or_none = [](const std::string& text) { return text.empty() ? "< Not Set >" : text; };
  line("Queue Id", std::to_string(qv::get_le16(r + hq::kQueueId)));
  line("Queue Version", std::to_string(qv::get_le16(r + hq::kVersion)));
  line("Last Service Time", std::to_string(qv::get_le32(r + hq::kLastService)));
  line("Description", or_none(qv::record_text(r, hq::kDescription, hq::kDescriptionSize)));
  line("Client Record", or_none(qv::record_text(r, hq::kClientRecord, hq::kClientRecordSize)));
  // Masking with 3 keeps the index within the four texts. The value 1 prints that jobs can be
  // added, 2 that they can be serviced, and 3 names both; higher bits are not shown.
  line("Control Flags", kFlags[qv::get_le16(r + hq::kControlFlags) & 3]);
  line("Server", qv::record_text(r, hq::kServerName, hq::kServerNameSize));
  line("Installation", qv::record_text(r, hq::kInstallation, hq::kInstallationSize));
  line("Num Entries", std::to_string(qv::get_le16(r + hq::kEntries)));
  line("Last Job Number Used", std::to_string(qv::get_le32(r + hq::kLastJobNumber)));
  std::fputs("\n", out);
}

// The header's key consists of the queue id alone. The place and loaded mark of the image go
// along, so that the key describes the same record as the buffer it came from.
void DBJOBQ::ExtractKey(DBKEY* key, const DBBUF* image) {
  // The queue id goes into the key as it is stored (bytes 01 00).
  std::memcpy(key->data, image->data + hq::kQueueId, 2);
  key->position = image->position;
  key->isInDb = image->loaded;
}

DBREC* DBJOBQ::NewInstance() const { return new DBJOBQ; }

DBJOBQ* DBJOBQ_NewCursor(DATABASE* database) {
  auto* record = new DBJOBQ;
  DBKEY** keys = DBREC_NewKeys({DBKEY_New(database, JOBQ_KEY_QUEUE, 2, true, false)});
  DBBUF* buffer = DBBUF_New(database, 1, JOBQ_DATA_FILE, DBJOBQ_SIZE);
  // Every header cursor starts with id 1. That lets read_header search without further
  // preparation, and makes the header written by jobq_create_queue the one that later searches
  // find.
  qv::put_le16(buffer->data + hq::kQueueId, 1);
  DBREC_Init(record, keys, buffer, JOBQ_KEY_QUEUE);
  return record;
}

void DBJOBQJOB::TypeName(std::FILE* out) { std::fputs("DBJOBQJOB", out); }

void DBJOBQJOB::Dump(std::FILE* out) {
  const std::uint8_t* r = current->data;
  // The order of these texts must follow the numeric values of the states, since the stored number
  // is the index.
  static const char* const kStates[] = {"NOT YET ADDED", "READY",  "SELECTED",  "REQUEUED",
                                        "RESUBMITTED",   "ADDING", "SERVICING", "ABORTED"};
  static const char* const kHolds[] = {"NO_HOLD", "USER_HOLD", "OPERATOR_HOLD",
                                       "USER_HOLD and OPERATOR_HOLD"};
  auto line = [out](const char* label, const std::string& text) {
    std::fprintf(out, "\n %-23s:  %s", label, text.c_str());
  };
  auto or_none = [](const std::string& text) { return text.empty() ? "< Not Set >" : text; };
  auto time_text = [](std::uint32_t seconds) {
    std::time_t t = seconds;
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%m/%d/%y %H:%M:%S", &local);
    return std::string(text);
  };
  line("Submitter Hostname", qv::record_text(r, jq::kHost, jq::kNameSize));
  line("Submitter Name", qv::record_text(r, jq::kSubmitter, jq::kNameSize));
  const std::uint32_t target = qv::get_le32(r + jq::kTargetTime);
  // The sentinel for "no target time" is tested before formatting, as it would otherwise print as
  // an ordinary date.
  line("Target Execution Time", target == JOBQ_NO_TARGET_TIME ? "< Not Set >" : time_text(target));
  line("Entry Time", time_text(qv::get_le32(r + jq::kEntryTime)));
  const std::uint16_t state = qv::get_le16(r + jq::kState);
  // A state outside the table is printed as its number, which also keeps the index within the
  // eight texts.
  line("State", state < 8 ? kStates[state] : std::to_string(state));
  // Shown as a signed number, so a stored 4294967295 appears as -1.
  line("Position", std::to_string(static_cast<std::int32_t>(qv::get_le32(r + jq::kPosition))));
  line("Control Flags", kHolds[qv::get_le16(r + jq::kControlFlags) & 3]);
  line("Associated File Name", qv::record_text(r, jq::kFileName, jq::kFileNameSize));
  line("Job Description", or_none(qv::record_text(r, jq::kDescription, jq::kDescriptionSize)));
  line("Job Id", qv::record_text(r, jq::kJobId, jq::kJobIdSize));
  std::string see_also = qv::record_text(r, jq::kSeeAlso, jq::kJobIdSize);
  // An unset reference is recognised by its text: it equals the id that JOBQ_InitJob gives to
  // seeAlso, number 0 without a time. Both places have to change together.
  line("See Also Job Id",
       see_also == job_id_text(job_id_at(0, JOBQ_NO_TARGET_TIME)) ? "< Not Set >" : see_also);
  const std::uint16_t type = qv::get_le16(r + jq::kServiceType);
  line("Service Type", type == JOBQ_BACKUP    ? "BACKUP"
                       : type == JOBQ_RESTORE ? "RESTORE"
                       : type == JOBQ_UTILITY ? "UTILITY"
                                              : "");
  const std::uint16_t op = qv::get_le16(r + jq::kOperation);
  char operation[160];
  if (op == 0) {
    std::snprintf(operation, sizeof operation, "%0x - NO OPERATION", op);
  } else {
    // The name is an allocated string that has to be freed here. For an operation without a name
    // the result is null and only the hexadecimal number is shown.
    char* name = JOBOP_GetName(op);
    std::snprintf(operation, sizeof operation, "%0x - %s", op, name ? name : "");
    MEM_Free(name);
  }
  line("Service Operation", operation);
  const auto priority = static_cast<std::int16_t>(qv::get_le16(r + jq::kPriority));
  char priority_text[8];
  if (priority == 0) {
    std::snprintf(priority_text, sizeof priority_text, "0");
  } else {
    // The sign is turned round for display and short values are padded: -10 prints as "10" and -5
    // as "05". Zero has its own branch above and prints as a single digit.
    std::snprintf(priority_text, sizeof priority_text, "%02d", -priority);
  }
  line("Priority", priority_text);
  line("Message Name", or_none(qv::record_text(r, jq::kMessageName, jq::kNameSize)));
  line("Email Name", or_none(qv::record_text(r, jq::kEmailName, jq::kEmailNameSize)));
  line("Message Server", or_none(qv::record_text(r, jq::kMessageServer, jq::kNameSize)));
  line("Notify Type",
       r[jq::kNotifyType] ? std::to_string(r[jq::kNotifyType]) : "Notification Is Off");
  line("Report Type", r[jq::kReportType] ? std::to_string(r[jq::kReportType]) : "Reports Are Off");
  line("Is Quiet", r[jq::kQuiet] == 1 ? "TRUE" : "FALSE");
  std::fputs("\n", out);
}

// Serves both job keys and picks the field by the key's number. The job id is copied as stored
// text, while the position has to change its byte order.
void DBJOBQJOB::ExtractKey(DBKEY* key, const DBBUF* image) {
  if (key->keyNumber == JOBQ_KEY_JOB_ID) {
    std::memcpy(key->data, image->data + jq::kJobId, jq::kJobIdSize);
  } else {
    // Stored positions have the low byte first, which a byte by byte comparison would rank
    // wrongly: 256 is 00 01 00 00 and would come before 1, which is 01 00 00 00. With the high
    // byte first they become 00 00 01 00 and 00 00 00 01, and rank as numbers do.
    qv::put_be32(key->data, qv::get_le32(image->data + jq::kPosition));
  }
  key->position = image->position;
  key->isInDb = image->loaded;
}

DBREC* DBJOBQJOB::NewInstance() const { return new DBJOBQJOB; }

// Both keys are built whichever one is asked for, so a write or delete through this cursor has the
// job id and the position at hand. key_number chooses the key used for searching; the caller must
// fill the matching field, kJobId or kPosition, before a find.
DBJOBQJOB* DBJOBQJOB_NewCursor(DATABASE* database, int key_number) {
  auto* record = new DBJOBQJOB;
  DBKEY** keys = DBREC_NewKeys({DBKEY_New(database, JOBQ_KEY_JOB_ID, jq::kJobIdSize, true, false),
                                DBKEY_New(database, JOBQ_KEY_POSITION, 4, true, false)});
  DBBUF* buffer = DBBUF_New(database, 1, JOBQ_DATA_FILE, DBJOBQJOB_SIZE);
  DBREC_Init(record, keys, buffer, key_number);
  return record;
}

// --- Jobs --------------------------------------------------------------------

void JOBQ_InitJob(QJOB* job, std::uint16_t service_type) {
  // This also wipes parameterPath without freeing it. A job that already owns a path must have
  // that pointer saved or deleted first, as jobq_record_to_job does.
  std::memset(job, 0, sizeof *job);
  // Linux users belong to no domain: the submitter is the user name alone.
  if (passwd* pw = ::getpwuid(::geteuid())) copy_text(job->submitter, 49, pw->pw_name);
  job->targetTime = JOBQ_NO_TARGET_TIME;
  job->entryTime = static_cast<std::uint32_t>(qv::wall_seconds());
  std::time_t now = job->entryTime;
  std::tm local{};
  localtime_r(&now, &local);
  // The entry time as text serves as the description until the caller sets a better one.
  std::strftime(job->description, sizeof job->description, "%m/%d/%y %H:%M:%S", &local);
  // No number has been given out yet. JOBQ_InsertJob replaces this id once it has found a free
  // one.
  job->jobId = job_id_at(0, JOBQ_NO_TARGET_TIME);
  job->seeAlso = job->jobId;
  job->serviceType = service_type;
  job->priority = -10;
  // The path belongs to the job and is released by JOBQ_FreeJob, so an initialised job always has
  // one to set text on.
  job->parameterPath = PATH_New(1024);
}

QJOB* JOBQ_NewJob(std::uint16_t service_type) {
  auto* job = static_cast<QJOB*>(MEM_Alloc(sizeof(QJOB)));
  JOBQ_InitJob(job, service_type);
  return job;
}

// Accepts null, which JOBQ_Resubmit and JOBQ_RequeueJob rely on when their lookup failed and no
// job was made.
void JOBQ_FreeJob(QJOB* job) {
  if (!job) return;
  PATH_Delete(job->parameterPath);
  MEM_Free(job);
}

QJOB* JOBQ_CopyJob(const QJOB* job) {
  auto* copy = static_cast<QJOB*>(MEM_Alloc(sizeof(QJOB)));
  std::memcpy(copy, job, sizeof *copy);
  // The byte copy above leaves both jobs pointing at one path. The copy needs its own, or freeing
  // both jobs would delete the same path twice. A source without a path yields an empty new one.
  copy->parameterPath = job->parameterPath ? PATH_Clone(job->parameterPath) : PATH_New(1024);
  return copy;
}

bool JOBQ_HasTargetTime(const QJOB* job) { return job->targetTime != JOBQ_NO_TARGET_TIME; }

// Once a job is selected, requeued or in service the call does nothing and reports nothing. In
// other states the position takes the same value as the time, which ranks jobs by when they are
// due.
void JOBQ_SetTargetTime(QJOB* job, std::uint32_t time) {
  if (job->state == JOBQ_SELECTED || job->state == JOBQ_REQUEUED || job->state == JOBQ_SERVICING) {
    return;
  }
  job->targetTime = time;
  job->position = time;
}

// The first match wins: working states come before holds, holds before a target time, and an
// operator hold before a user hold. A READY job with both holds and a target time therefore shows
// as held by the operator. States without a case of their own, such as ABORTED, are judged by
// their flags and time as well.
int JOBQ_GetJobDisplayState(const QJOB* job) {
  switch (job->state) {
    case JOBQ_SERVICING:
      return JOBQ_SHOW_SERVICING;
    case JOBQ_ADDING:
      return JOBQ_SHOW_ADDING;
    case JOBQ_RESUBMITTED:
      return JOBQ_SHOW_RESUBMITTED;
    case JOBQ_REQUEUED:
      return JOBQ_SHOW_SERVER_HOLD;
    case JOBQ_SELECTED:
      return JOBQ_SHOW_SELECTED;
    default:
      break;
  }
  if (job->controlFlags & JOBQ_OPERATOR_HOLD) return JOBQ_SHOW_OPERATOR_HOLD;
  if (job->controlFlags & JOBQ_USER_HOLD) return JOBQ_SHOW_USER_HOLD;
  if (JOBQ_HasTargetTime(job)) return JOBQ_SHOW_DEFERRED;
  return JOBQ_SHOW_READY;
}

void qv::jobq_record_to_job(const std::uint8_t* r, QJOB* job) {
  // The job must come in with a valid or null parameterPath. That pointer is kept aside because
  // JOBQ_InitJob wipes it and allocates another, which is then deleted in favour of the original.
  // The path's text ends up empty, as records do not hold it.
  PATH* path = job->parameterPath;
  JOBQ_InitJob(job, JOBQ_UTILITY);
  PATH_Delete(job->parameterPath);
  job->parameterPath = path ? path : PATH_New(1024);
  PATH_SetText(job->parameterPath, "");
  copy_text(job->host, 49, qv::record_text(r, jq::kHost, jq::kNameSize));
  copy_text(job->submitter, 49, qv::record_text(r, jq::kSubmitter, jq::kNameSize));
  job->state = qv::get_le16(r + jq::kState);
  JOBQ_SetTargetTime(job, qv::get_le32(r + jq::kTargetTime));
  job->entryTime = qv::get_le32(r + jq::kEntryTime);
  // Replaces the position that JOBQ_SetTargetTime derived from the time. The stored one may
  // differ, because JOBQ_PlaceAtPosition can have pushed the entry further on.
  job->position = qv::get_le32(r + jq::kPosition);
  job->controlFlags = qv::get_le16(r + jq::kControlFlags);
  // Assigned directly because JOBQ_SetTargetTime leaves selected, requeued and servicing jobs
  // alone. Their stored time would be lost without this line.
  job->targetTime = qv::get_le32(r + jq::kTargetTime);
  copy_text(job->fileName, 13, qv::record_text(r, jq::kFileName, jq::kFileNameSize));
  copy_text(job->description, 100, qv::record_text(r, jq::kDescription, jq::kDescriptionSize));
  job->jobId = parse_job_id(qv::record_text(r, jq::kJobId, jq::kJobIdSize));
  job->seeAlso = parse_job_id(qv::record_text(r, jq::kSeeAlso, jq::kJobIdSize));
  job->serviceType = qv::get_le16(r + jq::kServiceType);
  job->operation = qv::get_le16(r + jq::kOperation);
  job->priority = static_cast<std::int16_t>(qv::get_le16(r + jq::kPriority));
  copy_text(job->messageName, 49, qv::record_text(r, jq::kMessageName, jq::kNameSize));
  copy_text(job->emailName, 76, qv::record_text(r, jq::kEmailName, jq::kEmailNameSize));
  copy_text(job->messageServer, 49, qv::record_text(r, jq::kMessageServer, jq::kNameSize));
  job->notifyType = r[jq::kNotifyType];
  job->reportType = r[jq::kReportType];
  job->quiet = r[jq::kQuiet];
}

// --- The queue ---------------------------------------------------------------

void JOBQ_InitQueue(JOBQ* queue) {
  queue->open = false;
  queue->directory = PATH_New(1024);
  queue->database = nullptr;
  queue->serverName[0] = '\0';
}

JOBQ* JOBQ_NewQueue() {
  auto* queue = static_cast<JOBQ*>(MEM_Alloc(sizeof(JOBQ)));
  JOBQ_InitQueue(queue);
  return queue;
}

// Releases what the queue owns but not the struct itself, so it suits a JOBQ that was set up with
// JOBQ_InitQueue in the caller's memory. A failure to close is dropped, since there is no way to
// return it.
void JOBQ_DestroyQueue(JOBQ* queue) {
  PATH_Delete(queue->directory);
  queue->directory = nullptr;
  if (queue->database) {
    EH_Delete(DB_Close(queue->database));
    DB_Free(queue->database);
    queue->database = nullptr;
  }
  queue->open = false;
}

void JOBQ_FreeQueue(JOBQ* queue) {
  if (!queue) return;
  JOBQ_DestroyQueue(queue);
  MEM_Free(queue);
}

// A null name clears the field. The change is in memory only, and opening a queue overwrites it
// with the name in the header.
void JOBQ_SetServerName(JOBQ* queue, const char* name) {
  copy_text(queue->serverName, sizeof queue->serverName, name ? name : "");
}

// Builds and checks the new database apart from the queue, and hands it over only when everything
// has worked. A failed open closes and frees the new database and leaves the queue marked as not
// open, though an earlier database stays attached to it until the next successful open or
// JOBQ_DestroyQueue.
ERRREC* JOBQ_OpenQueue(JOBQ* queue, const PATH* directory) {
  queue->open = false;
  const char* text = qv::path_full_text(directory);
  JOBQDB* db = JOBQDB_New(PATH_Clone(directory));
  ERRREC* chain = nullptr;
  if (!db) {
    chain = EH_New(JOBQ_ERR_OPEN, nullptr, "%s", text);
    return chain;
  }
  if ((chain = db->Verify())) {
    EH_Append(&chain, EH_New(JOBQ_ERR_VERIFY, nullptr, "%s", text));
  } else if (!(chain = db->OpenTables())) {
    if (!(chain = DB_Lock(db))) {
      HeaderPtr header(DBJOBQ_NewCursor(db));
      // Finding the header proves that the tables hold a queue. Only then are the directory and
      // the server name taken over.
      chain = DBREC_Search(header.get(), DBKEY_Find, nullptr);
      if (!chain) {
        PATH_Copy(directory, queue->directory);
        copy_text(queue->serverName, sizeof queue->serverName,
                  qv::record_text(data(header.get()), hq::kServerName, hq::kServerNameSize));
        queue->open = true;
      }
      // Reached whether or not the header was found, so that the lock taken above is given back.
      // An unlock error joins the chain and makes the open fail.
      EH_Append(&chain, DB_Unlock(db));
    }
  }
  if (!chain) {
    std::string files;
    // Opening also makes sure that the directory for parameter files exists, open to its owner
    // only, since JOBQ_AddJob creates its copies there.
    if (linux_path(directory, &files) != 0 || !qv::os::make_dirs(files + "/jobFiles", 0700)) {
      // errno can still be 0 here when the path had no Linux form, so ENOENT stands in to keep a
      // failure from carrying the code for success.
      chain = EH_New(EH_ErrnoCode(errno ? errno : ENOENT), nullptr, nullptr);
    }
  }
  if (chain) {
    queue->open = false;
    EH_Append(&chain, EH_New(JOBQ_ERR_OPEN, nullptr, "%s", text));
    EH_Delete(db->Close());
    DB_Free(db);
    return chain;
  }
  // A database from an earlier open is closed only now that its replacement is ready.
  if (queue->database) {
    EH_Delete(queue->database->Close());
    DB_Free(queue->database);
  }
  queue->database = db;
  return nullptr;
}

namespace {

// Runs a header read under the lock; on failure adds code.
template <typename Use>
ERRREC* with_header(JOBQ* queue, std::uint32_t code, Use use) {
  // The pointer given to use leads into a cursor that ends with the block below, so use must copy
  // out what it needs. It runs under the lock, and not at all when the lock or the header fails.
  if (!queue->open) return not_open();
  QueueLock lock(queue);
  ERRREC* chain = lock.take_error();
  if (!chain) {
    HeaderPtr header;
    chain = read_header(queue, &header);
    if (!chain) use(data(header.get()));
  }
  if (chain) append_queue(&chain, code, queue);
  return chain;
}

}  // namespace

ERRREC* JOBQ_GetClientRecord(JOBQ* queue, char* buffer) {
  return with_header(queue, JOBQ_ERR_CLIENT_RECORD, [&](const std::uint8_t* h) {
    // Copies the raw field without adding an end byte. The caller's buffer must hold at least
    // kClientRecordSize bytes.
    std::memcpy(buffer, h + hq::kClientRecord, hq::kClientRecordSize);
  });
}

ERRREC* JOBQ_GetQueueDescription(JOBQ* queue, char* buffer) {
  // Emptied first, so the caller has a valid string even after an error. The buffer needs
  // kDescriptionSize + 1 bytes, one more than the stored field.
  buffer[0] = '\0';
  return with_header(queue, JOBQ_ERR_DESCRIPTION, [&](const std::uint8_t* h) {
    copy_text(buffer, hq::kDescriptionSize + 1,
              qv::record_text(h, hq::kDescription, hq::kDescriptionSize));
  });
}

// The count comes from the header and not from the entries themselves; on failure the caller's
// variable is left untouched.
ERRREC* JOBQ_GetJobCount(JOBQ* queue, std::uint16_t* count) {
  return with_header(queue, JOBQ_ERR_COUNT,
                     [&](const std::uint8_t* h) { *count = qv::get_le16(h + hq::kEntries); });
}

// Treats a failed lock and a failed header read differently: the first is returned as an error,
// the second gives flags of 0, which allow neither adding nor servicing.
ERRREC* JOBQ_GetControlFlags(JOBQ* queue, std::uint16_t* flags) {
  *flags = 0;
  if (!queue->open) return not_open();
  QueueLock lock(queue);
  if (ERRREC* chain = lock.take_error()) {
    append_queue(&chain, JOBQ_ERR_CONTROL_FLAGS, queue);
    return chain;
  }
  HeaderPtr header;
  if (ERRREC* err = read_header(queue, &header)) {
    EH_Delete(err);  // no header: no flags, and no error
    return nullptr;
  }
  *flags = qv::get_le16(data(header.get()) + hq::kControlFlags);
  return nullptr;
}

namespace {

// Runs once for each record that DBREC_ForEach meets; args[0] is the list being filled. A job the
// list did not accept is freed here, because freeing the list later would not reach it.
ERRREC* append_job_visitor(DBREC* record, void* const* args) {
  CL* jobs = static_cast<CL*>(args[0]);
  QJOB* job = JOBQ_NewJob(JOBQ_UTILITY);
  qv::jobq_record_to_job(record->current->data, job);
  if (ERRREC* err = CL_Append(jobs, job)) {
    JOBQ_FreeJob(job);
    return err;
  }
  return nullptr;
}

}  // namespace

void JOBQ_FreeJobList(CL* jobs) {
  if (!jobs) return;
  void* element = nullptr;
  while (jobs->count > 0) {
    // Takes the first element each time until the count reaches 0. Removing it hands back the job
    // pointer, which has to be freed separately, since the list holds pointers and not the jobs.
    EH_Delete(CL_Remove(jobs, 0, &element));
    JOBQ_FreeJob(static_cast<QJOB*>(element));
  }
  CL_Delete(jobs);
}

// Returns a list that the caller frees with JOBQ_FreeJobList. A header count that disagrees with
// the entries is a warning and not a failure: with 5 in the header and 4 entries, the call
// succeeds with 4 jobs. The warning belongs to the caller when asked for, and is deleted
// otherwise.
ERRREC* JOBQ_ListJobs(JOBQ* queue, CL** jobs, ERRREC** warning) {
  *jobs = nullptr;
  if (warning) *warning = nullptr;
  if (!queue->open) return not_open();
  QueueLock lock(queue);
  ERRREC* chain = lock.take_error();
  std::uint16_t counted = 0;
  CL* list = nullptr;
  if (!chain) {
    HeaderPtr header;
    chain = read_header(queue, &header);
    if (!chain) counted = qv::get_le16(data(header.get()) + hq::kEntries);
  }
  if (!chain) {
    // The header's count only sizes the list: every entry there is is
    // listed, whatever the header says.
    list = CL_NewPtr(CL_NO_LIMIT, counted ? counted : 1);
    EntryPtr entry(DBJOBQJOB_NewCursor(queue->database, JOBQ_KEY_JOB_ID));
    // The walk follows the job id key, so the jobs come in the order of their ids and not of their
    // positions.
    chain = DBREC_ForEach(entry.get(), DBREC_FROM_FIRST, append_job_visitor, 1,
                          static_cast<void*>(list));
  }
  if (chain) {
    // The list is still null when the lock or the header failed, which JOBQ_FreeJobList accepts.
    JOBQ_FreeJobList(list);
    append_queue(&chain, JOBQ_ERR_LIST, queue);
    return chain;
  }
  const std::uint32_t found = list->count;
  ERRREC* mismatch = nullptr;
  if (found != counted) {
    mismatch = EH_New(JOBQ_ERR_COUNT_MISMATCH, nullptr, "%lu%lu%s", std::uint32_t{counted}, found,
                      dir_text(queue));
  }
  if (warning) {
    *warning = mismatch;
  } else {
    EH_Delete(mismatch);
  }
  *jobs = list;
  return nullptr;
}

// Gives the caller a new job to release with JOBQ_FreeJob, or null with an error. JOBQ_Resubmit
// and JOBQ_RequeueJob call it while they hold a QueueLock of their own, so that lock has to be one
// its holder can take again.
ERRREC* JOBQ_FindJob(JOBQ* queue, const JOBID* id, QJOB** job) {
  *job = nullptr;
  if (!queue->open) return not_open();
  QueueLock lock(queue);
  ERRREC* chain = lock.take_error();
  if (!chain) {
    EntryPtr entry;
    chain = find_entry(queue, *id, &entry);
    if (!chain) {
      *job = JOBQ_NewJob(JOBQ_UTILITY);
      qv::jobq_record_to_job(data(entry.get()), *job);
    }
  }
  if (chain) {
    EH_Append(&chain, EH_New(JOBQ_ERR_FIND, nullptr, "%lu%s", id->number, dir_text(queue)));
  }
  return chain;
}

// The result reads the opposite way from a yes or no: null means that a server is running, and an
// error means that none is.
ERRREC* JOBQ_IsServerRunning(JOBQ* queue) {
  if (!queue->open) return not_open();
  std::string dir;
  if (linux_path(queue->directory, &dir) != 0) return EH_New(JOBQ_ERR_NO_SERVER, nullptr, nullptr);
  struct stat st;
  // The flag file's existence is the sign of a running server. Only a missing file counts as no
  // server; when stat fails for another reason, such as denied access, a server is assumed, and
  // JOBQ_DeleteQueue then refuses.
  if (::stat((dir + "/jobSrvr.Flg").c_str(), &st) != 0 && errno == ENOENT) {
    return EH_New(JOBQ_ERR_NO_SERVER, nullptr, nullptr);
  }
  return nullptr;
}

ERRREC* JOBQ_DeleteQueue(JOBQ* queue) {
  if (!queue->open) return not_open();
  ERRREC* chain = nullptr;
  // An error here is the wanted answer, as it says that no server runs. It is deleted and the
  // removal goes ahead.
  if (ERRREC* running = JOBQ_IsServerRunning(queue)) {
    EH_Delete(running);
    EH_Append(&chain, DB_Close(queue->database));
    // The files are removed only after a close without errors. On success the queue is left
    // without a database and not open, but keeps its directory path.
    if (!chain) chain = DB_Remove(queue->database);
    if (!chain) {
      DB_Free(queue->database);
      queue->database = nullptr;
      queue->open = false;
      return nullptr;
    }
  } else {
    chain = EH_New(JOBQ_ERR_SERVER_RUNNING, nullptr, nullptr);
  }
  append_queue(&chain, JOBQ_ERR_DELETE, queue);
  return chain;
}

// These two succeed without doing anything. The calls that touch the database take a QueueLock for
// themselves.
ERRREC* JOBQ_BeginQueueAccess(JOBQ*) { return nullptr; }
ERRREC* JOBQ_EndQueueAccess(JOBQ*) { return nullptr; }

// --- Changing the queue ------------------------------------------------------

void JOBQ_AdvanceJobNumber(JOBQ*, std::uint32_t* number) {
  *number = *number >= JOBQ_MAX_JOB_NUMBER ? 1 : *number + 1;
}

// number goes in as the last one used and comes out as a free one. The call takes no lock, so the
// caller must hold one until the entry is written, or two adders could pick the same number.
ERRREC* JOBQ_NextJobNumber(JOBQ* queue, std::uint32_t* number) {
  if (!queue->open) return not_open();
  HeaderPtr header;
  ERRREC* chain = read_header(queue, &header);
  if (!chain) {
    const std::uint16_t entries = qv::get_le16(data(header.get()) + hq::kEntries);
    if (entries >= JOBQ_MAX_ENTRIES) {
      chain = EH_New(JOBQ_ERR_FULL, nullptr, "%s", dir_text(queue));
    } else if (entries == 0) {
      // With no entries there is nothing to collide with, so the next number is taken without a
      // search. After JOBQ_MAX_JOB_NUMBER the count starts again at 1.
      JOBQ_AdvanceJobNumber(queue, number);
    } else {
      EntryPtr probe(DBJOBQJOB_NewCursor(queue->database, JOBQ_KEY_JOB_ID));
      DBKEY* key = DBREC_Key(probe.get(), JOBQ_KEY_JOB_ID);
      // Every number is tried at most once: the queue holds fewer jobs than
      // there are numbers, so one is always free.
      bool free_found = false;
      for (std::uint32_t tries = 0; tries < JOBQ_MAX_JOB_NUMBER && !chain; ++tries) {
        JOBQ_AdvanceJobNumber(queue, number);
        std::memset(key->data, 0, jq::kJobIdSize);
        // An id is a number followed by a time, so the number alone cannot be looked up directly.
        // The search starts from the id made of this number and no time, and asks for the next key
        // after it.
        std::string lowest = job_id_text(job_id_at(*number, JOBQ_NO_TARGET_TIME));
        std::memcpy(key->data, lowest.c_str(), lowest.size());
        ERRREC* step = DBKEY_Step(key, qv::db_engine().findKeyGT, qv::db_engine().findKeyGT);
        if (step && EH_Contains(step, DB_ERR_NOT_FOUND)) {
          EH_Delete(step);
          // No key lies beyond the starting point, so the search goes round to the first one. With
          // a single job numbered 5 and a candidate of 7, it lands on 5, which differs, and 7 is
          // free.
          step = DBKEY_First(key);
        }
        if (step) {
          chain = step;
          break;
        }
        // The number is the first six characters of the key, copied out because more of the id
        // follows them. Reading them in base 10 turns "000042" into 42; if that equals the
        // candidate, the number is taken and the loop goes on.
        std::string found(reinterpret_cast<const char*>(key->data), 6);
        if (std::strtoul(found.c_str(), nullptr, 10) != *number) {
          free_found = true;
          break;
        }
      }
      if (!chain && !free_found) chain = EH_New(JOBQ_ERR_FULL, nullptr, "%s", dir_text(queue));
    }
  }
  if (chain) append_queue(&chain, JOBQ_ERR_NO_NUMBER, queue);
  return chain;
}

// Makes a cursor when *entry is null, and the caller then owns it; an existing cursor is filled in
// place. Only the buffer changes, and nothing reaches the database until a write.
ERRREC* JOBQ_JobToRecord(JOBQ* queue, const QJOB* job, DBJOBQJOB** entry) {
  if (!queue->open) {
    ERRREC* chain = not_open();
    append_queue(&chain, JOBQ_ERR_FILL, queue);
    return chain;
  }
  if (!*entry) *entry = DBJOBQJOB_NewCursor(queue->database, JOBQ_KEY_JOB_ID);
  job_to_bytes(job, (*entry)->current->data);
  (*entry)->current->length = DBJOBQJOB_SIZE;
  return nullptr;
}

// Returns 1 when the job, turned into bytes, equals the record. The notify type is left out, so a
// difference in that one byte does not count.
int JOBQ_SameAsRecord(JOBQ*, const QJOB* job, const DBJOBQJOB* entry) {
  std::uint8_t bytes[DBJOBQJOB_SIZE];
  job_to_bytes(job, bytes);
  const std::uint8_t* stored = entry->current->data;
  for (std::size_t i = 0; i < DBJOBQJOB_SIZE; ++i) {
    if (i == jq::kNotifyType) continue;
    if (bytes[i] != stored[i]) return 0;
  }
  return 1;
}

// Writes the entry at the position and pushes the occupants on by one until a gap takes the last.
// With 10 and 11 taken, an entry placed at 10 moves the old 10 to 11 and the old 11 to 12. The
// caller must hold the lock, since the chain is inconsistent between steps.
ERRREC* JOBQ_PlaceAtPosition(JOBQ* queue, DBJOBQJOB* entry, std::uint32_t position) {
  EntryPtr moved;  // the occupant being pushed on, once there is one
  DBJOBQJOB* placing = entry;
  // Bounded by the most entries a queue may have, so a chain that never meets a gap ends in an
  // error and not in an endless loop.
  for (std::uint32_t step = 0; step <= JOBQ_MAX_ENTRIES + 1; ++step) {
    qv::put_le32(placing->current->data + jq::kPosition, position);
    EntryPtr occupant(DBJOBQJOB_NewCursor(queue->database, JOBQ_KEY_POSITION));
    qv::put_le32(data(occupant.get()) + jq::kPosition, position);
    ERRREC* found = DBREC_Search(occupant.get(), DBKEY_Find, nullptr);
    // Only "not found" means a free position. Another error says nothing about the position, so
    // nothing more is written.
    if (found && !EH_Contains(found, DB_ERR_NOT_FOUND)) return found;
    if (found) {
      EH_Delete(found);
      return DBREC_Write(placing);
    }
    // The occupant leaves before the newcomer is written, so the two never hold one position at
    // the same time. Its bytes stay in the cursor's buffer and are copied from there below.
    if (ERRREC* err = DBREC_Delete(occupant.get())) return err;
    if (ERRREC* err = DBREC_Write(placing)) return err;
    // The occupant goes one position further, as a new record.
    EntryPtr next(DBJOBQJOB_NewCursor(queue->database, JOBQ_KEY_JOB_ID));
    std::memcpy(data(next.get()), data(occupant.get()), DBJOBQJOB_SIZE);
    next->current->length = DBJOBQJOB_SIZE;
    // This releases the record pushed on in the previous round, which was written just above.
    // placing must be set after the move, so that it points at the one now held.
    moved = std::move(next);
    placing = moved.get();
    ++position;
  }
  return EH_New(JOBQ_ERR_INSERT, nullptr, "%s", dir_text(queue));
}

// Stores the job in state ADDING and changes the caller's job to match: entry time, id, state and
// perhaps position. It takes no lock, so it must run under the caller's. JOBQ_FinishAdd later
// gives the entry its lasting state.
ERRREC* JOBQ_InsertJob(JOBQ* queue, QJOB* job) {
  HeaderPtr header;
  ERRREC* chain = read_header(queue, &header);
  if (!chain) {
    std::uint8_t* h = data(header.get());
    job->entryTime = static_cast<std::uint32_t>(qv::wall_seconds());
    std::uint32_t number = qv::get_le32(h + hq::kLastJobNumber);
    chain = JOBQ_NextJobNumber(queue, &number);
    if (!chain) {
      job->jobId = job_id_at(number, job->entryTime);
      if (job->state == JOBQ_NOT_YET_ADDED) {
        // A new job is placed by its target time, or by its entry time when it has none. A job
        // that comes in with another state keeps the position it already has.
        job->position = JOBQ_HasTargetTime(job) ? job->targetTime : job->entryTime;
      }
      job->state = JOBQ_ADDING;
      DBJOBQJOB* entry = nullptr;
      chain = JOBQ_JobToRecord(queue, job, &entry);
      // Takes over the cursor that JOBQ_JobToRecord made, so it is released on every way out.
      EntryPtr owned(entry);
      if (!chain) {
        chain = JOBQ_PlaceAtPosition(queue, entry, job->position);
      }
      if (!chain) {
        // The header is changed only after the entry is in place, so a failed placement leaves the
        // stored count and last number as they were.
        qv::put_le16(h + hq::kEntries,
                     static_cast<std::uint16_t>(qv::get_le16(h + hq::kEntries) + 1));
        qv::put_le32(h + hq::kLastJobNumber, number);
        chain = DBREC_Write(header.get());
      }
    }
  }
  if (chain) append_queue(&chain, JOBQ_ERR_INSERT, queue);
  return chain;
}

// Second half of an add, run under the caller's lock. It looks the entry up afresh by id, since
// the lock was given up after the insert and the record may have moved.
ERRREC* JOBQ_FinishAdd(JOBQ* queue, QJOB* job, std::uint16_t final_state) {
  EntryPtr entry;
  ERRREC* chain = find_entry(queue, job->jobId, &entry);
  if (!chain) {
    std::uint8_t* r = data(entry.get());
    // The name goes into the record before the comparison below. The entry was inserted before the
    // copy existed, so it would otherwise differ from the job in this field.
    qv::put_record_text(r, jq::kFileName, jq::kFileNameSize, job->fileName);
    // Later adds may have pushed the entry on since it was inserted; the
    // entry is this job's own when everything but its place agrees.
    job->position = qv::get_le32(r + jq::kPosition);
    // The write happens only while the entry still matches the job as it was inserted. Otherwise
    // the stored record stays as it is.
    if (job->state == JOBQ_ADDING && JOBQ_SameAsRecord(queue, job, entry.get())) {
      job->state = final_state;
      qv::put_le16(r + jq::kState, final_state);
      chain = DBREC_Write(entry.get());
    }
  }
  if (chain) append_queue(&chain, JOBQ_ERR_FINISH, queue);
  return chain;
}

ERRREC* JOBQ_CopyParameterFile(JOBQ*, const char* source, const char* target) {
  // O_EXCL makes the call fail when the target exists, so an existing file is never overwritten,
  // and only the owner can read the new one.
  int fd = ::open(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  ERRREC* chain = nullptr;
  if (fd < 0) {
    chain = EH_New(EH_ErrnoCode(errno), nullptr, nullptr);
  } else {
    chain = copy_into(source, fd);
    // A write error can surface as late as close, so its result counts, but it does not displace
    // an earlier error from the copy.
    if (::close(fd) != 0 && !chain) chain = EH_New(EH_ErrnoCode(errno), nullptr, nullptr);
  }
  if (chain) EH_Append(&chain, EH_New(JOBQ_ERR_COPY, nullptr, "%s", source));
  return chain;
}

// Works in three steps: insert the entry as ADDING under the lock, copy the parameter file without
// it, then lock again and finish. Others can use the queue during a long copy and see the entry as
// not ready. A failure at any step undoes what was done.
ERRREC* JOBQ_AddJob(JOBQ* queue, QJOB* job) {
  if (!queue->open) return not_open();
  ERRREC* chain = nullptr;
  // Noted before JOBQ_InsertJob sets the state to ADDING. A job not yet added ends as READY, and
  // one that comes in with another state gets that state back.
  std::uint16_t final_state = job->state == JOBQ_NOT_YET_ADDED ? JOBQ_READY : job->state;
  bool inserted = false;
  {
    QueueLock lock(queue);
    chain = lock.take_error();
    if (!chain) {
      HeaderPtr header;
      chain = read_header(queue, &header);
      if (!chain && !(qv::get_le16(data(header.get()) + hq::kControlFlags) & JOBQ_CAN_ADD)) {
        chain = EH_New(JOBQ_ERR_ADD_REFUSED, nullptr, nullptr);
      }
    }
    if (!chain) chain = JOBQ_InsertJob(queue, job);
    // Remembered apart from chain, because the cleanup must remove an entry only if this call put
    // one in.
    inserted = chain == nullptr;
  }

  std::string copy;
  std::string source;
  // A job without a parameter file skips the copy and keeps its file name as it is.
  if (!chain && qv::path_full_text(job->parameterPath)[0] != '\0') {
    // The copy goes into the queue's own "jobFiles", created exclusively.
    PATH* dir = PATH_New(1024);
    std::string files = job_files_dir(queue);
    PATH_SetText(dir, files.c_str());
    int fd = -1;
    int made = files.empty() ? -1 : qv::create_temp_file(dir, nullptr, &fd);
    if (made == 0 && fd >= 0) {
      // create_temp_file leaves the chosen path in dir, so the name must be taken before dir is
      // deleted.
      std::snprintf(job->fileName, sizeof job->fileName, "%s", PATH_FileName(dir));
    }
    PATH_Delete(dir);
    if (made != 0 || fd < 0) {
      chain = EH_New(EH_ErrnoCode(errno ? errno : EACCES), nullptr, nullptr);
    } else {
      // Set only once the file exists, since the cleanup unlinks whatever this names.
      copy = files + "/" + job->fileName;
      if (linux_path(job->parameterPath, &source) != 0) {
        chain = EH_New(EH_ErrnoCode(ENOENT), nullptr, nullptr);
      } else {
        chain = copy_into(source, fd);
      }
      if (::close(fd) != 0 && !chain) chain = EH_New(EH_ErrnoCode(errno), nullptr, nullptr);
      if (chain) {
        EH_Append(&chain,
                  EH_New(JOBQ_ERR_COPY, nullptr, "%s", qv::path_full_text(job->parameterPath)));
      }
    }
  }
  if (!chain) {
    // The first lock ended with its block, and this one ends before the cleanup, where
    // jobq_remove_entry takes its own.
    QueueLock lock(queue);
    chain = lock.take_error();
    if (!chain) chain = JOBQ_FinishAdd(queue, job, final_state);
  }
  if (chain) {
    // Nothing of a failed add stays behind: neither its entry nor its copy.
    if (inserted) EH_Delete(qv::jobq_remove_entry(queue, job->jobId, nullptr));
    if (!copy.empty()) ::unlink(copy.c_str());
    // The job stays with the caller, so it must not go on naming a file that has been deleted.
    job->fileName[0] = '\0';
    append_queue(&chain, JOBQ_ERR_ADD, queue);
  }
  return chain;
}

// Rewrites the whole stored record from job, found by its id. Fields the caller did not load from
// the queue first are overwritten with whatever job holds.
ERRREC* JOBQ_UpdateJob(JOBQ* queue, QJOB* job) {
  if (!queue->open) return not_open();
  QueueLock lock(queue);
  ERRREC* chain = lock.take_error();
  if (!chain) {
    EntryPtr entry;
    chain = find_entry(queue, job->jobId, &entry);
    if (!chain) {
      // Read before job_to_bytes overwrites the buffer, as it decides how the record is written.
      const std::uint32_t old_position = qv::get_le32(data(entry.get()) + jq::kPosition);
      job_to_bytes(job, data(entry.get()));
      entry->current->length = DBJOBQJOB_SIZE;
      // Only a changed position goes through JOBQ_PlaceAtPosition, which moves occupants out of
      // the way. With the position unchanged, that method would meet the job's own record as the
      // occupant.
      if (job->position != old_position) {
        chain = JOBQ_PlaceAtPosition(queue, entry.get(), job->position);
      } else {
        chain = DBREC_Write(entry.get());
      }
    }
  }
  if (chain) append_job(&chain, JOBQ_ERR_UPDATE, job, queue);
  return chain;
}

// Moves a requeued job on to RESUBMITTED and refuses other states. The stored quiet setting is
// kept unless set_quiet is nonzero.
ERRREC* JOBQ_Resubmit(JOBQ* queue, const JOBID* id, int set_quiet, std::uint8_t quiet) {
  if (!queue->open) return not_open();
  QueueLock lock(queue);
  ERRREC* chain = lock.take_error();
  QJOB* job = nullptr;
  // One lock spans the lookup, the state test and the update, so that no other lock holder can
  // change the job in between.
  if (!chain) chain = JOBQ_FindJob(queue, id, &job);
  if (!chain && job->state != JOBQ_REQUEUED)
    chain = EH_New(JOBQ_ERR_NOT_REQUEUED, nullptr, nullptr);
  if (!chain) {
    job->state = JOBQ_RESUBMITTED;
    if (set_quiet) job->quiet = quiet;
    chain = JOBQ_UpdateJob(queue, job);
  }
  JOBQ_FreeJob(job);
  if (chain)
    EH_Append(&chain, EH_New(JOBQ_ERR_RESUBMIT, nullptr, "%lu%s", id->number, dir_text(queue)));
  return chain;
}

ERRREC* JOBQ_RequeueJob(JOBQ* queue, QJOB* job) {
  if (!queue->open) return not_open();
  QueueLock lock(queue);
  ERRREC* chain = lock.take_error();
  QJOB* stored = nullptr;
  if (!chain) chain = JOBQ_FindJob(queue, &job->jobId, &stored);
  // The test uses the stored job and not the caller's copy, which may be out of date.
  if (!chain && JOBQ_GetJobDisplayState(stored) != JOBQ_SHOW_SERVICING) {
    chain = EH_New(JOBQ_ERR_NOT_SERVICING, nullptr, "%lu", job->jobId.number);
  }
  if (!chain) {
    // The job passes through ABORTED on its way to REQUEUED, as two separate writes. If the second
    // fails, the stored state is ABORTED.
    stored->state = JOBQ_ABORTED;
    chain = JOBQ_UpdateJob(queue, stored);
  }
  if (!chain) {
    stored->state = JOBQ_REQUEUED;
    chain = JOBQ_UpdateJob(queue, stored);
  }
  // The caller's job changes only after both writes, so on failure it keeps the state it came
  // with.
  if (!chain) job->state = JOBQ_REQUEUED;
  JOBQ_FreeJob(stored);
  if (chain) append_job(&chain, JOBQ_ERR_REQUEUE, job, queue);
  return chain;
}

ERRREC* JOBQ_SetEmailNotify(QJOB* job, const char* name, std::uint8_t report_type) {
  const std::size_t n = name ? std::strlen(name) : 0;
  // One to 75 characters are accepted, which leaves room for the end byte in the 76-byte field.
  // Longer names are refused here so that copy_text cannot cut them silently.
  if (n < 1 || n > 75) {
    ERRREC* chain = EH_New(ZOR_ERR_EMAIL_NAME, nullptr, "%s", name ? name : "");
    EH_Append(&chain, EH_New(JOBQ_ERR_EMAIL, nullptr, nullptr));
    return chain;
  }
  copy_text(job->emailName, sizeof job->emailName, name);
  job->reportType = report_type;
  // Added to the bits already set, so a job can have mail and network message notices together.
  job->notifyType |= JOBQ_NOTIFY_EMAIL;
  return nullptr;
}

ERRREC* JOBQ_SetNetMessageNotify(QJOB* job, const char* name, const char* server) {
  const std::size_t n = name ? std::strlen(name) : 0;
  const std::size_t s = server ? std::strlen(server) : 0;
  ERRREC* chain = nullptr;
  // Both names are checked before the job is touched, so an error leaves it unchanged. The limit
  // of 48 leaves one byte for the end in a 49-byte field.
  if (n < 1 || n > 48) {
    chain = EH_New(ZOR_ERR_MESSAGE_NAME, nullptr, "%s", name ? name : "");
  } else if (s < 1 || s > 48) {
    chain = EH_New(ZOR_ERR_MESSAGE_SERVER, nullptr, "%s", server ? server : "");
  }
  if (chain) {
    EH_Append(&chain, EH_New(ZOR_ERR_NET_NOTIFY, nullptr, nullptr));
    return chain;
  }
  copy_text(job->messageName, sizeof job->messageName, name);
  copy_text(job->messageServer, sizeof job->messageServer, server);
  job->notifyType |= JOBQ_NOTIFY_NET_MESSAGE;
  return nullptr;
}

// --- Discovery ---------------------------------------------------------------

namespace {

// The list stores pointers, so the comparison receives the addresses of two PATH pointers and has
// to follow them once.
int compare_paths(const void* a, const void* b) {
  return PATH_Compare(*static_cast<PATH* const*>(a), *static_cast<PATH* const*>(b));
}

constexpr std::size_t kServerNameSize = 49;

}  // namespace

void JOBQ_InitDiscovery(JOBQ_DISCOVERY* discovery) {
  // The two lists own their elements differently: servers holds the 49-byte names themselves,
  // while paths holds pointers to PATH objects that must be deleted one by one.
  discovery->servers = CL_New(65535, 5, kServerNameSize);
  discovery->paths = CL_NewPtr(65535, 10);
  // Must be set before JOBQ_QueryServer adds anything, because sorted insertion depends on this
  // order.
  CL_SetCompare(discovery->paths, compare_paths);
}

// The paths are deleted one by one before their list. The server names lie inside their own list
// and go with it. The pointers are cleared at the end, so a second call finds nothing to release.
void JOBQ_DestroyDiscovery(JOBQ_DISCOVERY* discovery) {
  if (discovery->paths) {
    void* element = nullptr;
    while (discovery->paths->count > 0) {
      EH_Delete(CL_Remove(discovery->paths, 0, &element));
      PATH_Delete(static_cast<PATH*>(element));
    }
    CL_Delete(discovery->paths);
  }
  if (discovery->servers) CL_Delete(discovery->servers);
  discovery->paths = nullptr;
  discovery->servers = nullptr;
}

// Asks one server for its queue's directory and adds the answer to discovery->paths. Every outcome
// runs through the same ending, which disconnects and frees the endpoint.
ERRREC* JOBQ_QueryServer(JOBQ_DISCOVERY* discovery, const char* server) {
  TliEndpoint* endpoint = NETIPC_Create();
  ERRREC* chain = NETIPC_ConnectTo(endpoint, server, "ZorJobChannel");
  if (!chain) {
    std::uint8_t query[JCM_HEADER_SIZE];
    qv::jcm::build_query_queue(query);
    chain = NETIPC_Send(endpoint, query, sizeof query, 1);
  }
  while (!chain) {
    std::uint8_t answer[JCM_QUEUE_PATH_SIZE];
    std::uint32_t type = 0;
    std::size_t received = 0;
    chain = NETIPC_WaitMessage(endpoint, answer, sizeof answer, &type, &received);
    // Messages of other types are skipped and the wait goes on. After an error, continue leads to
    // the loop's own test, which ends it.
    if (chain || type != JCM_QUEUE_PATH) continue;
    std::string text;
    // An answer that cannot be read adds no path and is not an error; the loop ends after one
    // answer of the right type either way.
    if (qv::jcm::read_queue_path(answer, received, &text)) {
      PATH* path = PATH_New(1024);
      PATH_SetText(path, text.c_str());
      if (ERRREC* err = CL_InsertSorted(discovery->paths, path)) {
        // The list took no ownership, so the path has to be deleted here.
        PATH_Delete(path);
        chain = err;
      }
    }
    break;
  }
  // A closing message makes sense only on a live connection. Its failure is dropped, so it cannot
  // hide the result of the query.
  if (endpoint->connected) {
    std::uint8_t close[JCM_HEADER_SIZE];
    qv::jcm::build_close(close);
    EH_Delete(NETIPC_Send(endpoint, close, sizeof close, 1));
  }
  NETIPC_DisconnectQuiet(endpoint);
  NETIPC_Free(endpoint);
  return chain;
}

// Starts from an empty path list, so results of an earlier run do not mix in. The first server
// that fails ends the search, and paths found until then stay in the list.
ERRREC* JOBQ_DiscoverQueues(JOBQ_DISCOVERY* discovery) {
  void* element = nullptr;
  while (discovery->paths->count > 0) {
    EH_Delete(CL_Remove(discovery->paths, 0, &element));
    PATH_Delete(static_cast<PATH*>(element));
  }
  char name[kServerNameSize];
  for (std::uint32_t i = 0; i < discovery->servers->count; ++i) {
    EH_Delete(CL_Get(discovery->servers, i, name));
    // A stored name fills exactly 49 bytes, so the last one is forced to zero in case the element
    // came without an end.
    name[kServerNameSize - 1] = '\0';
    if (ERRREC* err = JOBQ_QueryServer(discovery, name)) return err;
  }
  return nullptr;
}

// --- The job server's side ---------------------------------------------------

ERRREC* qv::jobq_create_queue(const PATH* directory, const char* server_name,
                              const char* description, std::uint16_t control_flags) {
  // Creates the files, the header and the "jobFiles" directory, then closes everything again. The
  // result is a queue on disk that JOBQ_OpenQueue can open, since that call needs the header to be
  // there.
  JOBQDB* db = JOBQDB_New(PATH_Clone(directory));
  if (!db) return EH_New(JOBQ_ERR_OPEN, nullptr, "%s", qv::path_full_text(directory));
  ERRREC* chain = DB_Create(db);
  if (!chain) {
    chain = db->OpenTables();
    if (!chain) {
      // The cursor supplies queue id 1. Neither the entry count nor the last job number is set
      // here; both stay as the new buffer has them.
      HeaderPtr header(DBJOBQ_NewCursor(db));
      std::uint8_t* h = data(header.get());
      qv::put_record_text(h, hq::kDescription, hq::kDescriptionSize, description);
      qv::put_le16(h + hq::kControlFlags, control_flags);
      qv::put_record_text(h, hq::kServerName, hq::kServerNameSize, server_name);
      qv::put_record_text(h, hq::kInstallation, hq::kInstallationSize,
                          qv::path_full_text(directory));
      chain = DBREC_Write(header.get());
    }
    // There is no DB_Lock in this method: the unlock pairs with a successful DB_Create and runs
    // even when opening the tables or writing the header failed.
    EH_Append(&chain, DB_Unlock(db));
  }
  if (!chain) {
    std::string dir;
    if (qv::path_to_linux(directory, &dir) != 0 || !qv::os::make_dirs(dir + "/jobFiles", 0700)) {
      chain = EH_New(EH_ErrnoCode(errno ? errno : ENOENT), nullptr, nullptr);
    }
  }
  // Runs on success as well, and an error while closing turns the whole creation into a failure.
  EH_Append(&chain, db->Close());
  DB_Free(db);
  if (chain) EH_Append(&chain, EH_New(JOBQ_ERR_OPEN, nullptr, "%s", qv::path_full_text(directory)));
  return chain;
}

ERRREC* qv::jobq_set_client_record(JOBQ* queue, const char* device_server,
                                   const char* migration_monitor) {
  if (!queue->open) return not_open();
  // A null text counts as length 0 and leaves its part of the record as zeros.
  const std::size_t a = device_server ? std::strlen(device_server) : 0;
  const std::size_t b = migration_monitor ? std::strlen(migration_monitor) : 0;
  // Checked before the lock is taken and before anything is changed, since the memcpy calls below
  // write the texts without a limit of their own.
  if (a > kClientRecordTextMax || b > kClientRecordTextMax) {
    return EH_New(JOBQ_ERR_CLIENT_RECORD, nullptr, "%s", dir_text(queue));
  }
  QueueLock lock(queue);
  ERRREC* chain = lock.take_error();
  HeaderPtr header;
  if (!chain) chain = read_header(queue, &header);
  if (!chain) {
    std::uint8_t* h = data(header.get()) + hq::kClientRecord;
    // Clears both texts first, so that a shorter name does not keep the tail of a longer one
    // stored before.
    std::memset(h, 0, hq::kClientRecordSize);
    if (a) std::memcpy(h + kClientRecordDeviceServer, device_server, a);
    if (b) std::memcpy(h + kClientRecordMigrationMonitor, migration_monitor, b);
    chain = DBREC_Write(header.get());
  }
  if (chain) append_queue(&chain, JOBQ_ERR_CLIENT_RECORD, queue);
  return chain;
}

ERRREC* qv::jobq_remove_job(JOBQ* queue, const JOBID* id) {
  if (!queue->open) return not_open();
  std::string name;
  // The entry goes first and the file second, so no entry is left naming a file that is already
  // gone. If the removal fails, the file is not touched.
  ERRREC* chain = qv::jobq_remove_entry(queue, *id, &name);
  std::string copy;
  if (!chain && !name.empty()) {
    if (ERRREC* err = qv::jobq_job_file_path(queue, name.c_str(), &copy)) {
      EH_Delete(err);  // a name not of the queue's own: nothing of ours to delete
    } else {
      ::unlink(copy.c_str());
    }
  }
  return chain;
}

// Accepts only names of "TMP" and five digits, such as TMP00042. TMP42 is too short and TMP/../x
// has no digits, so the path built here cannot lead out of "jobFiles".
ERRREC* qv::jobq_job_file_path(JOBQ* queue, const char* file_name, std::string* out) {
  const std::size_t n = file_name ? std::strlen(file_name) : 0;
  bool plain = n == 8 && std::strncmp(file_name, "TMP", 3) == 0;
  // The test of plain comes first in the loop condition, so a name of the wrong length is never
  // read past its end.
  for (std::size_t i = 3; plain && i < 8; ++i) plain = file_name[i] >= '0' && file_name[i] <= '9';
  std::string files = job_files_dir(queue);
  if (!plain || files.empty()) {
    return EH_New(JOBQ_ERR_FILE_NAME, nullptr, "%s", file_name ? file_name : "");
  }
  *out = files + "/" + file_name;
  return nullptr;
}
