// The schedule arithmetic of scheduled jobs: next runs by period across
// short months, years and bad days, the refusals of rules that would run for
// ever, chains counted down, marked done or deleted with their command
// files, and the search for the next automatic job.
#include "consoledata/job_schedule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "consoledata/tests/rotation_support.h"
#include "database/testing/db_testing.h"
#include "foundation/error_record.h"
#include "foundation/job_id.h"
#include "foundation/path.h"
#include "foundation/tests/fake_time.h"
#include "jobnet/job_queue.h"
#include "platform/byte_codec.h"

namespace {

namespace f = dbjob;

// Fixture for the schedule tests. A Job describes a record in plain values and put() turns it into
// bytes. From there add() stores it, while runs() keeps it in memory and steps it through its next
// runs. After a call under test, get() reads the stored state anew, so the tests see what was
// written and not what a cursor holds.
class JobSchedule : public qv::testing::RotationDb {
 protected:
  // The defaults describe an idle job that is not automatic, stands alone, is not queued and has
  // no period. Rescheduling such a job deletes it.
  struct Job {
    explicit Job(std::uint32_t i) : id(i) {}
    std::uint32_t id;
    // Ids of the neighbours in a chain. A job with previous 0 is the head, one with next 0 is the
    // last.
    std::uint32_t previous = 0, next = 0;
    std::uint32_t next_time = 0;
    std::uint8_t period = 0;
    // Seconds between two runs, used with the timed period: 86400 is a day.
    std::uint32_t interval = 0;
    // The day of the month for monthly and quarterly jobs, and the day of the year counted from 0
    // for yearly ones.
    std::uint16_t day = 0;
    // How many runs are left; 0 means that the chain repeats without end.
    std::uint32_t repeat = 0;
    std::uint8_t state = dbjob_state::kIdle;
    std::uint8_t automatic = 0;
    // One bit for each weekday on which the job must not run, from Sunday as 0x01 to Saturday as
    // 0x40. Wednesday is 0x08 and a weekend is 0x41.
    std::uint8_t bad = 0;
    std::string file;
    JOBID queued{0, 0};
  };
  void put(const Job& j, DBREC* r) {
    std::uint8_t* d = r->current->data;
    // Clears the whole buffer, so fields that Job does not have are 0 and nothing of an earlier
    // record remains.
    std::memset(d, 0, r->current->capacity);
    qv::put_le32(d + f::kId, j.id);
    qv::put_record_text(d, f::kLabel, f::kLabelSize, ("job " + std::to_string(j.id)).c_str());
    // The queue's job id takes two 32-bit values, the number and then the creation value four
    // bytes on.
    qv::put_le32(d + f::kQueueJob, j.queued.number);
    qv::put_le32(d + f::kQueueJob + 4, j.queued.created);
    qv::put_le32(d + f::kPrevious, j.previous);
    qv::put_le32(d + f::kNext, j.next);
    qv::put_le32(d + f::kNextTime, j.next_time);
    qv::put_le32(d + f::kInterval, j.interval);
    qv::put_le32(d + f::kRepeat, j.repeat);
    qv::put_le16(d + f::kDays, j.day);
    d[f::kAutomatic] = j.automatic;
    d[f::kState] = j.state;
    d[f::kPeriod] = j.period;
    d[f::kBadDays] = j.bad;
    qv::put_record_text(d, f::kCommandFile, f::kCommandFileSize, j.file.c_str());
  }
  void add(const Job& j) {
    // The lock is held just for this one write and given back, so the code under test starts
    // without a lock from here.
    ASSERT_EQ(EH_Consume(DB_Lock(db_)), 0u);
    qv::RecordPtr<DBJOB> r(DBJOB_New(db_, CDB_KEY_JOB_ID));
    put(j, r.get());
    ASSERT_EQ(EH_Consume(DBREC_Write(r.get())), 0u);
    ASSERT_EQ(EH_Consume(DB_Unlock(db_)), 0u);
  }
  // The job's record, or null when it is gone.
  qv::RecordPtr<DBJOB> get(std::uint32_t id) {
    qv::RecordPtr<DBJOB> r(DBJOB_New(db_, CDB_KEY_JOB_ID));
    qv::put_le32(r->current->data, id);
    // Any error of the search counts as gone, and the caller gets null. Tests that use the result
    // at once do so where the job is expected to exist.
    if (ERRREC* err = DBREC_Search(r.get(), DBKEY_Find, nullptr)) {
      EH_Delete(err);
      return nullptr;
    }
    return r;
  }
  // The next runs of a job in memory, as local texts.
  std::vector<std::string> runs(Job j, int count) {
    qv::RecordPtr<DBJOB> r(DBJOB_New(db_, CDB_KEY_JOB_ID));
    put(j, r.get());
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
      // One second past the planned run counts as that run being over, so each step gives the very
      // next one. The first run itself is therefore not in the list.
      const std::uint32_t now = qv::get_le32(r->current->data + f::kNextTime) + 1;
      // The new time is put into the record in memory, which the next round starts from. Nothing
      // is stored.
      EXPECT_EQ(EH_Consume(DBJOB_ComputeNextRun(r.get(), now)), 0u);
      PTM t;
      PTM_Init(&t);
      PTM_SetTime(&t, qv::get_le32(r->current->data + f::kNextTime));
      out.push_back(text(t));
    }
    return out;
  }
};

