/*
 * Turns a parameter set into work for the job server, either at once through the job queue or
 * later through a deferred job record in the database. Both routes first write the set to a file
 * of its own. An immediate job is entered in the queue, which takes its own copy, so the written
 * file is removed afterwards whether or not the entry succeeded. A deferred job keeps its file
 * under "JOBS", and its record is updated to name it. Errors come back as chains, null meaning
 * success.
 */
#include "jobnet/job_submission.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "database/database.h"
#include "database/job_records.h"
#include "foundation/error_record.h"
#include "foundation/files.h"
#include "foundation/path.h"
#include "jobnet/job_parm.h"
#include "jobnet/scheduled_jobs.h"
#include "jobnet/session_access.h"
#include "platform/byte_codec.h"
#include "services/error_manager.h"

namespace {

// Lets every early error return release its path without explicit cleanup.
struct PathDelete {
  void operator()(PATH* path) const { PATH_Delete(path); }
};
using PathPtr = std::unique_ptr<PATH, PathDelete>;

// Frees the job on any failed submission; release() hands it to the caller instead.
struct JobFree {
  void operator()(QJOB* job) const { JOBQ_FreeJob(job); }
};
using JobPtr = std::unique_ptr<QJOB, JobFree>;

// Removes a file named by a path object; a file that is already gone is no
// error.
ERRREC* remove_file(const PATH* file) {
  std::string linux_path;
  // Conversion and unlink failures share one errno-style code, so a single exit builds the record.
  int rc = qv::path_to_linux(file, &linux_path);
  if (rc == 0 && ::unlink(linux_path.c_str()) != 0 && errno != ENOENT) rc = errno;
  if (rc == 0) return nullptr;
  return EH_New(EH_ErrnoCode(rc), nullptr, "%s", qv::path_display_text(file).c_str());
}

}  // namespace

// Kinds 0x1D0002 to 0x1D0009 map to the catalog id 0x10 higher, so 0x1D0004 gives 0x1D0014.
// Migration has an id of its own, and any other kind, including the 0 used for a null set, falls
// back to 0x1D0011.
std::uint32_t ZQ_DefaultPriorityId(std::uint32_t kind_id) {
  if (kind_id >= 0x1D0002 && kind_id <= 0x1D0009) return kind_id + 0x10;
  if (kind_id == CMD_KIND_MIGRATION) return 0x1D0020;
  return 0x1D0011;
}

std::int16_t ZQ_DefaultPriority(std::uint32_t kind_id) {
  std::int16_t priority = ZQ_DEFAULT_PRIORITY;
  if (ERRREC* err = CMD_GetCatalogNumber(ZQ_DefaultPriorityId(kind_id), &priority)) {
    EH_Delete(err);
    // Set again so that nothing a failed lookup may have stored gets through.
    priority = ZQ_DEFAULT_PRIORITY;
  }
  return priority;
}

// --- ZQJobQueueSession ---------------------------------------------------------

ZQJobQueueSession::~ZQJobQueueSession() {
  if (!queue_) return;
  // Access is ended only if Open got as far as beginning it, and before the queue object is freed.
  // A destructor cannot return the error, so it is dropped.
  if (open_) EH_Delete(JOBQ_EndQueueAccess(queue_));
  JOBQ_FreeQueue(queue_);
}

// The queue object is made once and kept when opening fails, for the destructor to free. open_ is
// set only after access has begun, and the other methods refuse to work until then.
ERRREC* ZQJobQueueSession::Open(const ZQPathBase& location) {
  if (!queue_) queue_ = JOBQ_NewQueue();
  if (ERRREC* err = JOBQ_OpenQueue(queue_, location.GetPath())) return err;
  if (ERRREC* err = JOBQ_BeginQueueAccess(queue_)) return err;
  open_ = 1;
  return nullptr;
}

ERRREC* ZQJobQueueSession::AddJob(QJOB* job) {
  if (!queue_ || !open_) return EH_New(JOBQ_ERR_NOT_OPEN, nullptr, nullptr);
  return JOBQ_AddJob(queue_, job);
}

ERRREC* ZQJobQueueSession::GetClientRecord(char* record) {
  if (!queue_ || !open_) return EH_New(JOBQ_ERR_NOT_OPEN, nullptr, nullptr);
  return JOBQ_GetClientRecord(queue_, record);
}

