/*
 * Carries out the console's operations on whole databases, the job queue and System Control
 * Database records. Functions that can fail return an ERRREC chain, null for success, and many
 * append a record naming the operation to the one giving the cause. The queue functions that lock
 * carry one chain through their steps, so that after a failure the later steps are skipped and the
 * job is still freed. JOBQ_DeleteJob builds on the fetch, entry and file functions, and retiring a
 * medium runs a scan over its sessions. Record fields are changed in place in the record's buffer
 * and then written.
 */
#include "consoledata/console_helpers.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "consoledata/console_records.h"
#include "database/db_engine.h"
#include "database/device_records.h"
#include "database/isam/isam.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "foundation/files.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "foundation/time_record.h"
#include "platform/byte_codec.h"
#include "platform/os/file_copy.h"
#include "services/error_manager.h"
#include "services/message_catalog.h"

namespace {

std::string table_path(DBFILE* table) {
  std::string path;
  return qv::dbfile_linux_path(table, &path) == 0 ? path : std::string();
}

std::string queue_text(const JOBQ* queue) { return qv::path_full_text(queue->directory); }

// Steps to the first job-id key at or above the key's value.
ERRREC* first_at_or_above(DBKEY* key) {
  return DBKEY_Step(key, qv::db_engine().findKeyGE, qv::db_engine().findKeyGT);
}

}  // namespace

// --- Databases -------------------------------------------------------------------

ERRREC* DB_CopyToDatabase(DATABASE* source, DATABASE* target) {
  // Tables are paired by position and the shorter list ends the copy. Each target is noted before
  // its copy starts, so that a half-written file is also closed and removed when the copy fails.
  std::vector<DBFILE*> done;
  ERRREC* chain = nullptr;
  DBFILE** s = source->tables;
  DBFILE** t = target->tables;
  for (; s && t && *s && *t; ++s, ++t) {
    std::string from = table_path(*s);
    std::string to = table_path(*t);
    done.push_back(*t);
    qv::os::CopyResult copied = qv::os::copy_file(from, to);
    if (copied.error != 0) {
      chain = EH_New(EH_ErrnoCode(copied.error), nullptr, nullptr);
      EH_Append(&chain,
                EH_New(DB_ERR_COPY, nullptr, "%s%s%s", source->name, from.c_str(), to.c_str()));
      break;
    }
  }
  if (chain) {
    // Undoes the copy, last table first. Errors of closing join the chain, those of unlink are
    // ignored.
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      EH_Append(&chain, DBFILE_ForceClose(*it));
      ::unlink(table_path(*it).c_str());
    }
  }
  return chain;
}

ERRREC* DBFILE_Rename(DBFILE* table, const char* extension) {
  DATABASE* db = table->database;
  const std::string from = table_path(table);
  const char* old_extension = db->extension;
  // The new path comes from the same path builder, with the database's extension swapped for a
  // moment; it is put back before the rename, so the caller decides when the database changes
  // over.
  db->extension = extension;
  const std::string to = table_path(table);
  db->extension = old_extension;
  if (from.empty() || to.empty() || ::rename(from.c_str(), to.c_str()) != 0) {
    // ENOENT stands in when errno is 0, which can be so when a path is empty and rename was not
    // called.
    ERRREC* chain = EH_New(EH_ErrnoCode(errno ? errno : ENOENT), nullptr, nullptr);
    EH_Append(&chain, EH_New(DB_ERR_RENAME, nullptr, "%s%s%s", db->name, from.c_str(), to.c_str()));
    return chain;
  }
  return nullptr;
}

// When one table fails, those already renamed are renamed back. DBFILE_Rename takes the current
// path from the database's extension, so this must stay the old one during the loop and be the new
// one on the way back.
ERRREC* DB_RenameTables(DATABASE* db, const char* extension) {
  const char* old_extension = db->extension;
  std::vector<DBFILE*> renamed;
  ERRREC* chain = nullptr;
  for (DBFILE** t = db->tables; t && *t; ++t) {
    if ((chain = DBFILE_Rename(*t, extension))) break;
    renamed.push_back(*t);
  }
  if (chain) {
    // Back to where they were: the database keeps its extension.
    db->extension = extension;
    for (auto it = renamed.rbegin(); it != renamed.rend(); ++it) {
      EH_Append(&chain, DBFILE_Rename(*it, old_extension));
    }
    db->extension = old_extension;
    return chain;
  }
  // Only the pointer is stored, so the text must outlive its use by the database.
  db->extension = extension;
  return nullptr;
}

