// Job submission: immediate jobs into the queue, waiting jobs into JOBS
// beside their schedule records, the chains of schedule records, and the
// scheduled-job list's hold, delete and submit-now.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "database/job_records.h"
#include "database/system_control.h"
#include "foundation/collection.h"
#include "foundation/files.h"
#include "foundation/path.h"
#include "jobnet/job_parm_kinds.h"
#include "jobnet/job_queue.h"
#include "jobnet/job_submission.h"
#include "jobnet/scheduled_jobs.h"
#include "jobnet/session_access.h"
#include "jobnet/testing/make_installation.h"
#include "jobnet/tests/job_parm_support.h"
#include "platform/byte_codec.h"
#include "platform/settings/machine_settings.h"

namespace {

namespace fs = std::filesystem;
using Codes = std::vector<std::uint32_t>;

// The codes of a chain, which is freed.
Codes codes(ERRREC* chain) {
  Codes out = qv::testing::codes(chain);
  EH_Delete(chain);
  return out;
}

// Builds a complete installation in "inst" and opens a session on it, so the tests run against
// real files and a real database.
class Submission : public qv::testing::JobParmFixture {
 protected:
  void SetUp() override {
    JobParmFixture::SetUp();
    dir_ = home_.sub("inst");
    ASSERT_EQ(qv::testing::make_installation(dir_), 0u);
    session_ = std::make_unique<qv::DirectSession>(dir_.c_str());
  }
  // Undoes SetUp in reverse: the session ends before the fixture it was built on.
  void TearDown() override {
    session_.reset();
    JobParmFixture::TearDown();
  }

  // The parser answers 1 when it has accepted the options. The caller frees the set.
  JOBPARM_RESTORE* restore_set() {
    JOBPARM_RESTORE* set = CMD_NewRestoreParams();
    EXPECT_EQ(qv::testing::parse_all(set, {"/OP=RRA", "/Q", "/DYear end"}), 1);
    return set;
  }

  // Holds its own copies of the job's fields, so the values remain valid after the job list has
  // been freed.
  struct Queued {
    std::uint32_t number;
    std::uint16_t operation;
    std::int16_t priority;
    std::uint8_t quiet;
    std::string submitter, host, messageName, email, file;
  };
  // Opens the queue through a handle of its own, so the tests see what was stored and not what the
  // submitter holds in memory.
  std::vector<Queued> queued() {
    JOBQ* queue = JOBQ_NewQueue();
    PATH* path = path_of(dir_);
    EXPECT_EQ(codes(JOBQ_OpenQueue(queue, path)), Codes{});
    PATH_Delete(path);
    CL* jobs = nullptr;
    EXPECT_EQ(codes(JOBQ_ListJobs(queue, &jobs)), Codes{});
    std::vector<Queued> out;
    void* element = nullptr;
    for (std::uint32_t i = 0; jobs && i < jobs->count; ++i) {
      EH_Delete(CL_Get(jobs, i, &element));
      auto* j = static_cast<QJOB*>(element);
      out.push_back({j->jobId.number, j->operation, j->priority, j->quiet, j->submitter, j->host,
                     j->messageName, j->emailName, j->fileName});
    }
    JOBQ_FreeJobList(jobs);
    JOBQ_FreeQueue(queue);
    return out;
  }
  // Finds leftover work files, which begin with TMP. Names containing .lck are lock files and do
  // not count as leftovers.
  std::vector<std::string> temp_files(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("TMP", 0) == 0 && name.find(".lck") == std::string::npos) out.push_back(name);
    }
    return out;
  }

  // A new schedule record, written.
  DBJOB* new_record(std::uint32_t id, std::uint8_t state = DBJOB_IDLE, std::uint32_t repeat = 1,
                    std::uint32_t previous = 0, std::uint8_t automatic = 0) {
    // Database access lies between MakeCurrent and ReleaseCurrent. The first argument is 1 here,
    // where a record is written, and 0 in links, which only reads.
    EXPECT_EQ(codes(session_->MakeCurrent(1, 0)), Codes{});
    DBJOB* job = DBJOB_New(session_->GetControlDatabase(), CDB_KEY_JOB_ID);
    std::uint8_t* r = job->current->data;
    // Zeroing the record leaves the period and the next time at 0. With the default arguments
    // nothing then gives the job a reason to wait.
    std::memset(r, 0, dbjob::kSize);
    qv::put_le32(r + dbjob::kId, id);
    std::snprintf(reinterpret_cast<char*>(r + dbjob::kLabel), 32, "Job %u", id);
    qv::put_le32(r + dbjob::kServiceType, JOBQ_RESTORE);
    qv::put_le32(r + dbjob::kRepeat, repeat);
    qv::put_le32(r + dbjob::kPrevious, previous);
    r[dbjob::kState] = state;
    r[dbjob::kAutomatic] = automatic;
    job->current->length = dbjob::kSize;
    // This write also ties the record into the chain of its previous job, so the stored neighbours
    // may change too.
    EXPECT_EQ(codes(DBJOB_WriteLinked(job)), Codes{});
    EXPECT_EQ(codes(session_->ReleaseCurrent()), Codes{});
    return job;
  }
  // Previous and next of the stored record.
  std::pair<std::uint32_t, std::uint32_t> links(std::uint32_t id) {
    EXPECT_EQ(codes(session_->MakeCurrent(0, 0)), Codes{});
    DBJOB* job = DBJOB_New(session_->GetControlDatabase(), CDB_KEY_JOB_ID);
    // The id at the start of the record is the key the search below looks for.
    qv::put_le32(job->current->data, id);
    EXPECT_EQ(codes(DBREC_Search(job, DBKEY_Find, DBKEY_Next)), Codes{}) << id;
    std::pair<std::uint32_t, std::uint32_t> out{qv::dbjob_u32(job, dbjob::kPrevious),
                                                qv::dbjob_u32(job, dbjob::kNext)};
    DBREC_Free(job);
    EXPECT_EQ(codes(session_->ReleaseCurrent()), Codes{});
    return out;
  }

  std::string dir_;
  std::unique_ptr<qv::DirectSession> session_;
};

