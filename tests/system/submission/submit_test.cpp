// A restore set submitted at once, and one kept as a scheduled job and then
// submitted from the schedule list, both end in the queue, and the job
// server emulator starts the job program for each.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "database/testing/db_testing.h"
#include "emulators/jobserver/job_server.h"
#include "jobnet/job_parm_kinds.h"
#include "jobnet/job_queue.h"
#include "jobnet/job_submission.h"
#include "jobnet/scheduled_jobs.h"
#include "jobnet/session_access.h"
#include "jobnet/testing/make_installation.h"
#include "platform/byte_codec.h"
#include "platform/testing/scoped_home.h"

namespace {

// Each test gets a fresh installation and an emulated job server opened on it, with a test program
// set for restore jobs. The server runs in the test's own thread and does nothing until Step is
// called, so a test submits first and then drives it with run_until. Finished() holds the outcome,
// matched to the submission by job number.
class SubmitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.sub("inst");
    ASSERT_EQ(qv::testing::make_installation(dir_, false), 0u);
    server_ = std::make_unique<qv::jobserver::JobServer>(dir_);
    server_->SetProgram(JOBQ_RESTORE, QV_TEST_JOB_PROGRAM);
    ASSERT_EQ(EH_Consume(server_->Open()), 0u);
  }
  void TearDown() override { server_->Close(); }

  // The caller owns the set and frees it with CMD_FreeRestoreParams. ParseArgument returns 1 for
  // an option it has taken.
  static JOBPARM_RESTORE* restore_set() {
    JOBPARM_RESTORE* set = CMD_NewRestoreParams();
    for (const char* option : {"/OP=RRA", "/Q"}) EXPECT_EQ(set->ParseArgument(option), 1);
    return set;
  }
  // Gives up after 30 seconds without failing, so callers check the size of Finished() themselves.
  void run_until(std::size_t finished) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server_->Finished().size() < finished && std::chrono::steady_clock::now() < end)
      server_->Step(20);
  }

  qv::testing::ScopedHome home_;
  std::string dir_;
  std::unique_ptr<qv::jobserver::JobServer> server_;
};

TEST_F(SubmitTest, AnImmediateSubmissionStartsTheJobProgram) {
  JOBPARM_RESTORE* set = restore_set();
  QJOB* job = nullptr;
  ASSERT_EQ(EH_Consume(qv::submit_job_now(dir_.c_str(), set, &job)), 0u);
  ASSERT_NE(job, nullptr);
  run_until(1);
  ASSERT_EQ(server_->Finished().size(), 1u);
  const auto& done = server_->Finished()[0];
  // The number ties the finished entry to this submission, so job is freed after the comparison.
  EXPECT_EQ(done.jobNumber, job->jobId.number);
  EXPECT_TRUE(done.answered);
  EXPECT_EQ(done.exitStatus, 0);
  EXPECT_EQ(done.result.code, 0u);
  JOBQ_FreeJob(job);
  CMD_FreeRestoreParams(set);
}

TEST_F(SubmitTest, AScheduledJobIsKeptThenSubmittedFromTheList) {
  qv::DirectSession session(dir_.c_str());
  // A job that repeats waits in the schedule with its file in JOBS.
  ASSERT_EQ(EH_Consume(session.MakeCurrent(1, 0)), 0u);
  qv::RecordPtr<DBJOB> record(DBJOB_New(session.GetControlDatabase(), CDB_KEY_JOB_ID));
  ASSERT_EQ(EH_Consume(DBJOB_Prepare(record.get(), "Nightly restore", JOBQ_RESTORE)), 0u);
  qv::put_le32(record->current->data + dbjob::kRepeat, 2);
  ASSERT_EQ(EH_Consume(session.ReleaseCurrent()), 0u);
  const std::uint32_t id = qv::dbjob_id(record.get());

  JOBPARM_RESTORE* set = restore_set();
  ZQJobSubmitter submitter(&session);
  QJOB* none = nullptr;
  ASSERT_EQ(EH_Consume(submitter.Submit(set, record.get(), &none)), 0u);
  // A job that goes into the schedule has no queue entry yet, so the pointer stays null; the file
  // in JOBS shows that the parameters were kept.
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/JOBS/" + qv::dbjob_file_name(id)));
  // Ten steps give the server the chance to start something, so the empty list means that nothing
  // was queued.
  for (int i = 0; i < 10; ++i) server_->Step(10);
  EXPECT_TRUE(server_->Finished().empty());

  ZQScheduledJobList list;
  ASSERT_EQ(EH_Consume(list.Load(&session)), 0u);
  DBJOB* element = nullptr;
  ASSERT_EQ(list.FindById(id, &element), 1);
  EXPECT_EQ(ZQScheduledJobList::IsSubmittable(element), 1);
  QJOB* job = nullptr;
  // Here a queue job does come back, unlike from Submit above, and its number is what the finished
  // entry and the schedule record are checked against.
  ASSERT_EQ(EH_Consume(list.SubmitNow(element, 1, nullptr, nullptr, &job)), 0u);
  ASSERT_NE(job, nullptr);
  run_until(1);
  ASSERT_EQ(server_->Finished().size(), 1u);
  EXPECT_EQ(server_->Finished()[0].jobNumber, job->jobId.number);
  EXPECT_TRUE(server_->Finished()[0].answered);
  // The schedule record remembers its queue job; its file stays for the
  // next run.
  ASSERT_EQ(EH_Consume(list.Reload()), 0u);
  // Looked up again after the Reload and not through the earlier pointer, so the state and queue
  // number come from the record as it was stored.
  ASSERT_EQ(list.FindById(id, &element), 1);
  EXPECT_EQ(qv::dbjob_state(element), DBJOB_SUBMITTED);
  EXPECT_EQ(qv::dbjob_u32(element, dbjob::kQueueJob), job->jobId.number);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/JOBS/" + qv::dbjob_file_name(id)));
  JOBQ_FreeJob(job);
  CMD_FreeRestoreParams(set);
}

}  // namespace
