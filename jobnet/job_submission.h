// Job submission: a finished job parameter set goes into a parameter file
// and either into the installation's job queue at once (the job server then
// starts its job program) or, for a job that must wait, into the file
// "JOBS/JB%06ld" beside its schedule record (DBJOB) in the installation's
// location. ZQJobQueueSession is the small handle that opens a queue and
// adds a job.
//
// Immediate submission (ZQJobSubmitter::SubmitWithPriority without a
// schedule record, or with one that need not wait):
//   1. a new empty file "TMPnnnnn" is made in the work directory (the
//      installation's location unless set otherwise) and the set written
//      into it;
//   2. the queue of the installation's location is opened and a queue job
//      of the set's service type added: operation code and quiet flag of
//      the set, the priority, the owner's user and machine names, and the
//      notifications asked for;
//   3. the file is removed in every case (the queue keeps its own copy).
// A file whose writing failed stays in the work directory.
//
// Deferred submission: the file is "JOBS/JB%06ld" (the record's
// identifier) in the location, replacing an older file of that name; the
// record takes the set's operation code and the file's path as its Command
// File and is written with DBJOB_WriteLinked under the database's lock.
// Nothing enters the queue.
//
// Priorities: the default priority of a set's kind is a number in the
// message catalog (texts 0x1D0011 to 0x1D0020); where the catalog has none,
// ZQ_DEFAULT_PRIORITY is used.
//
// Errors: every operation returns an error chain, null on success; the
// first failure ends a submission. A set of a kind that no job program
// serves is refused (ZQ_ERR_NO_SERVICE).
//
// Threads: one thread, as the graphical programs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/path_class.h"
#include "jobnet/job_queue.h"

struct DBJOB;
struct ERRREC;
struct JOBPARM;
class ZQSessionAccess;

// Our own: a job parameter set of a kind that no job program serves
// ("%lu": the kind id).
inline constexpr std::uint32_t ZQ_ERR_NO_SERVICE = 0x1D0030;

// The priority of a kind that the catalog gives none for.
inline constexpr std::int16_t ZQ_DEFAULT_PRIORITY = -5;
inline constexpr std::size_t ZQ_EMAIL_SIZE = 76;

// The catalog id of the default priority of a kind.
std::uint32_t ZQ_DefaultPriorityId(std::uint32_t kind_id);
// The default priority of a kind: the catalog's number, else
// ZQ_DEFAULT_PRIORITY.
std::int16_t ZQ_DefaultPriority(std::uint32_t kind_id);

class ZQJobQueueSession {
 public:
  ZQJobQueueSession() = default;
  virtual ~ZQJobQueueSession();
  ZQJobQueueSession(const ZQJobQueueSession&) = delete;
  ZQJobQueueSession& operator=(const ZQJobQueueSession&) = delete;

  // Opens the queue of the directory and begins queue access.
  [[nodiscard]] virtual ERRREC* Open(const ZQPathBase& location);
  [[nodiscard]] virtual ERRREC* AddJob(QJOB* job);
  [[nodiscard]] virtual ERRREC* AddJobOf(QJOB* const* wrapper) { return AddJob(*wrapper); }
  [[nodiscard]] virtual ERRREC* GetClientRecord(char* record);  // 127 bytes

  JOBQ* GetQueue() { return queue_; }

 private:
  JOBQ* queue_ = nullptr;
  std::uint32_t open_ = 0;
};

class ZQJobSubmitter {
 public:
  explicit ZQJobSubmitter(ZQSessionAccess* owner);
  virtual ~ZQJobSubmitter() = default;
  ZQJobSubmitter(const ZQJobSubmitter&) = delete;
  ZQJobSubmitter& operator=(const ZQJobSubmitter&) = delete;

  void SetWorkDirectory(const ZQPathBase& path) { workDirectory_ = path; }
  void SetMessageNotify(std::uint32_t flag) { messageNotify_ = flag; }
  std::uint32_t IsMessageNotify() const { return messageNotify_; }
  std::uint32_t IsEmailNotify() const { return emailNotify_; }
  // A non-empty address switches mail on (up to 76 characters kept); none
  // or an empty one switches it off and clears address and report type.
  void SetEmailNotify(const char* address, std::uint8_t report_type);
  const char* GetEmailAddress() const { return emailAddress_; }

  // The default priority of the set's kind, also given to the schedule
  // record; then SubmitWithPriority.
  [[nodiscard]] ERRREC* Submit(JOBPARM* set, DBJOB* record, QJOB** job);
  // *job (when asked for) receives the queued job of an immediate
  // submission, owned by the caller; it stays null otherwise and on error.
  [[nodiscard]] ERRREC* SubmitWithPriority(JOBPARM* set, DBJOB* record, QJOB** job,
                                           std::int16_t priority);

 private:
  [[nodiscard]] ERRREC* WriteParameterFile(JOBPARM* set, bool deferred, DBJOB* record, PATH* file);
  [[nodiscard]] ERRREC* EnterInQueue(JOBPARM* set, PATH* file, QJOB** job, std::int16_t priority);

  ZQSessionAccess* owner_;
  ZQPath workDirectory_;
  std::uint32_t messageNotify_ = 0;
  std::uint32_t emailNotify_ = 0;
  char emailAddress_[ZQ_EMAIL_SIZE + 1] = {};
  std::uint8_t reportType_ = 0;
};

namespace qv {

// Submits a set at once into the job queue of an installation directory as
// the running process's user on the local machine, with the default
// priority of its kind. *job (may be null) receives the queued job.
[[nodiscard]] ERRREC* submit_job_now(const char* installation, JOBPARM* set, QJOB** job);

}  // namespace qv
