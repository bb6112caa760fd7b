/*
 * Advances the run times of repeating jobs, sets job chains back to idle or deletes them, and
 * brings stored job states into line with the job queue. DBJOB_JobEnded leads from a finished
 * queue job to DBJOB_Reschedule, which goes back to the chain's head and works forward from there.
 * Changes are made in a record's current image and reach the database through DBREC_Write under
 * the lock. Walking a chain moves the cursor, so the functions that walk one use a clone.
 */
#include "consoledata/job_schedule.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "consoledata/console_helpers.h"
#include "consoledata/console_records.h"
#include "consoledata/rotation_record.h"
#include "database/system_control.h"
#include "foundation/clock.h"
#include "foundation/error_record.h"
#include "foundation/files.h"
#include "foundation/job_id.h"
#include "foundation/time_record.h"
#include "jobnet/job_queue.h"
#include "platform/byte_codec.h"
#include "services/error_manager.h"

namespace {

namespace f = dbjob;

std::uint32_t u32(DBREC* job, std::size_t at) { return qv::get_le32(job->current->data + at); }

// Local calendar fields set anew (daylight saving determined anew).
void set_date(PTM* t, int year, int mon, int mday) {
  // Month and day may be out of range here; the callers count on PTM_SetTm to carry the excess, so
  // that month 12 becomes January of the next year.
  std::tm tm = PTM_ToTm(t);
  tm.tm_year = year;
  tm.tm_mon = mon;
  tm.tm_mday = mday;
  tm.tm_isdst = -1;
  PTM_SetTm(t, &tm);
}

bool bad_day(const PTM* t, std::uint8_t bad) { return (bad >> t->wday) & 1u; }

void skip_bad_days(PTM* t, std::uint8_t bad) {
  // Refused earlier when every day is bad, so this ends within a week.
  while (bad_day(t, bad)) PTM_AddSeconds(t, 86400);
}

// Monthly (k = 1) or quarterly (k = 3) step.
void step_months(PTM* t, int k, int day) {
  // The month that must come out, kept because a day the month lacks spills into the next one:
  // from 31 January with k = 1 the target is 1 (February), but 31 February becomes 3 March in a
  // common year.
  const int target = (t->mon + k) % 12;
  if (day == t->mday) {
    set_date(t, t->year, t->mon + k, t->mday);
  } else {
    // An earlier step may have shortened the day, so the month moves first and the wanted day
    // follows: 28 February with day 31 goes to 28 March, then to 31 March.
    set_date(t, t->year, t->mon + k, t->mday);
    set_date(t, t->year, t->mon, day);
  }
  // The date returns to the first of the target month before PTM_DaysInMonth is asked, which would
  // otherwise measure the month spilled into. The 3 March above ends as 28 February.
  if (t->mon != target) {
    set_date(t, t->year, target, 1);
    set_date(t, t->year, t->mon, PTM_DaysInMonth(t));
  }
}

void step_year(PTM* t, int day) {
  if (day == t->yday) {
    set_date(t, t->year + 1, t->mon, t->mday);
  } else {
    // The day of the year counts from 0, the day of the month from 1. Day 59 becomes 60 January,
    // which is 1 March in a common year and 29 February in a leap year.
    set_date(t, t->year + 1, 0, day + 1);
  }
}

// The identifier goes into the current image as the search key, so the cursor must be ordered by
// job identifier, and its image is altered even when nothing is found.
ERRREC* find_job(DBREC* cursor, std::uint32_t id) {
  qv::put_le32(cursor->current->data + f::kId, id);
  return DBREC_Search(cursor, DBKEY_Find, nullptr);
}

// Frees the error that marks the normal end of a scan; a different error stays in place for the
// caller.
bool end_of_data(ERRREC** err) {
  if (*err && EH_Contains(*err, DB_ERR_NOT_FOUND)) {
    EH_Delete(*err);
    *err = nullptr;
    return true;
  }
  return false;
}

// The command file goes with its job; one that is gone already is no error.
ERRREC* delete_command_file(DBREC* job) {
  const std::string text =
      qv::record_text(job->current->data, f::kCommandFile, f::kCommandFileSize);
  if (text.empty()) return nullptr;
  std::string path;
  if (const int err = qv::path_text_to_linux(text, &path))
    return EH_New(EH_ErrnoCode(err), nullptr, nullptr);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return EH_New(EH_ErrnoCode(errno), nullptr, nullptr);
  }
  return nullptr;
}