// The day wanted is kept in the record and is not taken from the last run. A job for day 31 thus
// runs on 28 February 2027, the last day there is, and returns to 31 March. Quarterly from 31
// August it runs on 30 November, 29 February and 31 May.
TEST_F(JobSchedule, MonthlyAndQuarterlyDaysComeBackAfterShortMonths) {
  const struct {
    const char* zone;
    std::uint8_t period;
    std::uint16_t day;
    int y, m, d, h, mi;  // the first run, in the case's zone
    // The length of this list also sets how many runs are computed.
    std::vector<std::string> expected;
  } cases[] = {
      {"UTC",
       dbjob_period::kMonthly,
       31,
       2027,
       1,
       31,
       22,
       0,
       {"02/28/2027 22:00", "03/31/2027 22:00", "04/30/2027 22:00", "05/31/2027 22:00"}},
      {"UTC",
       dbjob_period::kMonthly,
       31,
       2028,
       1,
       31,
       22,
       0,
       {"02/29/2028 22:00", "03/31/2028 22:00"}},
      {"UTC",
       dbjob_period::kQuarterly,
       31,
       2027,
       8,
       31,
       6,
       0,
       {"11/30/2027 06:00", "02/29/2028 06:00", "05/31/2028 06:00"}},
      {"UTC",
       dbjob_period::kMonthly,
       15,
       2027,
       12,
       15,
       6,
       0,
       {"01/15/2028 06:00", "02/15/2028 06:00"}},
      // Across the spring change the wall-clock hour stays.
      {"Europe/Berlin",
       dbjob_period::kMonthly,
       20,
       2027,
       2,
       20,
       2,
       30,
       {"03/20/2027 02:30", "04/20/2027 02:30"}},
      // Yearly on day 59 of the year, counted from 0; a run already on that
      // day keeps its date (1 March 2028 is day 60 of its year), the next
      // is placed on day 59 again.
      {"UTC",
       dbjob_period::kYearly,
       59,
       2027,
       3,
       1,
       12,
       0,
       {"03/01/2028 12:00", "03/01/2029 12:00"}},
  };
  for (const auto& c : cases) {
    // The zone is set first, because both the start time and the texts of the results are worked
    // out in it.
    use_zone(c.zone);
    Job j{1};
    j.period = c.period;
    j.day = c.day;
    j.next_time = local(c.y, c.m, c.d, c.h, c.mi).time;
    EXPECT_EQ(runs(j, static_cast<int>(c.expected.size())), c.expected) << c.zone << " " << c.day;
  }
}

TEST_F(JobSchedule, BadDaysMoveARunOn) {
  // 6 January 2027 is a Wednesday.
  Job timed{1};
  timed.period = dbjob_period::kTimed;
  // Daily from Wednesday the 6th, the runs fall on Thursday and Friday. Saturday the 9th and
  // Sunday the 10th are both barred, so the third is on Monday the 11th.
  timed.interval = 86400;
  timed.next_time = local(2027, 1, 6, 9, 0).time;
  timed.bad = 0x41;  // no runs at weekends
  EXPECT_EQ(runs(timed, 4), (std::vector<std::string>{"01/07/2027 09:00", "01/08/2027 09:00",
                                                      "01/11/2027 09:00", "01/12/2027 09:00"}));
  Job monthly{2};
  monthly.period = dbjob_period::kMonthly;
  monthly.day = 6;
  monthly.next_time = local(2027, 1, 6, 9, 0).time;
  monthly.bad = 0x40;  // 6 February and 6 March 2027 are Saturdays
  // Saturday alone is barred, so the runs move one day to Sunday the 7th. The move is not carried
  // on: April is back on the 6th.
  EXPECT_EQ(runs(monthly, 3),
            (std::vector<std::string>{"02/07/2027 09:00", "03/07/2027 09:00", "04/06/2027 09:00"}));
}