ERRREC* DB_VerifyAndOpen(DATABASE* db) {
  if (ERRREC* err = db->Verify()) return err;
  return db->OpenTables();
}

ERRREC* DB_FirstTableError(DATABASE* db, DB_TABLE_ARG_FUNCTION function, void* argument) {
  for (DBFILE** t = db->tables; t && *t; ++t) {
    if (ERRREC* err = function(*t, argument)) return err;
  }
  return nullptr;
}

ERRREC* DB_CountRecordsCallback(DBREC*, void* const* args) {
  ++*static_cast<std::uint32_t*>(args[0]);
  return nullptr;
}

// --- Texts and times ----------------------------------------------------------------

char* JOBRESULT_GetText(std::uint32_t code) {
  std::uint32_t id = 0x210057;
  switch (code) {
    case 0:
      id = 0x210056;
      break;
    case 1:
      id = 0x210054;
      break;
    case 2:
      id = 0x210055;
      break;
    case 0x21001F:
      id = 0x210052;
      break;
    case 0x210020:
      id = 0x210051;
      break;
    case 0x210021:
      id = 0x210050;
      break;
    case 0x210022:
      id = 0x210053;
      break;
    default:
      break;
  }
  if (char* text = qv::rsc_text(RSC_TYPE_TEXT, id)) return text;
  // Both ways out hand over a text that the caller frees with MEM_Free. Codes above 0x7FFFFFFF
  // print as negative numbers here.
  auto* text = static_cast<char*>(MEM_Alloc(60));
  std::snprintf(text, 60, "Unknown (Result Code = %d)", static_cast<int>(code));
  return text;
}

void PTM_Assign(PTM* target, const PTM* source) { *target = *source; }

// The zero-based day number of 31 December, worked out by mktime: 364, or 365 in a leap year. The
// year counts from 1900 as in struct tm, so 124 (2024) gives 365. Noon keeps a clock change from
// moving the date.
int PTM_LastDayOfYear(const PTM* record) {
  std::tm day{};
  day.tm_year = record->year;
  day.tm_mon = 11;
  day.tm_mday = 31;
  day.tm_hour = 12;
  day.tm_isdst = -1;
  std::mktime(&day);
  return day.tm_yday;
}

// --- Error records and the log ---------------------------------------------------------

void LOGFILE_Init(LOGFILE* log_file, PATH* path) {
  // The log file takes over the path: LOGFILE_Destroy deletes it.
  log_file->path = path;
  log_file->stream = nullptr;
  log_file->useCount = 0;
}

LOGFILE* LOGFILE_New(PATH* path) {
  auto* log_file = static_cast<LOGFILE*>(MEM_Alloc(sizeof(LOGFILE)));
  LOGFILE_Init(log_file, path);
  return log_file;
}

void LOGFILE_Destroy(LOGFILE* log_file) {
  if (log_file->stream) {
    log_file->useCount = 1;
    LOG_Close(log_file);
  }
  PATH_Delete(log_file->path);
  log_file->path = nullptr;
}

void LOGFILE_Free(LOGFILE* log_file) {
  if (!log_file) return;
  LOGFILE_Destroy(log_file);
  MEM_Free(log_file);
}

// Replaces the attachment with a copy of the path; null only removes the old one and returns
// false. The old file is deleted from disk as well when deleteAttachment is set. The path must not
// be the record's own attachment, which is gone before the copy is made.
bool EH_SetAttachment(ERRREC* record, const PATH* path) {
  if (record->attachment) {
    if (record->deleteAttachment) {
      std::string file;
      if (qv::path_to_linux(record->attachment, &file) == 0) ::unlink(file.c_str());
    }
    PATH_Delete(record->attachment);
    record->attachment = nullptr;
  }
  if (!path) return false;
  record->attachment = PATH_Clone(path);
  return true;
}