// Walks Previous Job links to the head; a loop stops at the first repeat.
ERRREC* to_head(DBREC* walker) {
  std::set<std::uint32_t> seen;
  // In a loop the walker stops on a record it has already visited, which need not be a true head.
  // A link to a record that does not exist returns the search error.
  while (u32(walker, f::kPrevious) != 0 && seen.insert(u32(walker, f::kId)).second) {
    if (ERRREC* err = find_job(walker, u32(walker, f::kPrevious))) return err;
  }
  return nullptr;
}

// Create it only after CDB_Lock has succeeded, so that each lock is given back once on whichever
// way the scope ends.
struct Unlock {
  DATABASE* db;
  ~Unlock() { EH_Delete(CDB_Unlock(db)); }
};

DATABASE* database_of(DBREC* record) { return record->currentKey->database; }

}  // namespace

ERRREC* DBJOB_ComputeNextRun(DBREC* job, std::uint32_t now) {
  std::uint8_t* r = job->current->data;
  const std::uint8_t period = r[f::kPeriod];
  const std::uint8_t bad = r[f::kBadDays] & dbrotation::kAllDays;
  const std::uint32_t id = qv::get_le32(r + f::kId);
  const std::uint32_t interval = qv::get_le32(r + f::kInterval);
  const bool steps = period >= dbjob_period::kTimed && period <= dbjob_period::kYearly;
  // The refusals concern a next time that has passed; one at or after now needs no step and is
  // accepted even with every weekday bad.
  if (steps && bad == dbrotation::kAllDays && qv::get_le32(r + f::kNextTime) < now) {
    return EH_New(DB_ERR_ALL_BAD_DAYS, nullptr, "%lu", static_cast<unsigned long>(id));
  }
  if (period == dbjob_period::kTimed && interval == 0 && qv::get_le32(r + f::kNextTime) < now) {
    return EH_New(DB_ERR_NO_INTERVAL, nullptr, "%lu", static_cast<unsigned long>(id));
  }
  // The time advances in a local copy, so a refusal further down leaves the record unchanged.
  PTM t{};
  PTM_Init(&t);
  PTM_SetTime(&t, qv::get_le32(r + f::kNextTime));
  const int day = qv::get_le16(r + f::kDays);
  // Missed runs are stepped over, not made up for: with interval 3600, next time 1000 and now 5000
  // the time goes to 4600 and then 8200.
  while (t.time < now) {
    switch (period) {
      case dbjob_period::kTimed: {
        // Seven tries more than a week's worth of intervals: by then a
        // weekday that is not bad would have been met.
        const std::uint64_t limit = 7 + 7ull * 86400 / interval;
        // A weekly interval, 604800, gives a limit of 8: if the weekday it keeps returning to is
        // bad, the ninth try is refused.
        std::uint64_t tries = 0;
        do {
          if (++tries > limit) {
            return EH_New(DB_ERR_STUCK_ON_BAD_DAYS, nullptr, "%lu%lu",
                          static_cast<unsigned long>(id), static_cast<unsigned long>(interval));
          }
          PTM_AddSeconds(&t, interval);
        } while (bad_day(&t, bad));
        break;
      }
      case dbjob_period::kMonthly:
      case dbjob_period::kQuarterly:
        step_months(&t, period == dbjob_period::kMonthly ? 1 : 3, day);
        skip_bad_days(&t, bad);
        break;
      case dbjob_period::kYearly:
        step_year(&t, day);
        skip_bad_days(&t, bad);
        break;
      default:
        PTM_SetTime(&t, now);
        break;
    }
  }
  qv::put_le32(r + f::kNextTime, t.time);
  return nullptr;
}

ERRREC* DBJOB_SetIdle(DBREC* job, std::uint32_t now) {
  // Followers have no schedule of their own, so the head alone gets a new time. A refusal returns
  // before the state changes or anything is written.
  if (u32(job, f::kPrevious) == 0) {
    if (ERRREC* err = DBJOB_ComputeNextRun(job, now)) return err;
  }
  job->current->data[f::kState] = dbjob_state::kIdle;
  if (ERRREC* err = CDB_Lock(database_of(job))) return err;
  Unlock unlock{database_of(job)};
  return DBREC_Write(job);
}

ERRREC* DBJOB_DeleteChain(DBREC* job) {
  DATABASE* db = database_of(job);
  qv::RecordPtr<> walker(DBREC_Clone(job));
  if (ERRREC* err = to_head(walker.get())) return err;
  if (ERRREC* err = CDB_Lock(db)) return err;
  Unlock unlock{db};
  std::set<std::uint32_t> seen;
  ERRREC* chain = nullptr;
  while (seen.insert(u32(walker.get(), f::kId)).second) {
    // The link must be read before the record is deleted, as it is the way on to the next one.
    const std::uint32_t next = u32(walker.get(), f::kNext);
    // A command file that cannot be removed is noted and the deletion goes on; a record that
    // cannot be deleted or found ends it.
    EH_Append(&chain, delete_command_file(walker.get()));
    if (ERRREC* err = DBREC_Delete(walker.get())) {
      EH_Append(&chain, err);
      break;
    }
    if (next == 0) break;
    if (ERRREC* err = find_job(walker.get(), next)) {
      EH_Append(&chain, err);
      break;
    }
  }
  return chain;
}

