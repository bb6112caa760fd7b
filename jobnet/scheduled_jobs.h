// Scheduled jobs: the operations on schedule records (DBJOB,
// database/job_records.h) that keep their chains, delete them with their
// parameter files and submit them to a job queue, and ZQScheduledJobList,
// the graphical programs' list of the schedule records of an installation
// with hold and release, deletion and immediate submission.
//
// Chains: a record runs after its Previous Job; Previous Job and Next Job
// link the records of a chain both ways, and DBJOB_WriteLinked and
// DBJOB_Unlink keep both directions in step. A record never names itself.
//
// Parameter files: a waiting job's parameter file is "JOBS/JB%06ld" (the
// record's identifier) in the directory of the record's System Control
// Database, the installation's location. Deleting a record removes that
// file and no other, whatever its Command File names.
//
// Locking: the operations that write take the database's write lock
// themselves (locks nest, so a caller that holds it already keeps it).
//
// States (offset 81): 0 INACTIVE (held), 1 IDLE, 2 SUBMITTED, 3 DONE.
// Periods (offset 82): 0 NONE, 1 TIMED, 2 MONTHLY, 3 QUARTERLY, 4 YEARLY.
//
// Threads: one thread, as the database layer.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "database/db_record.h"
#include "database/job_records.h"
#include "foundation/collection.h"

struct ERRREC;
struct JOBQ;
struct QJOB;
class ZQSessionAccess;

// Codes of module DB used here.
inline constexpr std::uint32_t DB_ERR_JOB_SUBMITTED = 0x80030;      // "%s%lu" label, job number
inline constexpr std::uint32_t DB_ERR_JOB_NOT_SUBMITTED = 0x80031;  // "%s" label
inline constexpr std::uint32_t DB_ERR_JOB_NOT_HELD = 0x8003E;       // "%s%lu" label, job number
inline constexpr std::uint32_t DB_ERR_JOB_AUTO_HELD = 0x8003F;      // "%s" label
// Our own: a schedule record that is not idle or still waits for its
// previous job cannot be submitted now ("%s": label).
inline constexpr std::uint32_t DB_ERR_JOB_NOT_READY = 0x8008C;  // DB-140
// Our own: a schedule record named as its own previous job ("%lu").
inline constexpr std::uint32_t DB_ERR_JOB_SELF_LINK = 0x8008D;  // DB-141

inline constexpr std::uint8_t DBJOB_INACTIVE = 0;
inline constexpr std::uint8_t DBJOB_IDLE = 1;
inline constexpr std::uint8_t DBJOB_SUBMITTED = 2;
inline constexpr std::uint8_t DBJOB_DONE = 3;
inline constexpr std::uint8_t DBJOB_PERIOD_NONE = 0;

// Field access of the current image.
namespace qv {
std::uint32_t dbjob_id(const DBJOB* record);
std::string dbjob_label(const DBJOB* record);
std::uint32_t dbjob_u32(const DBJOB* record, std::size_t offset);
void dbjob_set_u32(DBJOB* record, std::size_t offset, std::uint32_t value);
std::uint8_t dbjob_state(const DBJOB* record);
std::string dbjob_command_file(const DBJOB* record);
// Sets the Command File and the record length (text length + 85).
void dbjob_set_command_file(DBJOB* record, const char* text);
// The waiting job's own parameter file: "<location>/JOBS/JB%06ld".
std::string dbjob_parameter_file(const DBJOB* record);
// The file name "JB%06ld".
std::string dbjob_file_name(std::uint32_t id);
}  // namespace qv

// 1 when the record must wait in the schedule: more than one repetition, a
// period, a next time after now, or a state other than IDLE. 0 for none.
int DBJOB_IsDeferred(const DBJOB* record);
int DBJOB_IsDeferredAt(const DBJOB* record, std::uint32_t now);
[[nodiscard]] ERRREC* DBJOB_WriteLinked(DBJOB* record);
[[nodiscard]] ERRREC* DBJOB_Unlink(DBJOB* record);
[[nodiscard]] ERRREC* DBJOB_DeleteScheduled(DBJOB* record);
[[nodiscard]] ERRREC* DBJOB_SubmitToQueue(DBJOB* record, std::uint32_t time, JOBQ* queue);
[[nodiscard]] ERRREC* DBJOB_SubmitWithJob(DBJOB* record, std::uint32_t time, JOBQ* queue,
                                          std::uint8_t quiet, QJOB* job);

class ZQScheduledJobList {
 public:
  // The confirmation asked before a held queue job is resubmitted.
  using Confirm = int (*)(DBJOB* record, void* data);

  ZQScheduledJobList();
  virtual ~ZQScheduledJobList();
  ZQScheduledJobList(const ZQScheduledJobList&) = delete;
  ZQScheduledJobList& operator=(const ZQScheduledJobList&) = delete;

  [[nodiscard]] ERRREC* Load(ZQSessionAccess* session);
  [[nodiscard]] ERRREC* Reload();
  std::uint32_t GetCount() const { return list_.GetCount(); }
  DBJOB* GetAt(std::uint32_t index);
  int FindJob(DBJOB** element);
  int FindById(std::uint32_t id, DBJOB** element);
  [[nodiscard]] ERRREC* ToggleHold(DBJOB* element);
  [[nodiscard]] ERRREC* DeleteJob(DBJOB* element);
  [[nodiscard]] ERRREC* WriteJob(DBJOB* element, int reload);
  // Submits the record now. *job receives the queue job only when a job
  // entered (or re-entered) the queue; it is null on every error.
  [[nodiscard]] ERRREC* SubmitNow(DBJOB* element, std::uint8_t quiet, Confirm confirm,
                                  void* confirm_data, QJOB** job);

  static int IsInactiveOrIdle(const DBJOB* element);
  static int CanToggle(const DBJOB* element);
  static int IsSubmittable(const DBJOB* element);

 private:
  void Clear();
  [[nodiscard]] ERRREC* ResubmitQueueJob(DBJOB* element, std::uint8_t quiet, Confirm confirm,
                                         void* confirm_data, QJOB** job);
  [[nodiscard]] ERRREC* SubmitIdleJob(DBJOB* element, std::uint8_t quiet, QJOB** job);

  ZQCollection list_;
  ZQSessionAccess* session_ = nullptr;
};