bool EH_HasModule(const ERRREC* chain, std::uint16_t module) {
  for (const ERRREC* r = chain; r; r = r->next) {
    // The upper 16 bits of the code are its module: 0x210054 belongs to module 0x21. Records of
    // other families are passed over.
    if (r->family == EH_FAMILY_OWN && (r->code >> 16) == module) return true;
  }
  return false;
}

// --- The console's job-queue operations ---------------------------------------------------

ERRREC* JOBQ_FetchJob(JOBQ* queue, std::uint32_t number, QJOB** job) {
  *job = nullptr;
  if (!queue->open) return EH_New(JOBQ_ERR_NOT_OPEN, nullptr, nullptr);
  qv::RecordPtr<DBJOBQJOB> entry(DBJOBQJOB_NewCursor(queue->database, JOBQ_KEY_JOB_ID));
  std::uint8_t* r = entry->current->data;
  // A job id begins with the number as six digits, so 42 and 1000042 both look for "000042". The
  // rest of the id is zeroed to start at the lowest id with that prefix, and the search takes the
  // first key at or above it.
  char prefix[8];
  std::snprintf(prefix, sizeof prefix, "%06lu", static_cast<unsigned long>(number % 1000000));
  std::memset(r + dbjobqjob::kJobId, 0, dbjobqjob::kJobIdSize);
  std::memcpy(r + dbjobqjob::kJobId, prefix, 6);
  ERRREC* chain = DBREC_Search(entry.get(), first_at_or_above, nullptr);
  // The search may land on a later job, for example 000043 when 42 is gone, so the prefix is
  // compared before the record counts as found.
  if (!chain && std::memcmp(entry->current->data + dbjobqjob::kJobId, prefix, 6) != 0) {
    chain = EH_New(DB_ERR_NOT_FOUND, nullptr, "%hu%s%s", std::uint16_t{JOBQ_KEY_JOB_ID},
                   queue->database->name, queue_text(queue).c_str());
  }
  if (chain) return chain;
  *job = JOBQ_NewJob(JOBQ_UTILITY);
  qv::jobq_record_to_job(entry->current->data, *job);
  return nullptr;
}

// The buffer must hold 49 bytes; it is emptied first, so it is a valid text after a failure too.
ERRREC* JOBQ_GetJobSubmitter(JOBQ* queue, std::uint32_t number, char* submitter) {
  submitter[0] = '\0';
  if (!queue->open) return EH_New(JOBQ_ERR_NOT_OPEN, nullptr, nullptr);
  qv::JobQueueLock lock(queue);
  ERRREC* chain = lock.take_error();
  QJOB* job = nullptr;
  if (!chain) chain = JOBQ_FetchJob(queue, number, &job);
  if (!chain) std::snprintf(submitter, 49, "%s", job->submitter);
  JOBQ_FreeJob(job);
  if (chain) {
    EH_Append(&chain, EH_New(JOBQ_ERR_SUBMITTER, nullptr, "%lu%s", number, queue_text(queue)));
  }
  return chain;
}

ERRREC* JOBQ_RemoveJobEntry(JOBQ* queue, std::uint32_t number) {
  if (!queue->open) return EH_New(JOBQ_ERR_NOT_OPEN, nullptr, nullptr);
  QJOB* job = nullptr;
  ERRREC* chain = JOBQ_FetchJob(queue, number, &job);
  if (!chain) chain = qv::jobq_remove_entry(queue, job->jobId, nullptr);
  JOBQ_FreeJob(job);
  if (chain) EH_Append(&chain, EH_New(JOBQ_ERR_REMOVE_ENTRY, nullptr, "%s", queue_text(queue)));
  return chain;
}

ERRREC* JOBQ_RemoveJobFile(JOBQ* queue, QJOB* job) {
  if (!queue->open) return EH_New(JOBQ_ERR_NOT_OPEN, nullptr, nullptr);
  // No file name means nothing to delete, which counts as success; the name is emptied after a
  // deletion, so a second call ends here.
  if (job->fileName[0] == '\0') return nullptr;
  std::string path;
  // The name comes from the queue: only a file of its own jobFiles is ever
  // deleted.
  ERRREC* chain = qv::jobq_job_file_path(queue, job->fileName, &path);
  if (!chain && ::unlink(path.c_str()) != 0) chain = EH_New(EH_ErrnoCode(errno), nullptr, nullptr);
  if (!chain) {
    job->fileName[0] = '\0';
    return nullptr;
  }
  EH_Append(&chain,
            EH_New(JOBQ_ERR_REMOVE_FILE, nullptr, "%lu%s", job->jobId.number, queue_text(queue)));
  return chain;
}