TEST_F(Submission, AnImmediateJobEntersTheQueueWithItsFieldsAndNoTempFileStays) {
  // The priority comes from a message text: 0x1D0014 belongs to the restore kind here, and
  // replacing it with "-3" must show up in the queued job.
  add_text(1, 0x1D0014, "-3");
  JOBPARM_RESTORE* set = restore_set();
  ZQJobSubmitter submitter(session_.get());
  submitter.SetMessageNotify(1);
  submitter.SetEmailNotify("ops@example.org", 2);
  QJOB* job = nullptr;
  // A null record means there is no schedule, so the job goes straight to the queue.
  ASSERT_EQ(codes(submitter.Submit(set, nullptr, &job)), Codes{});
  ASSERT_NE(job, nullptr);
  const auto q = queued();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].number, job->jobId.number);
  EXPECT_EQ(q[0].operation, set->op->opCode);
  // Rules out that the comparison above passes merely because both codes are 0.
  EXPECT_NE(q[0].operation, 0);
  EXPECT_EQ(q[0].priority, -3);
  EXPECT_EQ(q[0].quiet, 1);
  // The submitter and message name fields hold 48 characters, so a longer user name arrives cut.
  EXPECT_EQ(q[0].submitter, qv::process_user_name().substr(0, 48));
  EXPECT_EQ(q[0].host, qv::settings::local_machine_name());
  EXPECT_EQ(q[0].email, "ops@example.org");
  EXPECT_EQ(q[0].messageName, qv::process_user_name().substr(0, 48));
  // The queue's copy holds the set; the work file is gone.
  EXPECT_EQ(read_file(dir_ + "/jobFiles/" + q[0].file).rfind("/OP=RRA\n", 0), 0u);
  EXPECT_EQ(temp_files(dir_), std::vector<std::string>{});
  JOBQ_FreeJob(job);
  CMD_FreeRestoreParams(set);
}

// Replaces the installation's queue with one that may only service jobs, so the submission fails
// at its last step, after the work file has been written. That file has to be removed on this path
// too.
TEST_F(Submission, ARefusedJobLeavesNoTempFileAndNoJob) {
  // A queue that takes no jobs.
  fs::remove_all(dir_ + "/jobFiles");
  // The queue's own files are recognised by their "jq" prefix. They must go, together with
  // jobFiles, before a new queue is created in the same directory.
  for (const auto& e : fs::directory_iterator(dir_))
    if (e.path().filename().string().rfind("jq", 0) == 0) fs::remove(e.path());
  PATH* path = path_of(dir_);
  ASSERT_EQ(codes(qv::jobq_create_queue(path, "JOBSERVER", "Closed", JOBQ_CAN_SERVICE)), Codes{});
  PATH_Delete(path);
  // A separate work directory keeps the search for leftovers apart from the files of the
  // installation.
  const std::string work = home_.sub("work");
  fs::create_directories(work);
  JOBPARM_RESTORE* set = restore_set();
  ZQJobSubmitter submitter(session_.get());
  ZQPath work_path;
  work_path.SetText(work.c_str());
  submitter.SetWorkDirectory(work_path);
  QJOB* job = reinterpret_cast<QJOB*>(&submitter);  // must be cleared
  EXPECT_NE(codes(submitter.Submit(set, nullptr, &job)), Codes{});
  EXPECT_EQ(job, nullptr);
  EXPECT_EQ(temp_files(work), std::vector<std::string>{});
  EXPECT_TRUE(queued().empty());
  CMD_FreeRestoreParams(set);
}