// A rule that can find no permitted day must end with an error and not with an endless search.
TEST_F(JobSchedule, RulesThatWouldRunForEverAreRefused) {
  const std::uint32_t start = local(2027, 1, 6, 9, 0).time;
  const struct {
    std::uint8_t period;
    std::uint32_t interval;
    // 0x7F bars all seven weekdays. 0xFF does too, and its extra bit makes no difference to the
    // refusal.
    std::uint8_t bad;
    std::uint32_t code;
  } cases[] = {
      {dbjob_period::kMonthly, 0, 0x7F, DB_ERR_ALL_BAD_DAYS},
      {dbjob_period::kTimed, 3600, 0xFF, DB_ERR_ALL_BAD_DAYS},
      {dbjob_period::kTimed, 0, 0, DB_ERR_NO_INTERVAL},
      // Every week on a Wednesday, and Wednesday is a bad day.
      {dbjob_period::kTimed, 7 * 86400, 0x08, DB_ERR_STUCK_ON_BAD_DAYS},
  };
  for (const auto& c : cases) {
    qv::RecordPtr<DBJOB> r(DBJOB_New(db_, CDB_KEY_JOB_ID));
    Job j{1};
    j.period = c.period;
    j.interval = c.interval;
    j.bad = c.bad;
    j.next_time = start;
    put(j, r.get());
    // The time given is past the planned run, so a new one has to be looked for. In the last case
    // steps of 7 * 86400 from a Wednesday land on Wednesdays alone, and 0x08 bars those.
    EXPECT_EQ(EH_Consume(DBJOB_ComputeNextRun(r.get(), start + 10)), c.code);
    EXPECT_EQ(qv::get_le32(r->current->data + f::kNextTime), start);  // left as it was
  }
}

