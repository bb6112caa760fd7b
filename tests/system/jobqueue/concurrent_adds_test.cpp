// Several processes add and change jobs in one queue at once: no job is
// lost, no two jobs share a number or a position, and every job is ready.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "database/testing/db_testing.h"
#include "foundation/collection.h"
#include "foundation/path.h"
#include "jobnet/job_queue.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_home.h"

namespace {

// Forks writer processes that work on one queue directory at the same time, then has the parent
// open the queue and check what they left behind. The writers meet only in the queue itself: each
// opens its own handle after the fork and sends back just a failure count as its exit code. The
// parent creates the queue before forking and collects the exit codes before listing, so the list
// is taken when the writers are finished.
constexpr int kWriters = 4;
constexpr int kJobsEach = 25;

// One writer process: adds its jobs, all at the same target time so that
// every add pushes the others on, and changes every other one it added.
int writer(const std::string& dir, int index) {
  PATH* path = qv::testing::dir_path(dir);
  JOBQ* queue = JOBQ_NewQueue();
  int failures = 0;
  if (ERRREC* err = JOBQ_OpenQueue(queue, path)) {
    EH_Delete(err);
    // A pass of the loop below adds at most one failure, so a count never exceeds 25 and 100 can
    // only mean that the queue did not open.
    return 100;
  }
  for (int i = 0; i < kJobsEach; ++i) {
    QJOB* job = JOBQ_NewJob(JOBQ_RESTORE);
    JOBQ_SetTargetTime(job, 2000000000);
    std::snprintf(job->description, sizeof job->description, "writer %d job %d", index, i);
    if (ERRREC* err = JOBQ_AddJob(queue, job)) {
      EH_Delete(err);
      ++failures;
    } else if (i % 2 == 0) {
      job->controlFlags = JOBQ_USER_HOLD;
      QJOB* stored = nullptr;
      // The add has filled in job->jobId, which is the key for reading the record back; the hold
      // is then set on that fetched record, which must be freed separately from job.
      if (ERRREC* err = JOBQ_FindJob(queue, &job->jobId, &stored)) {
        EH_Delete(err);
        ++failures;
      } else {
        stored->controlFlags = JOBQ_USER_HOLD;
        if (ERRREC* err = JOBQ_UpdateJob(queue, stored)) {
          EH_Delete(err);
          ++failures;
        }
        JOBQ_FreeJob(stored);
      }
    }
    JOBQ_FreeJob(job);
  }
  JOBQ_FreeQueue(queue);
  PATH_Delete(path);
  return failures;
}

TEST(JobQueueProcesses, ConcurrentWritersLoseNoJobAndShareNoPosition) {
  qv::testing::ScopedHome home;
  std::string dir = home.sub("inst");
  std::filesystem::create_directories(dir);
  PATH* path = qv::testing::dir_path(dir);
  ASSERT_EQ(EH_Consume(qv::jobq_create_queue(path, "SERVER", "Shared", 3)), 0u);

  qv::testing::ChildProcess children[kWriters];
  for (int w = 0; w < kWriters; ++w)
    children[w] = qv::testing::ChildProcess::fork([&, w] { return writer(dir, w); });
  for (qv::testing::ChildProcess& child : children) {
    const int code = child.exit_code();
    ASSERT_GE(code, 0) << "a writer did not exit";
    EXPECT_EQ(code, 0) << "failed operations in a writer";
  }

  JOBQ* queue = JOBQ_NewQueue();
  ASSERT_EQ(EH_Consume(JOBQ_OpenQueue(queue, path)), 0u);
  CL* jobs = nullptr;
  ERRREC* warning = nullptr;
  ASSERT_EQ(EH_Consume(JOBQ_ListJobs(queue, &jobs, &warning)), 0u);
  EXPECT_EQ(warning, nullptr);
  EH_Delete(warning);
  std::set<std::uint32_t> numbers, positions;
  std::set<std::string> descriptions;
  int held = 0, count = 0;
  void* element = nullptr;
  for (std::uint32_t i = 0; i < jobs->count; ++i) {
    EH_Delete(CL_Get(jobs, i, &element));
    auto* job = static_cast<QJOB*>(element);
    ++count;
    numbers.insert(job->jobId.number);
    positions.insert(job->position);
    descriptions.insert(job->description);
    EXPECT_EQ(job->state, JOBQ_READY) << job->description;
    if (job->controlFlags == JOBQ_USER_HOLD) ++held;
  }
  // The sets drop duplicates, so a shared number, position or description makes a set smaller than
  // count.
  EXPECT_EQ(count, kWriters * kJobsEach);
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(positions.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(descriptions.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(*positions.begin(), 2000000000u);
  // With 100 jobs the last position is 2000000099; 100 distinct values from 2000000000 to there
  // leave no gap.
  EXPECT_EQ(*positions.rbegin(), 2000000000u + count - 1) << "one unbroken run";
  // Even values of i from 0 to 24 give 13 holds a writer, 52 in all.
  EXPECT_EQ(held, kWriters * ((kJobsEach + 1) / 2));
  std::uint16_t counted = 0;
  ASSERT_EQ(EH_Consume(JOBQ_GetJobCount(queue, &counted)), 0u);
  EXPECT_EQ(counted, count);
  JOBQ_FreeJobList(jobs);
  JOBQ_FreeQueue(queue);
  PATH_Delete(path);
}

}  // namespace
