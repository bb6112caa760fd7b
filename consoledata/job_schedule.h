// The schedule arithmetic of scheduled jobs (DBJOB, database/job_records.h):
// how a repeating job's next run time is advanced, how a job chain is set
// back to idle, counted down or deleted after a run, how submitted jobs are
// matched with the job queue, and how the next automatic job is found.
//
// A job chain is a list of DBJOB records linked by Previous Job and Next
// Job; the head (Previous Job 0) carries the schedule: period, interval,
// day, repeat times and bad days. Times are local (TZ of the process).
//
// Periods: 0 NONE, 1 TIMED (every Time Interval seconds), 2 MONTHLY and
// 3 QUARTERLY (on day Day of the month; a day the month lacks becomes its
// last day, and the day returns in the months that have it), 4 YEARLY (day
// Day of the year, counted from 0). A run never falls on a bad day (weekday
// mask, bit 0 Sunday): it moves on by the interval (TIMED) or by days.
//
// No rule runs for ever: a bad-days mask with all seven days set, a TIMED
// job with interval 0 and a TIMED interval that can never leave the bad
// weekdays are refused (DB-160, DB-161, DB-162) and the job is left as it
// was. Chains that loop back on themselves are walked once.
//
// Writers take the database lock themselves (it nests).
//
// Threads: one thread per process, as the database layer.
#pragma once

#include <cstdint>

#include "database/job_records.h"

struct DATABASE;
struct ERRREC;
struct JOBID;
struct JOBQ;

constexpr std::uint32_t DB_ERR_ALL_BAD_DAYS = 0x800A0;       // our own: "%lu" job identifier
constexpr std::uint32_t DB_ERR_NO_INTERVAL = 0x800A1;        // our own: "%lu" job identifier
constexpr std::uint32_t DB_ERR_STUCK_ON_BAD_DAYS = 0x800A2;  // our own: "%lu%lu" job, interval
constexpr std::uint32_t DB_MSG_JOB_VANISHED = 0x80032;       // "%s%s" label, last time
constexpr std::uint32_t DB_ERR_AUTO_JOB_BUSY = 0x80035;      // the next automatic job is queued
constexpr std::uint32_t DB_ERR_NO_AUTO_JOB = 0x80036;        // no automatic job

namespace dbjob_state {
constexpr std::uint8_t kInactive = 0, kIdle = 1, kSubmitted = 2, kDone = 3;
}
namespace dbjob_period {
constexpr std::uint8_t kNone = 0, kTimed = 1, kMonthly = 2, kQuarterly = 3, kYearly = 4;
}

// Advances Next Time of the current image past now (the caller writes).
[[nodiscard]] ERRREC* DBJOB_ComputeNextRun(DBREC* job, std::uint32_t now);
// A chain head's Next Time advanced; State IDLE; the record written.
[[nodiscard]] ERRREC* DBJOB_SetIdle(DBREC* job, std::uint32_t now);
// After a run of the chain that holds the job: the chain counted down and
// set idle, or deleted after its last run (or when it does not repeat).
[[nodiscard]] ERRREC* DBJOB_Reschedule(DBREC* job, std::uint32_t now);
// Deletes the chain that holds the job, with the jobs' command files.
[[nodiscard]] ERRREC* DBJOB_DeleteChain(DBREC* job);
// Positions the cursor on the job queued as the queue job; *found tells.
[[nodiscard]] ERRREC* DBJOB_FindByQueueJob(DBREC* cursor, const JOBID* queue_job, int* found);
// The queue job has ended: reports a non-automatic job's end with the code,
// clears its queue job and marks it DONE, or reschedules the chain when it
// was the chain's last job.
[[nodiscard]] ERRREC* DBJOB_JobEnded(DBREC* cursor, const JOBID* queue_job, std::uint32_t code,
                                     std::uint32_t now);
// Ends the submitted jobs that the queue no longer holds and reschedules the
// finished chains; failures are reported, not returned.
void DBJOB_Synchronize(DATABASE* db, JOBQ* queue);
// The automatic chain head that runs next, into the cursor's images.
[[nodiscard]] ERRREC* DBJOB_FindNextAutomatic(DBREC* cursor, std::uint32_t now);
