// The job server emulator takes queued jobs in order and hands each to a
// job program: registration under the job's operation id, the run request
// with the job's fields, the result, and the job leaving the queue.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "database/testing/db_testing.h"
#include "emulators/jobserver/job_server.h"
#include "foundation/collection.h"
#include "foundation/path.h"
#include "jobnet/job_queue.h"
#include "platform/testing/scoped_home.h"

namespace {

// Drives the job server emulator step by step from the test's own thread, so jobs start and finish
// only while run_until is stepping it. Jobs enter through a separate queue handle on the same
// directory, and the tests compare the server's list of finished jobs with what that handle still
// finds queued. The server has to be opened before the queue handle, since the fixture itself
// makes only the directory.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.sub("inst");
    std::filesystem::create_directories(dir_);
    server_ = std::make_unique<qv::jobserver::JobServer>(dir_);
    server_->SetProgram(JOBQ_RESTORE, QV_TEST_JOB_PROGRAM);
    ASSERT_EQ(EH_Consume(server_->Open()), 0u);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/jobSrvr.Flg"));
    PATH* path = qv::testing::dir_path(dir_);
    queue_ = JOBQ_NewQueue();
    ASSERT_EQ(EH_Consume(JOBQ_OpenQueue(queue_, path)), 0u);
    PATH_Delete(path);
  }
  void TearDown() override {
    JOBQ_FreeQueue(queue_);
    server_->Close();
  }

  // Adds a job whose parameter file asks for the result code.
  std::uint32_t add(const char* name, std::uint16_t type, std::int16_t priority, unsigned code,
                    std::uint16_t hold = 0, std::uint32_t target = JOBQ_NO_TARGET_TIME) {
    std::string params = home_.sub(std::string(name) + ".par");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // job is added. The code is written in decimal: 0x220037 becomes CODE=2228279.
    std::ofstream(params) << "CODE=" << code << "\n";
    QJOB* job = JOBQ_NewJob(type);
    PATH_SetText(job->parameterPath, params.c_str());
    job->priority = priority;
    job->controlFlags = hold;
    if (target != JOBQ_NO_TARGET_TIME) JOBQ_SetTargetTime(job, target);
    EH_Delete(JOBQ_SetNetMessageNotify(job, "OPS", "SRV"));
    EH_Delete(JOBQ_SetEmailNotify(job, "ops@example.org", 1));
    job->quiet = 1;
    EXPECT_EQ(EH_Consume(JOBQ_AddJob(queue_, job)), 0u);
    // The number is assigned by the add, and has to be read before the job is freed.
    std::uint32_t number = job->jobId.number;
    JOBQ_FreeJob(job);
    return number;
  }

  // Running into the 30 s limit is not reported here, so callers must check the size of Finished()
  // themselves. The extra steps at the end give a job that should stay queued the chance to start
  // and spoil the later checks.
  void run_until(std::size_t finished) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server_->Finished().size() < finished && std::chrono::steady_clock::now() < end) {
      server_->Step(20);
    }
    for (int i = 0; i < 10; ++i) server_->Step(10);  // nothing further starts
  }

  std::vector<std::uint32_t> queued() {
    CL* jobs = nullptr;
    EXPECT_EQ(EH_Consume(JOBQ_ListJobs(queue_, &jobs)), 0u);
    std::vector<std::uint32_t> out;
    void* element = nullptr;
    // If listing failed, jobs is still null and the result is an empty vector, with the failure
    // already recorded by the expectation above.
    for (std::uint32_t i = 0; jobs && i < jobs->count; ++i) {
      EH_Delete(CL_Get(jobs, i, &element));
      out.push_back(static_cast<QJOB*>(element)->jobId.number);
    }
    JOBQ_FreeJobList(jobs);
    return out;
  }

  qv::testing::ScopedHome home_;
  std::string dir_;
  std::unique_ptr<qv::jobserver::JobServer> server_;
  JOBQ* queue_ = nullptr;
};

