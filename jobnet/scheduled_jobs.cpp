/*
 * Works on schedule records at two levels: functions that act on one record, and a list of record
 * copies for programs to show and act on. The list fills itself through its session in Reload; its
 * operations make the session's control database current, call the record functions and release it
 * again. Those functions keep the links of neighbouring records in step, and put a job into the
 * queue before they mark its record as submitted. A record has two images, current for edits and
 * stored for its last known database state. Errors come back as chains the caller owns, null
 * meaning success.
 */
#include "jobnet/scheduled_jobs.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "database/database.h"
#include "database/system_control.h"
#include "foundation/clock.h"
#include "foundation/error_record.h"
#include "foundation/files.h"
#include "foundation/job_id.h"
#include "foundation/path.h"
#include "jobnet/job_queue.h"
#include "jobnet/job_submission.h"
#include "jobnet/session_access.h"
#include "platform/byte_codec.h"
#include "services/error_manager.h"

namespace f = dbjob;

namespace qv {

// Reads the current image, so edits not yet written show. The bytes are little-endian whatever the
// processor.
std::uint32_t dbjob_u32(const DBJOB* record, std::size_t offset) {
  return get_le32(record->current->data + offset);
}
void dbjob_set_u32(DBJOB* record, std::size_t offset, std::uint32_t value) {
  put_le32(record->current->data + offset, value);
}
std::uint32_t dbjob_id(const DBJOB* record) { return dbjob_u32(record, f::kId); }
std::string dbjob_label(const DBJOB* record) {
  return record_text(record->current->data, f::kLabel, f::kLabelSize);
}
std::uint8_t dbjob_state(const DBJOB* record) { return record->current->data[f::kState]; }
std::string dbjob_command_file(const DBJOB* record) {
  // Only bytes covered by the record length are read; a record that ends at or before kCommandFile
  // gives a size of 0.
  const std::size_t held =
      record->current->length > f::kCommandFile ? record->current->length - f::kCommandFile : 0;
  return record_text(record->current->data, f::kCommandFile,
                     std::min<std::size_t>(held, f::kCommandFileSize));
}
void dbjob_set_command_file(DBJOB* record, const char* text) {
  put_record_text(record->current->data, f::kCommandFile, f::kCommandFileSize, text);
  const std::size_t n = std::strlen(text);
  // The length covers the text plus its terminator: 10 characters give 84 + 10 + 1 = 95. A text
  // too long for the field counts as kCommandFileSize - 1.
  record->current->length =
      static_cast<std::uint16_t>(f::kCommandFile + std::min(n, f::kCommandFileSize - 1) + 1);
}
// Six digits are a minimum: 42 gives JB000042, 1234567 gives JB1234567. The largest 32-bit
// identifier has ten digits, so 12 characters and the terminator fit the buffer.
std::string dbjob_file_name(std::uint32_t id) {
  char name[16];
  std::snprintf(name, sizeof name, "JB%06lu", static_cast<unsigned long>(id));
  return name;
}
// Gives an empty text when the database directory cannot be converted to a Linux path;
// DBJOB_DeleteScheduled then skips the file.
std::string dbjob_parameter_file(const DBJOB* record) {
  std::string dir;
  if (path_to_linux(record->current->database->directory, &dir) != 0) return {};
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir + "JOBS/" + dbjob_file_name(dbjob_id(record));
}

}  // namespace qv