// A set that the writer refuses half-way (its description is too short to
// read back) leaves no file of its own anywhere and enters no job; a
// waiting job keeps the older file of its record untouched.
TEST_F(Submission, ASetTheWriterRefusesLeavesNoFileAndNoJob) {
  // One row for each way a set can be written: to the queue, to a new file in JOBS, and over a
  // file that is already there.
  struct Case {
    const char* what;
    bool deferred;
    bool older_file;
  };
  const Case cases[] = {
      {"immediate", false, false},
      {"waiting, no older file", true, false},
      {"waiting, an older file", true, true},
  };
  std::uint32_t id = 43;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts every row without JOBS, so the listing further down shows only what this row
    // produced.
    fs::remove_all(dir_ + "/JOBS");
    // A repeat of 3 is what makes the record wait. The id rises with each row, so no record meets
    // one from an earlier row.
    DBJOB* record = c.deferred ? new_record(id, DBJOB_IDLE, 3) : nullptr;
    const std::string name = qv::dbjob_file_name(id++);
    if (c.older_file) {
      fs::create_directories(dir_ + "/JOBS");
      std::ofstream(dir_ + "/JOBS/" + name) << "older\n";
    }
    const std::string work = home_.sub("work");
    fs::create_directories(work);
    JOBPARM_RESTORE* set = restore_set();
    // Copies two letters and the zero, one character short of the minimum. Setting dGiven makes
    // the writer include the description and so run into the refusal.
    std::memcpy(set->description, "ab", 3);  // 3 to 44 characters read back
    set->dGiven = 1;
    ZQJobSubmitter submitter(session_.get());
    ZQPath work_path;
    work_path.SetText(work.c_str());
    submitter.SetWorkDirectory(work_path);
    QJOB* job = nullptr;
    EXPECT_EQ(codes(submitter.Submit(set, record, &job)), Codes{CMD_ERR_DESCRIPTION});
    EXPECT_EQ(job, nullptr);
    EXPECT_EQ(temp_files(work), std::vector<std::string>{});
    EXPECT_TRUE(queued().empty());
    std::vector<std::string> in_jobs;
    if (fs::exists(dir_ + "/JOBS"))
      for (const auto& e : fs::directory_iterator(dir_ + "/JOBS"))
        in_jobs.push_back(e.path().filename().string());
    EXPECT_EQ(in_jobs, c.older_file ? std::vector<std::string>{name} : std::vector<std::string>{});
    if (c.older_file) {
      // The old contents must survive, so a refused set may not have been written straight over
      // the file.
      EXPECT_EQ(read_file(dir_ + "/JOBS/" + name), "older\n");
    }
    CMD_FreeRestoreParams(set);
    if (record) DBREC_Free(record);
  }
}

// Pairs each job kind with the message that holds its default priority. The last two rows,
// 0x1D000B and 0, get the same message as 0x1D0001.
TEST_F(Submission, DefaultPrioritiesByKind) {
  const std::pair<std::uint32_t, std::uint32_t> table[] = {
      {0x1D0001, 0x1D0011}, {0x1D0002, 0x1D0012}, {0x1D0004, 0x1D0014}, {0x1D0009, 0x1D0019},
      {0x1D000A, 0x1D0020}, {0x1D000B, 0x1D0011}, {0, 0x1D0011}};
  for (const auto& [kind, id] : table) EXPECT_EQ(ZQ_DefaultPriorityId(kind), id) << kind;
  add_text(1, 0x1D0011, "-7");
  EXPECT_EQ(ZQ_DefaultPriority(CMD_KIND_BACKUP), -7);
  // No text was added for this kind, so the built-in default is returned.
  EXPECT_EQ(ZQ_DefaultPriority(CMD_KIND_MIGRATION), ZQ_DEFAULT_PRIORITY);
}