ERRREC* JOBQ_DeleteJob(JOBQ* queue, std::uint32_t number) {
  if (!queue->open) return EH_New(JOBQ_ERR_NOT_OPEN, nullptr, nullptr);
  qv::JobQueueLock lock(queue);
  ERRREC* chain = lock.take_error();
  QJOB* job = nullptr;
  if (!chain) chain = JOBQ_FetchJob(queue, number, &job);
  if (!chain && JOBQ_GetJobDisplayState(job) == JOBQ_SHOW_SERVICING) {
    chain = EH_New(JOBQ_ERR_SERVICING, nullptr, "%lu", job->jobId.number);
  }
  // The entry goes before the file: if deleting the file fails, a stray file is left, not an entry
  // whose file is gone.
  if (!chain) chain = JOBQ_RemoveJobEntry(queue, number);
  if (!chain) chain = JOBQ_RemoveJobFile(queue, job);
  if (!chain && job->parameterPath && qv::path_full_text(job->parameterPath)[0] != '\0') {
    std::string submitted;
    if (qv::path_to_linux(job->parameterPath, &submitted) == 0) ::unlink(submitted.c_str());
  }
  JOBQ_FreeJob(job);
  if (chain) {
    EH_Append(&chain, EH_New(JOBQ_ERR_DELETE_JOB, nullptr, "%lu%s", number, queue_text(queue)));
  }
  return chain;
}

ERRREC* JOBQ_SetQueueControlFlags(JOBQ* queue, std::uint16_t flags) {
  if (!queue->open) return EH_New(JOBQ_ERR_NOT_OPEN, nullptr, nullptr);
  qv::JobQueueLock lock(queue);
  ERRREC* chain = lock.take_error();
  if (!chain) {
    qv::RecordPtr<DBJOBQ> header(DBJOBQ_NewCursor(queue->database));
    chain = DBREC_Search(header.get(), DBKEY_Find, nullptr);
    if (!chain) {
      // The header is read first and the flags word is replaced whole, not merged, so the caller
      // passes every flag that is to stay set.
      qv::put_le16(header->current->data + dbjobq::kControlFlags, flags);
      chain = DBREC_Write(header.get());
    }
  }
  if (chain) EH_Append(&chain, EH_New(JOBQ_ERR_SET_FLAGS, nullptr, "%s", queue_text(queue)));
  return chain;
}

void JOBQ_SetControlFlags(QJOB* job, std::uint16_t flags) { job->controlFlags = flags; }

const char* JOBQ_GetServerName(const JOBQ* queue) { return queue->serverName; }

// --- Records of the System Control Database ------------------------------------

ERRREC* CDB_Lock(DATABASE* db) { return DB_Lock(db); }
ERRREC* CDB_Unlock(DATABASE* db) { return DB_Unlock(db); }

ERRREC* DBMEDIA_SET_FindNextByAutoTime(DBREC* record, void* const* args) {
  const std::uint32_t after = *static_cast<const std::uint32_t*>(args[0]);
  DBREC** kept = static_cast<DBREC**>(args[1]);
  auto auto_time = [](const DBREC* r) {
    return qv::get_le32(r->current->data + dbmedia_set::kLastAutomatic);
  };
  // A copy that is not later than the time, say from an earlier search, is dropped; otherwise the
  // comparison below would let it block every valid candidate.
  if (*kept && auto_time(*kept) <= after) {
    DBREC_Free(*kept);
    *kept = nullptr;
  }
  const std::uint32_t time = auto_time(record);
  if (time <= after) return nullptr;
  // On equal times the first set seen stays. After 100, the times 90, 300, 200, 200 keep 300 and
  // then the first 200.
  if (*kept && time >= auto_time(*kept)) return nullptr;
  DBREC_Free(*kept);
  *kept = DBREC_Clone(record);
  return nullptr;
}