namespace {

using qv::dbjob_id;
using qv::dbjob_label;
using qv::dbjob_set_u32;
using qv::dbjob_u32;

using JobRecordPtr = qv::RecordPtr<DBJOB>;

// Reads the schedule record of an identifier into a new record object.
ERRREC* read_job(DATABASE* db, std::uint32_t id, JobRecordPtr* out) {
  // The identifier goes into the new record as the search key. out is assigned only after a
  // successful search, so an error leaves the caller's pointer unchanged.
  JobRecordPtr job(DBJOB_New(db, CDB_KEY_JOB_ID));
  qv::put_le32(job->current->data, id);
  if (ERRREC* err = DBREC_Search(job.get(), DBKEY_Find, DBKEY_Next)) return err;
  *out = std::move(job);
  return nullptr;
}

// Sets one link field of the record of an identifier and writes it.
ERRREC* set_link(DATABASE* db, std::uint32_t id, std::size_t offset, std::uint32_t value) {
  JobRecordPtr job;
  // Reading the record afresh keeps its other fields as the database has them. A copy held in a
  // list does not follow this change.
  if (ERRREC* err = read_job(db, id, &job)) return err;
  dbjob_set_u32(job.get(), offset, value);
  return DBREC_Write(job.get());
}

// Holds the database's write lock for one operation.
class WriteLock {
 public:
  explicit WriteLock(DATABASE* db) : db_(db), error_(DB_Lock(db)) {}
  ~WriteLock() {
    if (!error_) EH_Delete(DB_Unlock(db_));
  }
  // A constructor cannot return an error, so each operation calls this first and goes on only when
  // it gets null.
  ERRREC* take_error() {
    ERRREC* e = error_;
    error_ = nullptr;
    failed_ = e != nullptr;
    return e;
  }
  // Ends the lock, appending its error.
  void end(ERRREC** chain) {
    if (!failed_ && !error_) EH_Append(chain, DB_Unlock(db_));
    failed_ = true;
  }

 private:
  DATABASE* db_;
  ERRREC* error_;
  bool failed_ = false;
};

// Session access of the list: MakeCurrent (force) ... ReleaseCurrent, its
// error appended to the chain.
template <typename Work>
ERRREC* with_access(ZQSessionAccess* session, int force, Work work) {
  if (!session) return EH_New(JOBQ_ERR_NOT_OPEN, nullptr, nullptr);
  ERRREC* chain = session->MakeCurrent(force, 0);
  if (!chain) {
    if (DATABASE* db = session->GetControlDatabase()) chain = work(db);
  }
  // The release also follows a failed MakeCurrent or failed work; its error is appended, so the
  // first cause stays in front.
  EH_Append(&chain, session->ReleaseCurrent());
  return chain;
}

// On success the caller must free the queue. On an error it is already freed and the pointer is
// null.
ERRREC* open_queue(ZQSessionAccess* session, JOBQ** queue) {
  ZQPath location;
  session->GetLocation(location);
  *queue = JOBQ_NewQueue();
  ERRREC* err = JOBQ_OpenQueue(*queue, location.GetPath());
  if (err) {
    JOBQ_FreeQueue(*queue);
    *queue = nullptr;
  }
  return err;
}

// Called by DBREC_ForEach for Reload, with the list in args[0]. The list needs its own clone of
// the scanned record and owns it once Append succeeds; a refused clone is freed here.
ERRREC* clone_into_list(DBREC* record, void* const* args) {
  auto* list = static_cast<ZQCollection*>(args[0]);
  DBREC* copy = DBREC_Clone(record);
  ERRREC* err = list->Append(copy);
  if (err) DBREC_Free(copy);
  return err;
}

}  // namespace

int DBJOB_IsDeferredAt(const DBJOB* record, std::uint32_t now) {
  if (!record) return 0;
  const std::uint8_t* r = record->current->data;
  // One condition is enough. With now at 1000, a next time of 1000 is due and 1001 waits; a repeat
  // count of 0 or 1 does not defer.
  return qv::get_le32(r + f::kRepeat) > 1 || r[f::kPeriod] != DBJOB_PERIOD_NONE ||
                 qv::get_le32(r + f::kNextTime) > now || r[f::kState] != DBJOB_IDLE
             ? 1
             : 0;
}

int DBJOB_IsDeferred(const DBJOB* record) {
  return DBJOB_IsDeferredAt(record, static_cast<std::uint32_t>(qv::wall_seconds()));
}