// --- ZQJobSubmitter --------------------------------------------------------------

ZQJobSubmitter::ZQJobSubmitter(ZQSessionAccess* owner) : owner_(owner) {
  if (owner_) owner_->GetLocation(workDirectory_);
}

// A null or empty address switches e-mail notification off and clears the earlier settings; a
// longer address than the field holds is cut.
void ZQJobSubmitter::SetEmailNotify(const char* address, std::uint8_t report_type) {
  if (address && *address) {
    emailNotify_ = 1;
    std::snprintf(emailAddress_, sizeof emailAddress_, "%s", address);
    reportType_ = report_type;
  } else {
    emailNotify_ = 0;
    emailAddress_[0] = '\0';
    reportType_ = 0;
  }
}

// The priority is put into the record here because the deferred route of SubmitWithPriority does
// not store its priority argument there.
ERRREC* ZQJobSubmitter::Submit(JOBPARM* set, DBJOB* record, QJOB** job) {
  const std::int16_t priority = ZQ_DefaultPriority(set ? set->kindId : 0);
  if (record)
    qv::put_le16(record->current->data + dbjob::kPriority, static_cast<std::uint16_t>(priority));
  return SubmitWithPriority(set, record, job, priority);
}

ERRREC* ZQJobSubmitter::WriteParameterFile(JOBPARM* set, bool deferred, DBJOB* record, PATH* file) {
  // The set goes into a file of its own, created exclusively; a write that
  // fails leaves no file behind. A deferred job's file takes its name only
  // once it is whole, so an older one of the record stays until then.
  std::string target;
  if (deferred) {
    ZQPath location;
    if (owner_) owner_->GetLocation(location);
    PATH_Copy(location.GetPath(), file);
    if (PATH_Append(file, "JOBS") != 0)
      return EH_New(EH_ErrnoCode(ENAMETOOLONG), nullptr, "%s", location.GetText());
    ERRREC* made = XJCLIB_MakeDirectoryPath(file);
    // An existing "JOBS" directory is the normal case after the first deferred job, so only other
    // failures stop the work.
    if (made && !EH_Contains(made, XJCLIB_ERR_EXISTS)) return made;
    EH_Delete(made);
    // The final name is built on a clone because `file` must still name the directory when the
    // temporary file is created. Resolving it now also means a name that is too long fails before
    // any file exists.
    PathPtr named(PATH_Clone(file));
    const std::string name = qv::dbjob_file_name(qv::dbjob_id(record));
    if (PATH_Append(named.get(), name.c_str()) != 0)
      return EH_New(EH_ErrnoCode(ENAMETOOLONG), nullptr, "%s", name.c_str());
    if (qv::path_to_linux(named.get(), &target) != 0)
      return EH_New(EH_ErrnoCode(ENAMETOOLONG), nullptr, "%s", name.c_str());
  } else {
    PATH_Copy(workDirectory_.GetPath(), file);
  }
  // On entry `file` names the directory; from here on it names the new file in it.
  if (XJCLIB_CreateTempFile(file) != 0) {
    const int error = errno ? errno : EIO;
    return EH_New(EH_Code(EH_MODULE_WIN32, static_cast<std::uint32_t>(error)), nullptr, "");
  }
  if (ERRREC* err = set->WriteFile(file)) {
    EH_Delete(remove_file(file));
    return err;
  }
  if (!deferred) return nullptr;
  std::string written;
  int rc = qv::path_to_linux(file, &written);
  // Both names lie in the same directory, so the rename replaces an older file in one step.
  if (rc == 0 && ::rename(written.c_str(), target.c_str()) != 0) rc = errno ? errno : EIO;
  if (rc != 0) {
    EH_Delete(remove_file(file));
    return EH_New(EH_ErrnoCode(rc), nullptr, "%s", target.c_str());
  }
  // `file` still carries the temporary name; the caller stores this path in the record, so it must
  // be given the final one.
  PATH_RemoveLast(file, nullptr);
  PATH_Append(file, qv::dbjob_file_name(qv::dbjob_id(record)).c_str());
  return nullptr;
}

