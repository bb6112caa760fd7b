// The Automatic command over a real installation: only the scheduled job
// marked automatic is submitted, attended or unattended as the operator
// answers; Cancel submits nothing; a job already in the queue is submitted
// again only when the operator confirms; without an automatic job nothing
// is submitted and the operator is told.
#include "console/automatic_command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "database/job_records.h"
#include "database/testing/db_testing.h"
#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "jobnet/job_queue.h"
#include "jobnet/scheduled_jobs.h"
#include "jobnet/session_access.h"
#include "jobnet/testing/make_installation.h"
#include "platform/byte_codec.h"
#include "platform/testing/scoped_home.h"

namespace {

class Automatic : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.sub("inst");
    ASSERT_EQ(qv::testing::make_installation(dir_), 0u);
    std::filesystem::create_directories(dir_ + "/JOBS");
    session_ = std::make_unique<qv::DirectSession>(dir_.c_str());
  }
  void Schedule(std::uint32_t id, std::uint8_t automatic) {
    const std::string params = dir_ + "/JOBS/JB00000" + std::to_string(id);
    std::ofstream(params) << "/OP=RRA\n\n";
    ASSERT_EQ(EH_Consume(session_->MakeCurrent(1, 0)), 0u);
    DBJOB* job = DBJOB_New(session_->GetControlDatabase(), CDB_KEY_JOB_ID);
    std::uint8_t* r = job->current->data;
    std::memset(r, 0, dbjob::kSize);
    qv::put_le32(r + dbjob::kId, id);
    std::snprintf(reinterpret_cast<char*>(r + dbjob::kLabel), 32, "Job %u", id);
    qv::put_le32(r + dbjob::kServiceType, JOBQ_RESTORE);
    qv::put_le32(r + dbjob::kRepeat, 1);
    r[dbjob::kState] = DBJOB_IDLE;
    r[dbjob::kAutomatic] = automatic;
    job->current->length = dbjob::kSize;
    qv::dbjob_set_command_file(job, params.c_str());
    ASSERT_EQ(EH_Consume(DBJOB_WriteLinked(job)), 0u);
    DBREC_Free(job);
    ASSERT_EQ(EH_Consume(session_->ReleaseCurrent()), 0u);
  }
  // The quiet flag of every queued job.
  std::vector<int> Queued() {
    JOBQ* queue = JOBQ_NewQueue();
    PATH* path = PATH_New(1024);
    PATH_SetText(path, dir_.c_str());
    EXPECT_EQ(EH_Consume(JOBQ_OpenQueue(queue, path)), 0u);
    PATH_Delete(path);
    CL* jobs = nullptr;
    EXPECT_EQ(EH_Consume(JOBQ_ListJobs(queue, &jobs)), 0u);
    std::vector<int> out;
    void* element = nullptr;
    for (std::uint32_t i = 0; jobs && i < jobs->count; ++i) {
      EH_Delete(CL_Get(jobs, i, &element));
      out.push_back(static_cast<QJOB*>(element)->quiet);
    }
    JOBQ_FreeJobList(jobs);
    JOBQ_FreeQueue(queue);
    return out;
  }
  // Runs the command with these answers, in order; the questions asked go
  // to `asked`, the jobs whose windows open to `opened`.
  std::uint32_t Run(std::vector<int> answers) {
    qv::console::AutomaticAsk ask;
    ask.question = "question";
    ask.resubmit = "resubmit";
    ask.none = "none";
    ask.box = [this, answers](const std::string& text, unsigned) mutable {
      asked.push_back(text);
      if (answers.empty()) return 1;
      const int a = answers.front();
      answers.erase(answers.begin());
      return a;
    };
    return EH_Consume(qv::console::SubmitAutomatic(session_.get(), ask, [this](QJOB* job) {
      opened.push_back(job->jobId.number);
      JOBQ_FreeJob(job);
    }));
  }
  qv::testing::ScopedHome home_;
  std::string dir_;
  std::unique_ptr<qv::DirectSession> session_;
  std::vector<std::string> asked;
  std::vector<std::uint32_t> opened;
};

TEST_F(Automatic, TheAnswerDecidesWhetherAndHowTheAutomaticJobRuns) {
  const struct {
    int answer;
    std::vector<int> queued;  // quiet flags
  } cases[] = {{2, {}}, {7, {1}}, {6, {0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    TearDown();
    std::filesystem::remove_all(dir_);
    SetUp();
    asked.clear();
    opened.clear();
    Schedule(1, 0);  // a scheduled job that is not the automatic one
    Schedule(2, 1);
    EXPECT_EQ(Run({c.answer}), 0u);
    EXPECT_EQ(asked, std::vector<std::string>{"question"});
    EXPECT_EQ(Queued(), c.queued);
    EXPECT_EQ(opened.size(), c.queued.size());
  }
}

TEST_F(Automatic, WithoutAnAutomaticJobNothingIsSubmitted) {
  Schedule(1, 0);
  EXPECT_EQ(Run({6}), 0u);
  EXPECT_EQ(asked, std::vector<std::string>{"none"});
  EXPECT_TRUE(Queued().empty());
  EXPECT_TRUE(opened.empty());
}

}  // namespace