// Joins the two neighbours, then clears the record's own links. In the chain 4, 7, 9, unlinking 7
// sets the next of 4 to 9 and the previous of 9 to 4. A link of 0 means no neighbour. The whole
// current image is written, so pending edits in it are saved too.
ERRREC* DBJOB_Unlink(DBJOB* record) {
  DATABASE* db = record->current->database;
  WriteLock lock(db);
  if (ERRREC* err = lock.take_error()) return err;
  const std::uint32_t previous = dbjob_u32(record, f::kPrevious);
  const std::uint32_t next = dbjob_u32(record, f::kNext);
  ERRREC* chain = nullptr;
  if (previous != 0) chain = set_link(db, previous, f::kNext, next);
  if (!chain && next != 0) chain = set_link(db, next, f::kPrevious, previous);
  if (!chain) {
    dbjob_set_u32(record, f::kPrevious, 0);
    dbjob_set_u32(record, f::kNext, 0);
    chain = DBREC_Write(record);
  }
  lock.end(&chain);
  return chain;
}

// The caller sets only the previous link; the next link is worked out here when the record moves.
// Moving 7 behind 9 in the chain 4, 7, 9 first leaves 4, 9 and then gives 4, 9, 7.
ERRREC* DBJOB_WriteLinked(DBJOB* record) {
  DATABASE* db = record->current->database;
  const std::uint32_t id = dbjob_id(record);
  const std::uint32_t previous = dbjob_u32(record, f::kPrevious);
  // Two zeros are no self link, since 0 stands for no previous job.
  if (previous != 0 && previous == id)
    return EH_New(DB_ERR_JOB_SELF_LINK, nullptr, "%lu", static_cast<unsigned long>(id));
  WriteLock lock(db);
  if (ERRREC* err = lock.take_error()) return err;
  ERRREC* chain = nullptr;
  bool relink = true;
  if (record->stored->loaded) {
    // The stored copy tells where the record was linked before.
    const std::uint32_t old_previous = qv::get_le32(record->stored->data + f::kPrevious);
    if (old_previous == previous) {
      relink = false;
    } else {
      // The clone gets the stored image as its current one, so the unlink follows the old links
      // and does not write the caller's edits early.
      JobRecordPtr old(static_cast<DBJOB*>(DBREC_Clone(record)));
      DBBUF_Copy(record->stored, old->current);
      chain = DBJOB_Unlink(old.get());
      if (!chain) {
        // The unlink rewrote the record: the stored image follows it.
        DBBUF_Copy(old->stored, record->stored);
        // The old successor now belongs to the old neighbour. Without this, a record moved to no
        // previous job would still point at it.
        dbjob_set_u32(record, f::kNext, 0);
      }
    }
  }
  if (!chain && relink && previous != 0) {
    JobRecordPtr before;
    // This read must come after the unlink, which may have changed the same record; an earlier
    // copy would write the old links back.
    chain = read_job(db, previous, &before);
    if (!chain) {
      const std::uint32_t next = dbjob_u32(before.get(), f::kNext);
      // Inserts between the previous job and its successor: with 4, 9 in the chain and 7 naming 4,
      // the next of 7 becomes 9, the next of 4 becomes 7 and the previous of 9 becomes 7.
      dbjob_set_u32(record, f::kNext, next);
      dbjob_set_u32(before.get(), f::kNext, id);
      chain = DBREC_Write(before.get());
      if (!chain && next != 0) chain = set_link(db, next, f::kPrevious, id);
    }
  }
  if (!chain) chain = DBREC_Write(record);
  lock.end(&chain);
  return chain;
}