ERRREC* DBJOB_Reschedule(DBREC* job, std::uint32_t now) {
  DATABASE* db = database_of(job);
  if (ERRREC* err = CDB_Lock(db)) return err;
  Unlock unlock{db};
  qv::RecordPtr<> head(DBREC_Clone(job));
  ERRREC* chain = to_head(head.get());
  if (!chain) {
    std::uint8_t* r = head->current->data;
    const std::uint32_t repeat = qv::get_le32(r + f::kRepeat);
    // A repeat count of 0 has no end, and 1 means that the run just ended was the last. A count of
    // 3 is stored as 2, then as 1, and the third run deletes the chain.
    if (r[f::kPeriod] == dbjob_period::kNone || repeat == 1) {
      chain = DBJOB_DeleteChain(head.get());
    } else {
      if (repeat != 0) qv::put_le32(r + f::kRepeat, repeat - 1);
      chain = DBJOB_SetIdle(head.get(), now);
      std::set<std::uint32_t> seen{u32(head.get(), f::kId)};
      while (!chain && u32(head.get(), f::kNext) != 0 &&
             seen.insert(u32(head.get(), f::kNext)).second) {
        chain = find_job(head.get(), u32(head.get(), f::kNext));
        if (!chain) chain = DBJOB_SetIdle(head.get(), now);
      }
    }
  }
  // Reads the caller's record afresh, since the clone may have rewritten it; the error is dropped
  // because the chain may have been deleted.
  EH_Delete(DBREC_Search(job, DBKEY_Find, nullptr));
  return chain;
}

ERRREC* DBJOB_FindByQueueJob(DBREC* cursor, const JOBID* queue_job, int* found) {
  *found = 0;
  std::uint8_t wanted[JOBID_SIZE];
  qv::put_le32(wanted, queue_job->number);
  qv::put_le32(wanted + 4, queue_job->created);
  ERRREC* err = DBREC_Search(cursor, DBKEY_First, DBKEY_Next);
  while (!err) {
    if (std::memcmp(cursor->current->data + f::kQueueJob, wanted, JOBID_SIZE) == 0) {
      *found = 1;
      return nullptr;
    }
    err = DBREC_Search(cursor, DBKEY_Next, DBKEY_Next);
  }
  end_of_data(&err);
  return err;
}

ERRREC* DBJOB_JobEnded(DBREC* cursor, const JOBID* queue_job, std::uint32_t code,
                       std::uint32_t now) {
  int found = 0;
  if (ERRREC* err = DBJOB_FindByQueueJob(cursor, queue_job, &found)) return err;
  if (!found) return nullptr;
  std::uint8_t* r = cursor->current->data;
  if (!r[f::kAutomatic]) {
    const std::string label = qv::record_text(r, f::kLabel, f::kLabelSize);
    const std::string last = qv::cdb_time_text(qv::get_le32(r + f::kLastTime));
    EHMGR_ReportAndFree(EHMGR_Get(), EH_New(code, nullptr, "%s%s", label.c_str(), last.c_str()));
  }
  std::memset(r + f::kQueueJob, 0, JOBID_SIZE);
  if (qv::get_le32(r + f::kNext) != 0) {
    r[f::kState] = dbjob_state::kDone;
    DATABASE* db = database_of(cursor);
    if (ERRREC* err = CDB_Lock(db)) return err;
    Unlock unlock{db};
    return DBREC_Write(cursor);
  }
  // The cleared queue job reaches the record through the head's rewrite or
  // the deletion of the chain; write it first so that a kept chain has it.
  DATABASE* db = database_of(cursor);
  if (ERRREC* err = CDB_Lock(db)) return err;
  Unlock unlock{db};
  if (ERRREC* err = DBREC_Write(cursor)) return err;
  return DBJOB_Reschedule(cursor, now);
}