// A job that must wait leaves its set in JOBS under a name made from the record's id: JB and six
// digits, so 42 gives JB000042.
TEST_F(Submission, AWaitingJobGetsItsFileInJobsAndNothingEntersTheQueue) {
  DBJOB* record = new_record(42, DBJOB_IDLE, 3);
  fs::create_directories(dir_ + "/JOBS");
  // The old file is longer than the new set, so any part not cut off would remain visible at its
  // end.
  std::ofstream(dir_ + "/JOBS/JB000042") << "old contents that are longer than the new set\n";
  JOBPARM_RESTORE* set = restore_set();
  ZQJobSubmitter submitter(session_.get());
  ASSERT_EQ(codes(submitter.Submit(set, record, nullptr)), Codes{});
  const std::string file = dir_ + "/JOBS/JB000042";
  EXPECT_EQ(read_file(file).rfind("/OP=RRA\n/Q\n", 0), 0u) << read_file(file);
  EXPECT_EQ(read_file(file).find("old contents"), std::string::npos);
  EXPECT_TRUE(queued().empty());
  // The stored record names the file and carries the operation code.
  DBREC_Free(record);
  // Loads the record afresh, because the file name and operation code have to be in the database
  // and not just in the object passed to Submit.
  ZQScheduledJobList list;
  ASSERT_EQ(codes(list.Load(session_.get())), Codes{});
  DBJOB* stored = nullptr;
  ASSERT_EQ(list.FindById(42, &stored), 1);
  EXPECT_EQ(qv::path_display_text(qv::dbjob_command_file(stored)), file);
  // The command path is stored at its actual length, so the record has 85 bytes plus the
  // characters of the path.
  EXPECT_EQ(stored->current->length, file.size() + 85);
  EXPECT_EQ(qv::get_le16(stored->current->data + dbjob::kOperation), set->op->opCode);
  CMD_FreeRestoreParams(set);
}

TEST_F(Submission, ARecordThatNeedNotWaitIsSubmittedAtOnce) {
  DBJOB* record = new_record(7);
  // A next time that has already passed is no reason to wait.
  qv::put_le32(record->current->data + dbjob::kNextTime, 315607514);
  EXPECT_EQ(DBJOB_IsDeferred(record), 0);
  JOBPARM_RESTORE* set = restore_set();
  ZQJobSubmitter submitter(session_.get());
  QJOB* job = nullptr;
  ASSERT_EQ(codes(submitter.Submit(set, record, &job)), Codes{});
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(queued().size(), 1u);
  EXPECT_FALSE(fs::exists(dir_ + "/JOBS/JB000007"));
  // Each reason to wait on its own.
  struct Case {
    // Every row differs in one field from a job that can run at once (repeat 1, period 0, state 1,
    // next time 0), so each condition is proved by itself.
    std::uint32_t repeat;
    std::uint8_t period, state;
    std::uint32_t next;
  } cases[] = {{2, 0, 1, 0}, {1, 1, 1, 0}, {1, 0, 0, 0}, {1, 0, 1, 4000000000u}};
  // The next time 4000000000 does not fit a signed 32-bit number. Read as signed it would be
  // negative and seem long past, so the comparison has to be unsigned.
  for (const auto& c : cases) {
    std::uint8_t* r = record->current->data;
    qv::put_le32(r + dbjob::kRepeat, c.repeat);
    r[dbjob::kPeriod] = c.period;
    r[dbjob::kState] = c.state;
    qv::put_le32(r + dbjob::kNextTime, c.next);
    EXPECT_EQ(DBJOB_IsDeferred(record), 1) << c.repeat << int(c.period) << int(c.state);
  }
  // Without a record there is nothing to wait for, which agrees with Submit sending such a job
  // straight to the queue.
  EXPECT_EQ(DBJOB_IsDeferred(nullptr), 0);
  JOBQ_FreeJob(job);
  DBREC_Free(record);
  CMD_FreeRestoreParams(set);
}