TEST_F(JobSchedule, ARepeatedChainRunsItsTimesThenGoesWithItsFiles) {
  const std::string file = home_.sub("inst") + "/JOB1.PRM";
  // A real file is written, because the test ends by checking that it has been deleted from disk.
  std::ofstream(file) << "x";
  Job head{1};
  // The period, the count and the command file stand on the head. The second job has nothing but
  // its link back, yet it is the one rescheduled below.
  head.next = 2;
  head.period = dbjob_period::kTimed;
  head.interval = 3600;
  head.repeat = 3;
  head.next_time = 1000000000;
  head.file = file;
  Job tail{2};
  tail.previous = 1;
  add(head);
  add(tail);
  const std::uint32_t now = 1000000000 + 10;
  // With a count of 3 the first two rounds leave 2 and then 1, and the chain stays.
  for (std::uint32_t left : {2u, 1u}) {
    qv::RecordPtr<DBJOB> t = get(2);
    // Rescheduling is asked for on the last job but acts on the whole chain: the head gets the new
    // time and the lower count, and both jobs are idle again.
    ASSERT_EQ(EH_Consume(DBJOB_Reschedule(t.get(), now)), 0u);
    qv::RecordPtr<DBJOB> h = get(1);
    ASSERT_TRUE(h);
    EXPECT_EQ(qv::get_le32(h->current->data + f::kRepeat), left);
    EXPECT_EQ(h->current->data[f::kState], dbjob_state::kIdle);
    EXPECT_GT(qv::get_le32(h->current->data + f::kNextTime), now);
    EXPECT_EQ(get(2)->current->data[f::kState], dbjob_state::kIdle);
  }
  qv::RecordPtr<DBJOB> t = get(2);
  // The third round uses up the last run. Both records go, and with them the head's command file.
  ASSERT_EQ(EH_Consume(DBJOB_Reschedule(t.get(), now)), 0u);
  EXPECT_FALSE(get(1));
  EXPECT_FALSE(get(2));
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(JobSchedule, AChainWithoutEndRepeatsAndOneWithoutPeriodGoes) {
  Job forever{1};
  forever.period = dbjob_period::kMonthly;
  forever.day = 1;
  forever.next_time = local(2027, 1, 1, 8, 0).time;
  add(forever);
  qv::RecordPtr<DBJOB> r = get(1);
  // By 5 March the runs of 1 February and 1 March have been missed. They are not made up for: the
  // next run is 1 April at 8:00.
  ASSERT_EQ(EH_Consume(DBJOB_Reschedule(r.get(), local(2027, 3, 5, 0, 0).time)), 0u);
  ASSERT_TRUE(get(1));
  // A count of 0 stays 0 and is not counted down.
  EXPECT_EQ(qv::get_le32(get(1)->current->data + f::kRepeat), 0u);
  EXPECT_EQ(qv::get_le32(get(1)->current->data + f::kNextTime), local(2027, 4, 1, 8, 0).time);
  Job once{2};
  add(once);
  qv::RecordPtr<DBJOB> o = get(2);
  // The job has no period, so there is no next run to compute and it is deleted at its first end.
  ASSERT_EQ(EH_Consume(DBJOB_Reschedule(o.get(), 5)), 0u);
  EXPECT_FALSE(get(2));
}

TEST_F(JobSchedule, TheMiddleOfAChainIsDoneAndTheLastReschedulesTheChain) {
  Job head{1};
  head.next = 2;
  head.period = dbjob_period::kTimed;
  head.interval = 86400;
  head.next_time = local(2027, 1, 6, 9, 0).time;
  head.state = dbjob_state::kSubmitted;
  head.queued = {11, 22};
  Job tail{2};
  tail.previous = 1;
  tail.state = dbjob_state::kSubmitted;
  tail.queued = {12, 22};
  add(head);
  add(tail);
  const std::uint32_t now = local(2027, 1, 6, 10, 0).time;
  qv::RecordPtr<DBJOB> cursor(DBJOB_New(db_, CDB_KEY_JOB_ID));
  int found = 0;
  const JOBID missing{99, 22};
  // A queue job that no record names is not an error: the call succeeds and found is 0.
  ASSERT_EQ(EH_Consume(DBJOB_FindByQueueJob(cursor.get(), &missing, &found)), 0u);
  EXPECT_EQ(found, 0);
  // The head has a follower, so its end just marks it done and clears its queue id. The chain
  // waits for the last job.
  ASSERT_EQ(EH_Consume(DBJOB_JobEnded(cursor.get(), &head.queued, DB_MSG_JOB_VANISHED, now)), 0u);
  EXPECT_EQ(get(1)->current->data[f::kState], dbjob_state::kDone);
  EXPECT_EQ(qv::get_le32(get(1)->current->data + f::kQueueJob), 0u);
  // This is the last of the chain, so its end makes both jobs idle. It is 10:00 on the 6th, and
  // the head's next run becomes 9:00 on the 7th, one interval after the old one.
  ASSERT_EQ(EH_Consume(DBJOB_JobEnded(cursor.get(), &tail.queued, DB_MSG_JOB_VANISHED, now)), 0u);
  for (std::uint32_t id : {1u, 2u}) {
    qv::RecordPtr<DBJOB> r = get(id);
    EXPECT_EQ(r->current->data[f::kState], dbjob_state::kIdle) << id;
    EXPECT_EQ(qv::get_le32(r->current->data + f::kQueueJob), 0u) << id;
  }
  EXPECT_EQ(qv::get_le32(get(1)->current->data + f::kNextTime), local(2027, 1, 7, 9, 0).time);
  // Both ends were of jobs that are not automatic: each was reported.
  EXPECT_EQ(reports_, (std::vector<std::uint32_t>{DB_MSG_JOB_VANISHED, DB_MSG_JOB_VANISHED}));
}

TEST_F(JobSchedule, TheNextAutomaticJobIsTheEarliestHeadThatRuns) {
  constexpr std::uint32_t kBase = 1000000000;
  qv::RecordPtr<DBJOB> cursor(DBJOB_New(db_, CDB_KEY_JOB_ID));
  // With no job stored at all the search answers with a code of its own.
  EXPECT_EQ(EH_Consume(DBJOB_FindNextAutomatic(cursor.get(), kBase + 100)), DB_ERR_NO_AUTO_JOB);
  Job manual{1};
  manual.next_time = kBase + 500;
  Job later{2};
  later.automatic = 1;
  later.next_time = kBase + 900;
  Job inactive{3};
  inactive.automatic = 1;
  inactive.state = dbjob_state::kInactive;
  inactive.next_time = kBase + 200;
  // It has the earliest time of all but follows job 2. A member runs through its chain and is not
  // started by its own time.
  Job member{4};
  member.automatic = 1;
  member.previous = 2;
  member.next_time = kBase + 100;
  add(manual);
  add(later);
  add(inactive);
  add(member);
  // Of the four just job 2 qualifies: job 1 is not automatic, job 3 is inactive and job 4 is not a
  // head. It wins although its time is the latest.
  ASSERT_EQ(EH_Consume(DBJOB_FindNextAutomatic(cursor.get(), kBase + 100)), 0u);
  EXPECT_EQ(qv::get_le32(cursor->current->data), 2u);
  // A submitted repeating job takes part with its next run past now.
  Job busy{5};
  busy.automatic = 1;
  busy.state = dbjob_state::kSubmitted;
  busy.period = dbjob_period::kTimed;
  busy.interval = 300;
  busy.next_time = kBase + 100;
  add(busy);
  // Job 5 was due at 100 past the base. With steps of 300 it reaches 400, which is not past 450,
  // and then 700. That is earlier than job 2 at 900, so job 5 is chosen, and the code tells the
  // caller that it is still busy.
  ASSERT_EQ(EH_Consume(DBJOB_FindNextAutomatic(cursor.get(), kBase + 450)), DB_ERR_AUTO_JOB_BUSY);
  EXPECT_EQ(qv::get_le32(cursor->current->data), 5u);
  EXPECT_EQ(qv::get_le32(cursor->current->data + f::kNextTime), kBase + 700);
}

// Compares the stored jobs with a real queue that holds one job, covering three cases: submitted
// and still queued, submitted but no longer queued, and done with a period.
TEST_F(JobSchedule, SynchronizingEndsJobsTheQueueNoLongerHolds) {
  const std::string dir = home_.sub("queue");
  std::filesystem::create_directories(dir);
  PATH* path = qv::testing::dir_path(dir);
  ASSERT_EQ(EH_Consume(qv::jobq_create_queue(path, "SERVER", "Queue", 3)), 0u);
  JOBQ* queue = JOBQ_NewQueue();
  ASSERT_EQ(EH_Consume(JOBQ_OpenQueue(queue, path)), 0u);
  // The path is still needed to open the queue and is deleted after that.
  PATH_Delete(path);
  const std::string params = home_.sub("p.txt");
  std::ofstream(params) << "/OP=RF\n";
  QJOB* held = JOBQ_NewJob(JOBQ_RESTORE);
  PATH_SetText(held->parameterPath, params.c_str());
  ASSERT_EQ(EH_Consume(JOBQ_AddJob(queue, held)), 0u);

  const std::uint32_t start = local(2027, 1, 6, 9, 0).time;
  Job queued{1};
  queued.state = dbjob_state::kSubmitted;
  // The id is copied from the job after it was added, so that the record and the queue agree on
  // it.
  queued.queued = held->jobId;
  Job vanished{2};
  vanished.state = dbjob_state::kSubmitted;
  vanished.queued = {999, 5};
  Job finished{3};
  finished.state = dbjob_state::kDone;
  finished.period = dbjob_period::kTimed;
  finished.interval = 86400;
  finished.next_time = start;
  add(queued);
  add(vanished);
  add(finished);
  // DBJOB_Synchronize is given no time, so the clock is faked to one hour after the planned run.
  // The clock counts milliseconds; widening to 64 bits before the multiplication keeps the product
  // from overflowing.
  qv::testing::FakeTime clock(std::uint64_t{start + 3600} * 1000);
  DBJOB_Synchronize(db_, queue);
  EXPECT_EQ(get(1)->current->data[f::kState], dbjob_state::kSubmitted);
  EXPECT_FALSE(get(2));  // ended, and it did not repeat
  EXPECT_EQ(get(3)->current->data[f::kState], dbjob_state::kIdle);
  // At 10:00 the run of 9:00 is past, so the done job is idle again with a run one day later.
  EXPECT_EQ(qv::get_le32(get(3)->current->data + f::kNextTime), start + 86400);
  // Just the job missing from the queue is reported. The queued one and the rescheduled one are
  // not.
  EXPECT_EQ(reports_, std::vector<std::uint32_t>{DB_MSG_JOB_VANISHED});
  JOBQ_FreeJob(held);
  JOBQ_FreeQueue(queue);
}

}  // namespace