void DBJOB_Synchronize(DATABASE* db, JOBQ* queue) {
  if (ERRREC* err = CDB_Lock(db)) {
    EH_Delete(err);
    return;
  }
  const auto now = static_cast<std::uint32_t>(qv::wall_ms() / 1000);
  ERRREC* chain = nullptr;
  {
    Unlock unlock{db};
    struct Entry {
      JOBID queued;
      std::uint32_t id;
      std::uint8_t state;
      std::uint32_t next;
    };
    // The jobs are listed first and handled afterwards, because handling them rewrites and deletes
    // records of the type being scanned.
    std::vector<Entry> jobs;
    qv::RecordPtr<DBJOB> scan(DBJOB_New(db, CDB_KEY_JOB_ID));
    chain = DBREC_Search(scan.get(), DBKEY_First, DBKEY_Next);
    while (!chain) {
      const std::uint8_t* r = scan->current->data;
      jobs.push_back({{qv::get_le32(r + f::kQueueJob), qv::get_le32(r + f::kQueueJob + 4)},
                      qv::get_le32(r + f::kId),
                      r[f::kState],
                      qv::get_le32(r + f::kNext)});
      chain = DBREC_Search(scan.get(), DBKEY_Next, DBKEY_Next);
    }
    end_of_data(&chain);
    for (const Entry& e : jobs) {
      if (chain) break;
      // DBJOB_JobEnded searches the database again instead of relying on this list, so a job
      // deleted since the listing is passed over without an error.
      if (e.state == dbjob_state::kSubmitted) {
        QJOB* held = nullptr;
        ERRREC* missing = JOBQ_FindJob(queue, &e.queued, &held);
        JOBQ_FreeJob(held);
        if (!missing) continue;
        EH_Delete(missing);
        qv::RecordPtr<DBJOB> cursor(DBJOB_New(db, CDB_KEY_JOB_ID));
        chain = DBJOB_JobEnded(cursor.get(), &e.queued, DB_MSG_JOB_VANISHED, now);
      } else if (e.state == dbjob_state::kDone && e.next == 0) {
        // DBJOB_JobEnded reschedules at a chain's last job instead of marking it DONE, so this
        // state means that the chain still waits to be rescheduled.
        qv::RecordPtr<DBJOB> cursor(DBJOB_New(db, CDB_KEY_JOB_ID));
        chain = find_job(cursor.get(), e.id);
        if (end_of_data(&chain)) continue;  // deleted with an earlier chain
        if (!chain) chain = DBJOB_Reschedule(cursor.get(), now);
      }
    }
  }
  if (chain) EHMGR_ReportAndFree(EHMGR_Get(), chain);
}

ERRREC* DBJOB_FindNextAutomatic(DBREC* cursor, std::uint32_t now) {
  std::memset(cursor->current->data, 0, cursor->current->capacity);
  DBBUF_Release(cursor->current);
  qv::RecordPtr<> scan(DBREC_Clone(cursor));
  qv::RecordPtr<> best;
  std::uint32_t best_time = 0;
  ERRREC* chain = DBREC_Search(scan.get(), DBKEY_First, DBKEY_Next);
  while (!chain) {
    std::uint8_t* r = scan->current->data;
    const std::uint8_t state = r[f::kState];
    bool candidate =
        qv::get_le32(r + f::kPrevious) == 0 && r[f::kAutomatic] && state != dbjob_state::kInactive;
    // A chain that is queued or done competes with the time of its following run, computed in the
    // scan's image and not written.
    if (candidate && (state == dbjob_state::kSubmitted || state == dbjob_state::kDone)) {
      candidate = r[f::kPeriod] != dbjob_period::kNone && qv::get_le32(r + f::kRepeat) != 1;
      // A job whose next run cannot be computed takes no part.
      if (candidate) {
        if (ERRREC* err = DBJOB_ComputeNextRun(scan.get(), now)) {
          EH_Delete(err);
          candidate = false;
        }
      }
    }
    const std::uint32_t next = qv::get_le32(r + f::kNextTime);
    if (candidate && (!best || next < best_time)) {
      best.reset(DBREC_Clone(scan.get()));
      best_time = next;
    }
    chain = DBREC_Search(scan.get(), DBKEY_Next, DBKEY_Next);
  }
  end_of_data(&chain);
  if (chain) return chain;
  if (!best) return EH_New(DB_ERR_NO_AUTO_JOB, nullptr, "");
  DBBUF_Copy(best->current, cursor->current);
  DBBUF_Copy(best->stored, cursor->stored);
  const std::uint8_t state = cursor->current->data[f::kState];
  // The cursor is filled even so. With now 300, an idle job due at 500 and a submitted one next
  // due at 400, the submitted one wins and the result is busy.
  if (state == dbjob_state::kSubmitted || state == dbjob_state::kDone) {
    return EH_New(DB_ERR_AUTO_JOB_BUSY, nullptr, "");
  }
  return nullptr;
}