// Pairs from links are previous and next, with 0 for none. Each step checks both sides, since a
// chain is broken as soon as one neighbour disagrees with the other.
TEST_F(Submission, ChainsAreRelinkedOnlyWhenThePreviousJobChanges) {
  DBREC_Free(new_record(1));
  DBREC_Free(new_record(2));
  DBJOB* third = new_record(3, DBJOB_IDLE, 1, 1);
  EXPECT_EQ(links(1), std::make_pair(0u, 3u));
  EXPECT_EQ(links(3), std::make_pair(1u, 0u));
  // Behind job 2: out of job 1's chain first.
  ZQScheduledJobList list;
  ASSERT_EQ(codes(list.Load(session_.get())), Codes{});
  DBJOB* element = nullptr;
  ASSERT_EQ(list.FindById(3, &element), 1);
  // Only the previous id is changed by hand. The write works out the next ids: job 1 loses its
  // follower and job 2 gains one.
  qv::dbjob_set_u32(element, dbjob::kPrevious, 2);
  ASSERT_EQ(codes(list.WriteJob(element, 1)), Codes{});
  EXPECT_EQ(links(1), std::make_pair(0u, 0u));
  EXPECT_EQ(links(2), std::make_pair(0u, 3u));
  EXPECT_EQ(links(3), std::make_pair(2u, 0u));
  // Job 4 goes between 2 and 3.
  DBREC_Free(new_record(4, DBJOB_IDLE, 1, 2));
  // Job 4 names only job 2 as its previous job, yet it also takes over job 2's follower, and job 3
  // now points back to 4.
  EXPECT_EQ(links(2), std::make_pair(0u, 4u));
  EXPECT_EQ(links(4), std::make_pair(2u, 3u));
  EXPECT_EQ(links(3), std::make_pair(4u, 0u));
  // Written again unchanged: the chain stays.
  ASSERT_EQ(codes(list.Reload()), Codes{});
  // Job 4 was created after the list was loaded, so it can be found only after the reload.
  ASSERT_EQ(list.FindById(4, &element), 1);
  ASSERT_EQ(codes(list.WriteJob(element, 1)), Codes{});
  EXPECT_EQ(links(4), std::make_pair(2u, 3u));
  // A record is never its own previous job.
  ASSERT_EQ(list.FindById(4, &element), 1);
  // The refusal must come before any relinking, which the unchanged pair below confirms.
  qv::dbjob_set_u32(element, dbjob::kPrevious, 4);
  EXPECT_EQ(codes(list.WriteJob(element, 1)), Codes{DB_ERR_JOB_SELF_LINK});
  EXPECT_EQ(links(4), std::make_pair(2u, 3u));
  // Deleting job 4 closes the gap.
  ASSERT_EQ(list.FindById(4, &element), 1);
  ASSERT_EQ(codes(list.DeleteJob(element)), Codes{});
  EXPECT_EQ(links(2), std::make_pair(0u, 3u));
  EXPECT_EQ(links(3), std::make_pair(2u, 0u));
  // The deleted job leaves the loaded list as well, without another reload.
  EXPECT_EQ(list.FindById(4, &element), 0);
  DBREC_Free(third);
}

TEST_F(Submission, HoldAndReleaseAndWhatCannotBeToggled) {
  DBREC_Free(new_record(1));
  DBREC_Free(new_record(2, DBJOB_SUBMITTED));
  ZQScheduledJobList list;
  ASSERT_EQ(codes(list.Load(session_.get())), Codes{});
  DBJOB* one = nullptr;
  DBJOB* two = nullptr;
  ASSERT_EQ(list.FindById(1, &one), 1);
  ASSERT_EQ(list.FindById(2, &two), 1);
  EXPECT_EQ(ZQScheduledJobList::CanToggle(one), 1);
  EXPECT_EQ(ZQScheduledJobList::CanToggle(two), 0);
  ASSERT_EQ(codes(list.ToggleHold(one)), Codes{});
  // Toggling a job that cannot be toggled is not an error. The call succeeds and the state stays
  // as it was.
  ASSERT_EQ(codes(list.ToggleHold(two)), Codes{});
  // Reloading shows the stored states. The element pointers are looked up again after each reload
  // and not carried over from the old contents.
  ASSERT_EQ(codes(list.Reload()), Codes{});
  ASSERT_EQ(list.FindById(1, &one), 1);
  ASSERT_EQ(list.FindById(2, &two), 1);
  EXPECT_EQ(qv::dbjob_state(one), DBJOB_INACTIVE);
  EXPECT_EQ(qv::dbjob_state(two), DBJOB_SUBMITTED);
  // The second toggle takes the job from inactive back to idle, which makes it submittable again.
  ASSERT_EQ(codes(list.ToggleHold(one)), Codes{});
  ASSERT_EQ(codes(list.Reload()), Codes{});
  ASSERT_EQ(list.FindById(1, &one), 1);
  EXPECT_EQ(qv::dbjob_state(one), DBJOB_IDLE);
  EXPECT_EQ(ZQScheduledJobList::IsSubmittable(one), 1);
}