// The links are mended while the record still exists, since they are read from it. Errors of the
// steps are gathered in one chain.
ERRREC* DBJOB_DeleteScheduled(DBJOB* record) {
  DATABASE* db = record->current->database;
  WriteLock lock(db);
  if (ERRREC* err = lock.take_error()) return err;
  ERRREC* chain = DBJOB_Unlink(record);
  // Only the job's own file in the installation's JOBS directory goes, never
  // a file that a Command File names elsewhere.
  const std::string own = qv::dbjob_parameter_file(record);
  // A missing file is no error: the job may have none.
  if (!own.empty() && ::unlink(own.c_str()) != 0 && errno != ENOENT)
    EH_Append(&chain, EH_New(EH_ErrnoCode(errno), nullptr, "%s", own.c_str()));
  EH_Append(&chain, DBREC_Delete(record));
  lock.end(&chain);
  return chain;
}

// Fills the caller's queue job from the record, adds it, then marks the record. The caller keeps
// ownership of job on success and on error alike.
ERRREC* DBJOB_SubmitWithJob(DBJOB* record, std::uint32_t time, JOBQ* queue, std::uint8_t quiet,
                            QJOB* job) {
  const std::uint8_t* r = record->current->data;
  job->operation = qv::get_le16(r + f::kOperation);
  job->priority = static_cast<std::int16_t>(qv::get_le16(r + f::kPriority));
  job->quiet = quiet;
  const std::string label = dbjob_label(record);
  ERRREC* chain = nullptr;
  if (PATH_SetText(job->parameterPath, qv::dbjob_command_file(record).c_str()) != 0)
    chain =
        EH_New(EH_ErrnoCode(ENAMETOOLONG), nullptr, "%s", qv::dbjob_command_file(record).c_str());
  if (!chain) chain = JOBQ_BeginQueueAccess(queue);
  if (!chain) {
    chain = JOBQ_AddJob(queue, job);
    // The access is ended even when adding failed, and an error in ending it also keeps the record
    // from being marked.
    EH_Append(&chain, JOBQ_EndQueueAccess(queue));
  }
  if (!chain) {
    DATABASE* db = record->current->database;
    WriteLock lock(db);
    chain = lock.take_error();
    if (!chain) {
      std::uint8_t* w = record->current->data;
      w[f::kState] = DBJOB_SUBMITTED;
      // Number and creation value together identify the queue job; ResubmitQueueJob reads the same
      // two fields back to find it.
      qv::put_le32(w + f::kQueueJob, job->jobId.number);
      qv::put_le32(w + f::kQueueJob + 4, job->jobId.created);
      qv::put_le32(w + f::kLastTime, time);
      chain = DBREC_Write(record);
      lock.end(&chain);
    }
    if (!chain) {
      // Success is reported as a message through the error manager, while the function itself
      // returns null.
      EHMGR_ReportAndFree(EHMGR_Get(), EH_New(DB_ERR_JOB_SUBMITTED, nullptr, "%s%lu", label.c_str(),
                                              static_cast<unsigned long>(job->jobId.number)));
      return nullptr;
    }
  }
  EH_Append(&chain, EH_New(DB_ERR_JOB_NOT_SUBMITTED, nullptr, "%s", label.c_str()));
  return chain;
}

// For callers that do not need the queue job: it is made for the record's service type and freed
// here whatever the result.
ERRREC* DBJOB_SubmitToQueue(DBJOB* record, std::uint32_t time, JOBQ* queue) {
  QJOB* job = JOBQ_NewJob(
      static_cast<std::uint16_t>(qv::get_le32(record->current->data + f::kServiceType)));
  ERRREC* chain = DBJOB_SubmitWithJob(record, time, queue, 1, job);
  JOBQ_FreeJob(job);
  return chain;
}

// --- ZQScheduledJobList -----------------------------------------------------------

ZQScheduledJobList::ZQScheduledJobList() : list_(200, 10) {}

ZQScheduledJobList::~ZQScheduledJobList() { Clear(); }

// The list owns its records, so pointers obtained from GetAt, FindJob or FindById are invalid
// afterwards.
void ZQScheduledJobList::Clear() {
  DBREC* record = nullptr;
  while (list_.GetCount() > 0) {
    EH_Delete(list_.RemoveLast(&record));
    DBREC_Free(record);
  }
}