ERRREC* DBMEDIA_SET_WriteNew(DBREC* record) {
  // Detaches the object from the record it was read from, so that the write adds a record instead
  // of changing that one.
  DBREC_Release(record);
  record->current->position = 0;
  record->current->loaded = false;
  std::uint8_t* d = record->current->data;
  qv::put_le16(d + dbmedia_set::kEverInSet, 0);
  qv::put_le32(d + dbmedia_set::kLastRotation, 0);
  qv::put_le32(d + dbmedia_set::kLastAutomatic, 0);
  return DBREC_Write(record);
}

namespace {

// One session of the retired medium (args[0] the stop flag, args[1] the
// medium's id).
ERRREC* retire_session(DBREC* session, void* const* args) {
  // The scan follows the key of medium and session id, so the first session of another medium ends
  // it through the stop flag.
  std::uint8_t* s = session->current->data;
  if (qv::get_le16(s + dbsession::kMediaId) != *static_cast<const std::uint16_t*>(args[1])) {
    *static_cast<int*>(args[0]) = 1;
    return nullptr;
  }
  qv::put_le32(s + dbsession::kRotationBit, 0);
  if (ERRREC* err = DBREC_Write(session)) return err;
  qv::CdbRecordPtr volume(DBVOLUME_New(session->current->database, CDB_KEY_VOLUME_ID));
  qv::put_le16(volume->current->data + dbvolume::kId, qv::get_le16(s + dbsession::kVolumeId));
  ERRREC* err = DBREC_Search(volume.get(), DBKEY_Find, qv::cdb_no_next);
  if (err) {
    // A session of a resource the installation no longer has.
    if (EH_Contains(err, DB_ERR_NOT_FOUND)) {
      EH_Delete(err);
      return nullptr;
    }
    return err;
  }
  DBVOLUME_SetFlag(volume.get(), 1, dbvolume::kRetired);
  EH_Delete(DBREC_Write(volume.get()));
  return nullptr;
}

}  // namespace

ERRREC* DBMEDIA_Retire(DBREC* record, void* const*) {
  std::uint8_t* m = record->current->data;
  if (m[dbmedia::kRetired] != 0) return nullptr;
  m[dbmedia::kRetired] = 1;
  // The medium is written before its sessions. If the scan below breaks off, DBSESSION_Check can
  // still clear the rotation bits that are left.
  if (ERRREC* err = DBREC_Write(record)) return err;
  const std::string label = qv::cdb_text(m, dbmedia::kLabel, dbmedia::kLabelSize);
  EHMGR_ReportAndFree(EHMGR_Get(), EH_New(DB_ERR_MEDIA_RETIRED, nullptr, "%s", label.c_str()));
  std::uint16_t media_id = qv::get_le16(m + dbmedia::kId);
  qv::CdbRecordPtr session(DBSESSION_New(record->current->database, CDB_KEY_SESSION));
  qv::put_le16(session->current->data + dbsession::kMediaId, media_id);
  // Session id 0 places the start at the lowest key of this medium.
  qv::put_le16(session->current->data + dbsession::kId, 0);
  int stop = 0;
  return DBREC_ForEach(session.get(), DBREC_FROM_CURRENT_STOP, retire_session, 2, &stop, &media_id);
}

bool DBROTATION_IsRotationDay(const DBREC* record, int weekday) {
  if (weekday < 0 || weekday > 6) return false;
  // With 0x22 in the byte, bits 1 and 5 are set, so Monday and Friday are rotation days.
  return (record->current->data[DBROTATION_DAYS_OFFSET] >> weekday & 1) != 0;
}

// Changes only the record in memory; the caller writes it. A weekday outside 0 to 6 leaves the
// byte as it is. Clearing day 1 in 0x22 gives 0x20.
std::uint8_t DBROTATION_SetRotationDay(DBREC* record, int weekday, bool on) {
  std::uint8_t& days = record->current->data[DBROTATION_DAYS_OFFSET];
  if (weekday >= 0 && weekday <= 6) {
    const auto bit = static_cast<std::uint8_t>(1u << weekday);
    days = on ? static_cast<std::uint8_t>(days | bit) : static_cast<std::uint8_t>(days & ~bit);
  }
  return days;
}