// Sets up three jobs: one idle with a parameter file, one automatic and held, and one waiting
// behind the first. The refusals are tried first, so the queue is known to be empty before the one
// submission that succeeds.
TEST_F(Submission, SubmitNowOfEachState) {
  fs::create_directories(dir_ + "/JOBS");
  const std::string params = dir_ + "/JOBS/JB000001";
  std::ofstream(params) << "/OP=RRA\n\n";
  DBJOB* idle = new_record(1);
  qv::dbjob_set_command_file(idle, params.c_str());
  DBREC_Free(new_record(2, DBJOB_INACTIVE, 1, 0, 1));
  DBREC_Free(new_record(3, DBJOB_IDLE, 1, 1));
  ZQScheduledJobList list;
  ASSERT_EQ(codes(session_->MakeCurrent(1, 0)), Codes{});
  // The command file was set only in memory, so the record is written again before the list loads
  // it.
  ASSERT_EQ(codes(DBJOB_WriteLinked(idle)), Codes{});
  ASSERT_EQ(codes(session_->ReleaseCurrent()), Codes{});
  DBREC_Free(idle);
  ASSERT_EQ(codes(list.Load(session_.get())), Codes{});
  DBJOB* element = nullptr;
  QJOB* job = nullptr;
  // An automatic job that is held.
  ASSERT_EQ(list.FindById(2, &element), 1);
  EXPECT_EQ(codes(list.SubmitNow(element, 0, nullptr, nullptr, &job)), Codes{DB_ERR_JOB_AUTO_HELD});
  EXPECT_EQ(job, nullptr);
  // A job that waits for another: an error, and no queue job.
  ASSERT_EQ(list.FindById(3, &element), 1);
  EXPECT_EQ(codes(list.SubmitNow(element, 0, nullptr, nullptr, &job)),
            (Codes{DB_ERR_JOB_NOT_READY, DB_ERR_JOB_NOT_SUBMITTED}));
  EXPECT_EQ(job, nullptr);
  EXPECT_TRUE(queued().empty());
  // An idle job enters the queue and the record says so.
  ASSERT_EQ(list.FindById(1, &element), 1);
  // The 1 asks for a quiet job. The parameter file has no /Q, so the quiet flag checked below
  // comes from this argument.
  ASSERT_EQ(codes(list.SubmitNow(element, 1, nullptr, nullptr, &job)), Codes{});
  ASSERT_NE(job, nullptr);
  const auto q = queued();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].number, job->jobId.number);
  EXPECT_EQ(q[0].quiet, 1);
  JOBQ_FreeJob(job);
  // Cleared so that the null check at the end says something about the last call.
  job = nullptr;
  ASSERT_EQ(codes(list.Reload()), Codes{});
  ASSERT_EQ(list.FindById(1, &element), 1);
  EXPECT_EQ(qv::dbjob_state(element), DBJOB_SUBMITTED);
  // The record keeps the number of its queue job, which ties the schedule to the entry in the
  // queue.
  EXPECT_EQ(qv::dbjob_u32(element, dbjob::kQueueJob), q[0].number);
  EXPECT_NE(qv::dbjob_u32(element, dbjob::kLastTime), 0u);
  // Submitted, but its queue job is not held by the server.
  EXPECT_EQ(codes(list.SubmitNow(element, 0, nullptr, nullptr, &job)), Codes{DB_ERR_JOB_NOT_HELD});
  EXPECT_EQ(job, nullptr);
}

// The file to remove is derived from the record's id, 5 giving JB000005, and not from the command
// path. A record that points elsewhere therefore cannot cause the loss of a file kept by the user.
TEST_F(Submission, DeletingARecordRemovesOnlyItsOwnFile) {
  fs::create_directories(dir_ + "/JOBS");
  const std::string own = dir_ + "/JOBS/JB000005";
  const std::string other = home_.sub("keep.par");
  std::ofstream(own) << "x\n";
  std::ofstream(other) << "y\n";
  DBREC_Free(new_record(5));
  ZQScheduledJobList list;
  ASSERT_EQ(codes(list.Load(session_.get())), Codes{});
  DBJOB* element = nullptr;
  ASSERT_EQ(list.FindById(5, &element), 1);
  qv::dbjob_set_command_file(element, other.c_str());
  ASSERT_EQ(codes(list.DeleteJob(element)), Codes{});
  EXPECT_FALSE(fs::exists(own));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(list.GetCount(), 0u);
}

}  // namespace