// An index the list refuses gives null, and the error is dropped. The record stays owned by the
// list.
DBJOB* ZQScheduledJobList::GetAt(std::uint32_t index) {
  DBREC* record = nullptr;
  if (ERRREC* err = list_.Get(index, &record)) {
    EH_Delete(err);
    return nullptr;
  }
  return static_cast<DBJOB*>(record);
}

// The session pointer is kept for all later operations, so the session must outlive their use.
ERRREC* ZQScheduledJobList::Load(ZQSessionAccess* session) {
  session_ = session;
  return Reload();
}

ERRREC* ZQScheduledJobList::Reload() {
  // The list is emptied only once access is gained; if that fails, the old records stay.
  return with_access(session_, 0, [this](DATABASE* db) {
    Clear();
    JobRecordPtr scan(DBJOB_New(db, CDB_KEY_JOB_ID));
    return DBREC_ForEach(scan.get(), DBREC_FROM_FIRST, clone_into_list, 1, &list_);
  });
}

// Finds the first record whose kAutomatic byte is set, whatever its state.
int ZQScheduledJobList::FindJob(DBJOB** element) {
  for (std::uint32_t i = 0; i < list_.GetCount(); ++i) {
    DBJOB* job = GetAt(i);
    if (job && job->current->data[f::kAutomatic]) {
      *element = job;
      return 1;
    }
  }
  *element = nullptr;
  return 0;
}

int ZQScheduledJobList::FindById(std::uint32_t id, DBJOB** element) {
  for (std::uint32_t i = 0; i < list_.GetCount(); ++i) {
    DBJOB* job = GetAt(i);
    if (job && dbjob_id(job) == id) {
      *element = job;
      return 1;
    }
  }
  *element = nullptr;
  return 0;
}

// Swaps INACTIVE and IDLE; in other states nothing is changed or written. No reload follows, so
// element stays valid.
ERRREC* ZQScheduledJobList::ToggleHold(DBJOB* element) {
  std::uint8_t& state = element->current->data[f::kState];
  if (state == DBJOB_INACTIVE)
    state = DBJOB_IDLE;
  else if (state == DBJOB_IDLE)
    state = DBJOB_INACTIVE;
  else
    return nullptr;
  return WriteJob(element, 0);
}

// The reload brings in the neighbours' new links. It frees the list's records, so element must not
// be used afterwards if it came from the list.
ERRREC* ZQScheduledJobList::DeleteJob(DBJOB* element) {
  ERRREC* chain =
      with_access(session_, 1, [element](DATABASE*) { return DBJOB_DeleteScheduled(element); });
  EH_Append(&chain, Reload());
  return chain;
}

// With reload set, element is invalid afterwards if it came from the list; without it, neighbours
// in the list may show old links.
ERRREC* ZQScheduledJobList::WriteJob(DBJOB* element, int reload) {
  ERRREC* chain =
      with_access(session_, 1, [element](DATABASE*) { return DBJOB_WriteLinked(element); });
  if (reload) EH_Append(&chain, Reload());
  return chain;
}

ERRREC* ZQScheduledJobList::SubmitNow(DBJOB* element, std::uint8_t quiet, Confirm confirm,
                                      void* confirm_data, QJOB** job) {
  *job = nullptr;
  const std::uint8_t state = qv::dbjob_state(element);
  if (element->current->data[f::kAutomatic] && state == DBJOB_INACTIVE)
    return EH_New(DB_ERR_JOB_AUTO_HELD, nullptr, "%s", dbjob_label(element).c_str());
  // A submitted record already has a queue job, which is sent again. Other states go to
  // SubmitIdleJob, which refuses all but IDLE after reading the record again.
  if (state == DBJOB_SUBMITTED) return ResubmitQueueJob(element, quiet, confirm, confirm_data, job);
  return SubmitIdleJob(element, quiet, job);
}