ERRREC* ZQJobSubmitter::SubmitWithPriority(JOBPARM* set, DBJOB* record, QJOB** job,
                                           std::int16_t priority) {
  // Cleared first, so the caller sees null after any failure and also after a deferred submission,
  // which creates no queue job.
  if (job) *job = nullptr;
  if (!set || !set->op) return EH_New(ZQ_ERR_NO_SERVICE, nullptr, "%lu", 0ul);
  const bool deferred = record && DBJOB_IsDeferred(record);
  // Only an immediate job needs a service type, since that becomes the type of its queue entry.
  if (!deferred && CMD_GetServiceType(set) == 0)
    return EH_New(ZQ_ERR_NO_SERVICE, nullptr, "%lu", static_cast<unsigned long>(set->kindId));
  PathPtr file(PATH_New(PATH_DEFAULT_CAPACITY));
  if (ERRREC* err = WriteParameterFile(set, deferred, record, file.get())) return err;
  if (!deferred) return EnterInQueue(set, file.get(), job, priority);

  qv::put_le16(record->current->data + dbjob::kOperation, set->op->opCode);
  qv::dbjob_set_command_file(record, qv::path_full_text(file.get()));
  DATABASE* db = record->current->database;
  ERRREC* chain = DB_Lock(db);
  if (!chain) {
    chain = DBJOB_WriteLinked(record);
    EH_Append(&chain, DB_Unlock(db));
  }
  // A record that was not written names no file: none is left.
  if (chain) EH_Delete(remove_file(file.get()));
  return chain;
}

// The inner block ends queue access and frees an unreleased job before the parameter file is
// removed.
ERRREC* ZQJobSubmitter::EnterInQueue(JOBPARM* set, PATH* file, QJOB** out, std::int16_t priority) {
  ZQPath location;
  if (owner_) owner_->GetLocation(location);
  ERRREC* chain = nullptr;
  {
    ZQJobQueueSession session;
    chain = session.Open(location);
    if (!chain) {
      JobPtr job(JOBQ_NewJob(static_cast<std::uint16_t>(CMD_GetServiceType(set))));
      job->operation = set->op->opCode;
      job->quiet = set->op->quiet;
      job->priority = priority;
      PATH_Copy(file, job->parameterPath);
      // The copies below read the full 49 bytes of each job field, so these buffers must be at
      // least that large.
      char user[ZQ_SESSION_NAME_SIZE] = {};
      char machine[ZQ_SESSION_NAME_SIZE] = {};
      if (owner_) {
        owner_->GetUserName(user);
        owner_->GetMachineName(machine);
      }
      // Both fields hold 48 characters and the zero.
      user[sizeof job->submitter - 1] = '\0';
      machine[sizeof job->host - 1] = '\0';
      // A session without names keeps the queue's own: the process's user.
      if (user[0]) std::memcpy(job->submitter, user, sizeof job->submitter);
      if (machine[0]) std::memcpy(job->host, machine, sizeof job->host);
      if (messageNotify_) chain = JOBQ_SetNetMessageNotify(job.get(), user, machine);
      if (!chain && emailNotify_)
        chain = JOBQ_SetEmailNotify(job.get(), emailAddress_, reportType_);
      // The job is added only when the requested notifications were accepted, so a refused one
      // leaves nothing in the queue.
      if (!chain) chain = session.AddJob(job.get());
      // Ownership passes to the caller only on success and only if asked for; otherwise the job is
      // freed at the end of the block.
      if (!chain && out) *out = job.release();
    }
  }
  // The queue works from its own copy. A copy that could not be removed
  // after the job was queued does not undo the submission: it is reported.
  if (ERRREC* removed = remove_file(file)) {
    if (chain)
      EH_Append(&chain, removed);
    else
      EHMGR_ReportAndFree(EHMGR_Get(), removed);
  }
  return chain;
}

namespace qv {

// With no record the job always takes the immediate route. The session is declared first because
// the submitter keeps a pointer to it and must be destroyed before it. On success the caller owns
// *job.
ERRREC* submit_job_now(const char* installation, JOBPARM* set, QJOB** job) {
  DirectSession session(installation);
  ZQJobSubmitter submitter(&session);
  return submitter.Submit(set, nullptr, job);
}

}  // namespace qv