TEST_F(DispatchTest, RunnableJobsRunByPriorityThenPositionAndLeaveTheQueue) {
  // Target times in the past fix the positions: low2 lies after low.
  const auto now = static_cast<std::uint32_t>(std::time(nullptr));
  // low2 is added first and high has the latest target time of the three, so neither the order of
  // adding nor position alone would give the expected high, low, low2.
  std::uint32_t low2 = add("low2", JOBQ_RESTORE, -10, 0x220037, 0, now - 50);
  std::uint32_t low = add("low", JOBQ_RESTORE, -10, 0, 0, now - 100);
  std::uint32_t high = add("high", JOBQ_RESTORE, 0, 7, 0, now - 10);
  // These three have priority 0, above the two low jobs, so the server must pass over them instead
  // of waiting for them. One is on hold, one has a target time far in the future, and one is of a
  // type for which SetUp registered no program.
  std::uint32_t held = add("held", JOBQ_RESTORE, 0, 1, JOBQ_USER_HOLD);
  std::uint32_t later = add("later", JOBQ_RESTORE, 0, 1, 0, 4000000000u);
  std::uint32_t other = add("other", JOBQ_UTILITY, 0, 1);

  run_until(3);
  const auto& finished = server_->Finished();
  ASSERT_EQ(finished.size(), 3u);
  EXPECT_EQ(finished[0].jobNumber, high);
  EXPECT_EQ(finished[1].jobNumber, low);
  EXPECT_EQ(finished[2].jobNumber, low2);
  for (const auto& f : finished) {
    EXPECT_TRUE(f.answered) << f.jobNumber;
    // The exit status is 0 even for the jobs that end with code 7 or 0x220037: the job's result
    // travels in the answer, not in the exit status.
    EXPECT_EQ(f.exitStatus, 0) << f.jobNumber;
    EXPECT_EQ(f.result.flags, 1);
    EXPECT_EQ(f.opid.step, 1);
    EXPECT_EQ(f.opid.job.number, f.jobNumber);
  }
  EXPECT_EQ(finished[0].result.code, 7u);
  EXPECT_EQ(finished[1].result.code, 0u);
  EXPECT_EQ(finished[2].result.code, 0x220037u);
  EXPECT_FALSE(server_->Running());

  // The held, the deferred and the job without a program stay queued.
  EXPECT_EQ(queued(), (std::vector<std::uint32_t>{held, later, other}));
  // The run request carried the job's fields and its own parameter-file copy,
  // which is gone with the job.
  std::ifstream log(dir_ + "/requests.log");
  // The first entry belongs to high, which ran first. Its fields are split at white space and
  // match the fixed values that add() gives each job.
  std::string number, quiet, recipient, server, mail, path;
  ASSERT_TRUE(log >> number >> quiet >> recipient >> server >> mail >> path);
  EXPECT_EQ(number, std::to_string(high));
  EXPECT_EQ(quiet, "1");
  EXPECT_EQ(recipient, "OPS");
  EXPECT_EQ(server, "SRV");
  EXPECT_EQ(mail, "ops@example.org");
  // rfind with start 0 matches only at the beginning, so this is a prefix test: the path must lie
  // under the queue directory, not be the .par file written by add().
  EXPECT_EQ(path.rfind(dir_ + "/jobFiles/TMP", 0), 0u) << path;
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(DispatchTest, AProgramThatCannotStartEndsItsJob) {
  // The fixture's server is closed before another opens on the same directory, while the queue
  // handle from SetUp stays in use.
  server_->Close();
  server_ = std::make_unique<qv::jobserver::JobServer>(dir_);
  server_->SetProgram(JOBQ_RESTORE, home_.sub("no-such-program"));
  ASSERT_EQ(EH_Consume(server_->Open()), 0u);
  std::uint32_t job = add("job", JOBQ_RESTORE, 0, 0);
  run_until(1);
  ASSERT_EQ(server_->Finished().size(), 1u);
  EXPECT_EQ(server_->Finished()[0].jobNumber, job);
  // A failed start still counts as finished, told apart by the missing answer and the nonzero
  // status, and the job does not stay queued for another try.
  EXPECT_FALSE(server_->Finished()[0].answered);
  EXPECT_NE(server_->Finished()[0].exitStatus, 0);
  EXPECT_TRUE(queued().empty());
}

}  // namespace