ERRREC* ZQScheduledJobList::ResubmitQueueJob(DBJOB* element, std::uint8_t quiet, Confirm confirm,
                                             void* confirm_data, QJOB** job) {
  return with_access(session_, 0, [&](DATABASE*) {
    JOBQ* queue = nullptr;
    ERRREC* chain = open_queue(session_, &queue);
    if (chain) return chain;
    const std::uint8_t* r = element->current->data;
    const JOBID id{qv::get_le32(r + f::kQueueJob), qv::get_le32(r + f::kQueueJob + 4)};
    chain = JOBQ_FindJob(queue, &id, job);
    // Only a job shown as held by the server may be sent again. Without a confirm function the
    // answer counts as no, and the result is a null error with a null job.
    if (!chain && JOBQ_GetJobDisplayState(*job) != JOBQ_SHOW_SERVER_HOLD) {
      chain = EH_New(DB_ERR_JOB_NOT_HELD, nullptr, "%s%lu", dbjob_label(element).c_str(),
                     static_cast<unsigned long>(id.number));
    } else if (!chain && confirm && confirm(element, confirm_data) != 0) {
      chain = JOBQ_Resubmit(queue, &id, 1, quiet);
    } else if (!chain) {
      // Declined: nothing entered the queue again.
      JOBQ_FreeJob(*job);
      *job = nullptr;
    }
    if (chain && *job) {
      JOBQ_FreeJob(*job);
      *job = nullptr;
    }
    JOBQ_FreeQueue(queue);
    return chain;
  });
}

// The exclusive access covers the fresh read, the check and the submission, so the state checked
// is the state submitted.
ERRREC* ZQScheduledJobList::SubmitIdleJob(DBJOB* element, std::uint8_t quiet, QJOB** job) {
  QJOB* fresh = JOBQ_NewJob(
      static_cast<std::uint16_t>(qv::get_le32(element->current->data + f::kServiceType)));
  ERRREC* chain = with_access(session_, 1, [&](DATABASE* db) {
    // The record is read again: another program may have changed it.
    JobRecordPtr latest;
    ERRREC* err = read_job(db, dbjob_id(element), &latest);
    if (err) return err;
    // Both images are refreshed, so the caller's element shows the database's state even when the
    // submission is then refused.
    DBBUF_Copy(latest->current, element->current);
    DBBUF_Copy(latest->stored, element->stored);
    if (qv::dbjob_state(element) != DBJOB_IDLE || dbjob_u32(element, f::kPrevious) != 0) {
      const std::string label = dbjob_label(element);
      err = EH_New(DB_ERR_JOB_NOT_READY, nullptr, "%s", label.c_str());
      EH_Append(&err, EH_New(DB_ERR_JOB_NOT_SUBMITTED, nullptr, "%s", label.c_str()));
      return err;
    }
    JOBQ* queue = nullptr;
    if ((err = open_queue(session_, &queue))) return err;
    err = DBJOB_SubmitWithJob(element, static_cast<std::uint32_t>(qv::wall_seconds()), queue, quiet,
                              fresh);
    JOBQ_FreeQueue(queue);
    return err;
  });
  // The queue job passes to the caller only on success.
  if (chain) {
    JOBQ_FreeJob(fresh);
    return chain;
  }
  *job = fresh;
  return nullptr;
}

int ZQScheduledJobList::IsInactiveOrIdle(const DBJOB* element) {
  const std::uint8_t state = qv::dbjob_state(element);
  return state == DBJOB_INACTIVE || state == DBJOB_IDLE ? 1 : 0;
}

// Automatic records are excluded here, a test that ToggleHold does not make itself.
int ZQScheduledJobList::CanToggle(const DBJOB* element) {
  return IsInactiveOrIdle(element) && !element->current->data[f::kAutomatic] ? 1 : 0;
}

// Judges the copy in memory; SubmitIdleJob repeats the same test on the record it reads again.
int ZQScheduledJobList::IsSubmittable(const DBJOB* element) {
  return qv::dbjob_state(element) == DBJOB_IDLE && dbjob_u32(element, f::kPrevious) == 0 ? 1 : 0;
}
