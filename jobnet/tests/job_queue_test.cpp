// The job queue: its two records against their tables, opening, listing,
// the order of entries, job numbers, the limits and every failure of an add.
#include "jobnet/job_queue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "database/testing/db_testing.h"
#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "platform/byte_codec.h"
#include "platform/testing/scoped_home.h"

namespace {

using qv::testing::dir_path;

// Flattens an error chain into its codes, head first, and frees it, so a chain may be passed here
// only once. Success is a null chain and gives an empty vector, which is why the tests compare
// with an empty list. The cause stands first and the outermost call last, as in FULL, NO_NUMBER,
// INSERT, ADD.
std::vector<std::uint32_t> codes(ERRREC* chain) {
  std::vector<std::uint32_t> out;
  for (ERRREC* r = chain; r; r = r->next) out.push_back(r->code);
  EH_Delete(chain);
  return out;
}

// Gives every test a home directory of its own with a new, open and empty queue in "inst". Tests
// reach the queue through queue_ and the files behind it through dir_.
class JobQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.sub("inst");
    std::filesystem::create_directories(dir_);
    PATH* path = dir_path(dir_);
    // The 3 becomes the control flags at offset 264 of the header. With 2 in their place the queue
    // refuses new jobs, so the tests that add jobs depend on this value.
    ASSERT_EQ(codes(qv::jobq_create_queue(path, "JOBSERVER", "Test queue", 3)),
              std::vector<std::uint32_t>{});
    queue_ = JOBQ_NewQueue();
    ASSERT_EQ(codes(JOBQ_OpenQueue(queue_, path)), std::vector<std::uint32_t>{});
    PATH_Delete(path);
  }
  void TearDown() override { JOBQ_FreeQueue(queue_); }

  // Changes header fields directly, as the job server or damage would.
  void edit_header(const std::function<void(std::uint8_t*)>& edit) {
    // Search, change and write happen under one lock, so that the record written back is the one
    // that was read. The callback gets the raw record: offsets count from the start of the header,
    // and callers store numbers little-endian.
    ASSERT_EQ(codes(DB_Lock(queue_->database)), std::vector<std::uint32_t>{});
    DBJOBQ* header = DBJOBQ_NewCursor(queue_->database);
    ASSERT_EQ(codes(DBREC_Search(header, DBKEY_Find, nullptr)), std::vector<std::uint32_t>{});
    edit(header->current->data);
    EXPECT_EQ(codes(DBREC_Write(header)), std::vector<std::uint32_t>{});
    DBREC_Free(header);
    EXPECT_EQ(codes(DB_Unlock(queue_->database)), std::vector<std::uint32_t>{});
  }

  // Returns the job even when the add is refused, so the caller frees it in either case. A
  // successful add fills in the number and state, which tests read from the returned job. The
  // expected codes run from cause to outermost call, and an empty list means success.
  QJOB* add(std::uint32_t target = JOBQ_NO_TARGET_TIME, std::vector<std::uint32_t> expect = {}) {
    QJOB* job = JOBQ_NewJob(JOBQ_RESTORE);
    if (target != JOBQ_NO_TARGET_TIME) JOBQ_SetTargetTime(job, target);
    EXPECT_EQ(codes(JOBQ_AddJob(queue_, job)), expect);
    return job;
  }

  // Returns copies, which the caller frees with free_all. A warning comes back through its own
  // pointer, apart from the error chain, because a listing can succeed and still have something to
  // report.
  std::vector<QJOB*> list(ERRREC** warning = nullptr) {
    CL* jobs = nullptr;
    EXPECT_EQ(codes(JOBQ_ListJobs(queue_, &jobs, warning)), std::vector<std::uint32_t>{});
    std::vector<QJOB*> out;
    void* element = nullptr;
    for (std::uint32_t i = 0; jobs && i < jobs->count; ++i) {
      EH_Delete(CL_Get(jobs, i, &element));
      // Each element is copied before the list is freed, so the result does not depend on the
      // list's memory.
      out.push_back(JOBQ_CopyJob(static_cast<QJOB*>(element)));
    }
    JOBQ_FreeJobList(jobs);
    return out;
  }
  // Empties the vector too, so that no freed pointers stay in it and it can take the next listing.
  static void free_all(std::vector<QJOB*>& jobs) {
    for (QJOB* j : jobs) JOBQ_FreeJob(j);
    jobs.clear();
  }

  qv::testing::ScopedHome home_;
  std::string dir_;
  JOBQ* queue_ = nullptr;
};

// Fills the fields with values that differ from one another, so that a shifted or swapped field
// shows up at its offset. Strings are checked as zero-terminated text and numbers as little-endian
// bytes.
TEST_F(JobQueueTest, AnEntryLiesAtTheOffsetsOfItsTable) {
  QJOB* job = JOBQ_NewJob(JOBQ_BACKUP);
  std::snprintf(job->host, sizeof job->host, "HOST");
  std::snprintf(job->submitter, sizeof job->submitter, "DOM\\USER");
  job->targetTime = 0x11223344;
  job->entryTime = 0x55667788;
  job->state = JOBQ_READY;
  job->position = 0x01020304;
  job->controlFlags = JOBQ_OPERATOR_HOLD;
  std::snprintf(job->fileName, sizeof job->fileName, "TMP00042");
  std::snprintf(job->description, sizeof job->description, "Nightly");
  job->serviceType = JOBQ_RESTORE;
  job->operation = 0x1209;
  job->priority = -3;
  std::snprintf(job->messageName, sizeof job->messageName, "MSG");
  std::snprintf(job->emailName, sizeof job->emailName, "ops@example.org");
  std::snprintf(job->messageServer, sizeof job->messageServer, "SRV");
  job->notifyType = 3;
  job->reportType = 2;
  job->quiet = 1;
  DBJOBQJOB* entry = nullptr;
  ASSERT_EQ(codes(JOBQ_JobToRecord(queue_, job, &entry)), std::vector<std::uint32_t>{});
  const std::uint8_t* r = entry->current->data;
  EXPECT_EQ(entry->current->capacity, 460);
  EXPECT_STREQ(reinterpret_cast<const char*>(r + 0), "HOST");
  EXPECT_STREQ(reinterpret_cast<const char*>(r + 49), "DOM\\USER");
  EXPECT_EQ(qv::get_le32(r + 100), 0x11223344u);
  EXPECT_EQ(qv::get_le32(r + 104), 0x55667788u);
  // State and hold flag are compared with plain numbers, 1 for READY and 2 for the operator hold,
  // because the number is what the record stores. Renumbering a constant would fail here, as it
  // would misread existing queues.
  EXPECT_EQ(qv::get_le16(r + 108), 1);
  EXPECT_EQ(qv::get_le32(r + 112), 0x01020304u);
  EXPECT_EQ(qv::get_le16(r + 116), 2);
  EXPECT_STREQ(reinterpret_cast<const char*>(r + 118), "TMP00042");
  EXPECT_STREQ(reinterpret_cast<const char*>(r + 131), "Nightly");
  // Job ids are stored as text. Twenty characters and a zero take 21 bytes, so the id at 231 ends
  // exactly where the one at 252 begins. Both have their full length although this job was never
  // given a number.
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(r + 231)), 20u);
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(r + 252)), 20u);
  EXPECT_EQ(qv::get_le16(r + 274), 2);
  EXPECT_EQ(qv::get_le16(r + 276), 0x1209);
  // Without the cast the 16-bit value would be read as unsigned, and -3 would appear as 65533.
  EXPECT_EQ(static_cast<std::int16_t>(qv::get_le16(r + 278)), -3);
  EXPECT_STREQ(reinterpret_cast<const char*>(r + 280), "MSG");
  EXPECT_STREQ(reinterpret_cast<const char*>(r + 329), "ops@example.org");
  EXPECT_STREQ(reinterpret_cast<const char*>(r + 405), "SRV");
  EXPECT_EQ(r[454], 3);
  EXPECT_EQ(r[455], 2);
  EXPECT_EQ(r[456], 1);
  // The position key sorts by value: most significant byte first.
  DBKEY* key = DBREC_Key(entry, JOBQ_KEY_POSITION);
  // The record holds this position as the bytes 4, 3, 2, 1 and the key holds it as 1, 2, 3, 4.
  // Keys compared byte by byte need that order: stored little-endian, 256 (0, 1) would sort before
  // 1 (1, 0).
  entry->ExtractKey(key, entry->current);
  EXPECT_EQ(std::vector<std::uint8_t>(key->data, key->data + 4),
            (std::vector<std::uint8_t>{1, 2, 3, 4}));
  DBREC_Free(entry);
  JOBQ_FreeJob(job);
}

// Reads back the header that SetUp created. The later tests rely on three of these offsets when
// they edit it: 264 for the control flags, 1340 for the number of jobs and 1344 for the last job
// number given out.
TEST_F(JobQueueTest, TheHeaderLiesAtTheOffsetsOfItsTable) {
  DBJOBQ* header = DBJOBQ_NewCursor(queue_->database);
  ASSERT_EQ(codes(DBREC_Search(header, DBKEY_Find, nullptr)), std::vector<std::uint32_t>{});
  const std::uint8_t* h = header->current->data;
  // The last job number lies at 1344 and takes four bytes, which ends the record at 1348.
  EXPECT_EQ(header->current->length, 1348);
  EXPECT_EQ(qv::get_le16(h + 0), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(h + 8), "Test queue");
  EXPECT_EQ(qv::get_le16(h + 264), 3);
  EXPECT_STREQ(reinterpret_cast<const char*>(h + 266), "JOBSERVER");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h + 315)), dir_);
  EXPECT_EQ(qv::get_le16(h + 1340), 0);
  EXPECT_EQ(qv::get_le32(h + 1344), 0u);
  DBREC_Free(header);
  EXPECT_STREQ(queue_->serverName, "JOBSERVER");
  char description[129];
  EXPECT_EQ(codes(JOBQ_GetQueueDescription(queue_, description)), std::vector<std::uint32_t>{});
  EXPECT_STREQ(description, "Test queue");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/jobFiles"));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/jqnx.KVB"));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/jqdb.KVB"));
}

TEST_F(JobQueueTest, ADirectoryWithoutAQueueIsNotOpened) {
  std::filesystem::create_directories(home_.sub("empty"));
  PATH* path = dir_path(home_.sub("empty"));
  JOBQ* other = JOBQ_NewQueue();
  std::vector<std::uint32_t> chain = codes(JOBQ_OpenQueue(other, path));
  // The codes in front come from lower layers and are not fixed here. Only the two added last, by
  // the verification and by the open itself, belong to the queue.
  ASSERT_GE(chain.size(), 3u);
  EXPECT_EQ(chain[chain.size() - 2], JOBQ_ERR_VERIFY);
  EXPECT_EQ(chain.back(), JOBQ_ERR_OPEN);
  EXPECT_FALSE(other->open);
  // A closed queue is refused with a single code, so the null count pointer does not matter here.
  EXPECT_EQ(codes(JOBQ_GetJobCount(other, nullptr)), std::vector<std::uint32_t>{JOBQ_ERR_NOT_OPEN});
  JOBQ_FreeQueue(other);
  PATH_Delete(path);
}

// Traces three adds. The first gets 2000000000, then the second asks for the same place and pushes
// it to 2000000001. The third asks for 2000000001 and pushes it again, to 2000000002. The newest
// job wins the place it wants, and the occupant yields.
TEST_F(JobQueueTest, JobsAreOrderedByPositionAndAnOccupiedPositionPushesTheOccupantOn) {
  EXPECT_TRUE(list().empty());
  QJOB* first = add(2000000000);
  QJOB* second = add(2000000000);
  QJOB* third = add(2000000001);
  EXPECT_EQ(first->state, JOBQ_READY);
  // Positions are read from a new listing because the later adds changed the stored entry of the
  // first job.
  std::vector<QJOB*> jobs = list();
  ASSERT_EQ(jobs.size(), 3u);
  // Listed in job-id order: first, second, third.
  EXPECT_EQ(jobs[0]->jobId.number, first->jobId.number);
  EXPECT_EQ(jobs[1]->position, 2000000000u) << "the second takes the first's place";
  EXPECT_EQ(jobs[2]->position, 2000000001u) << "the third takes the place it asked for";
  EXPECT_EQ(jobs[0]->position, 2000000002u) << "and the first moves on again";
  for (QJOB* j : jobs) EXPECT_EQ(j->state, JOBQ_READY);
  std::uint16_t count = 0;
  EXPECT_EQ(codes(JOBQ_GetJobCount(queue_, &count)), std::vector<std::uint32_t>{});
  EXPECT_EQ(count, 3);
  free_all(jobs);
  for (QJOB* j : {first, second, third}) JOBQ_FreeJob(j);
}

// The next number is the last one in the header plus one, with 1 following 10000, and numbers
// still in use are passed over. Each edit of offset 1344 sets the starting point for the adds
// after it.
TEST_F(JobQueueTest, JobNumbersWrapAndSkipNumbersInUse) {
  struct Case {
    std::uint32_t last;
    std::vector<std::uint32_t> expected;
  };
  // From 10000 the next is 1; with 5 and 6 queued after 4, the next is 7.
  edit_header([](std::uint8_t* h) { qv::put_le32(h + 1344, 9999); });
  // Starting from 9999, the first add gets 10000 and the second wraps round to 1.
  QJOB* a = add();
  QJOB* b = add();
  EXPECT_EQ(a->jobId.number, 10000u);
  EXPECT_EQ(b->jobId.number, 1u);
  edit_header([](std::uint8_t* h) { qv::put_le32(h + 1344, 4); });
  QJOB* c = add();
  QJOB* d = add();
  EXPECT_EQ(c->jobId.number, 5u);
  EXPECT_EQ(d->jobId.number, 6u);
  // Going back to 4 makes 5 and 6 the next candidates. Both are still queued, so the search ends
  // at 7.
  edit_header([](std::uint8_t* h) { qv::put_le32(h + 1344, 4); });
  QJOB* e = add();
  EXPECT_EQ(e->jobId.number, 7u);
  edit_header([](std::uint8_t* h) { qv::put_le32(h + 1344, 9999); });
  // Here the search has to go on across the wrap: 10000 is taken, then 1 is taken, and 2 is free.
  QJOB* f = add();
  EXPECT_EQ(f->jobId.number, 2u) << "10000 and 1 are taken";
  // Freeing these objects does not take the jobs out of the queue, so it has no bearing on which
  // numbers are in use.
  for (QJOB* j : {a, b, c, d, e, f}) JOBQ_FreeJob(j);
}

TEST_F(JobQueueTest, AFullQueueRefusesAJobAndKeepsNothingOfIt) {
  // Only the count in the header is raised, to 1000, while the queue holds no entry. The limit is
  // therefore judged by that count and not by counting entries, which spares the test a thousand
  // adds.
  edit_header([](std::uint8_t* h) { qv::put_le16(h + 1340, 1000); });
  QJOB* job =
      add(JOBQ_NO_TARGET_TIME, {JOBQ_ERR_FULL, JOBQ_ERR_NO_NUMBER, JOBQ_ERR_INSERT, JOBQ_ERR_ADD});
  JOBQ_FreeJob(job);
  // The listing still succeeds although the header claims 1000 jobs and none is found.
  std::vector<QJOB*> jobs = list();
  EXPECT_TRUE(jobs.empty());
}

// With flags 2 the add is turned away before a number is sought: the chain has no code from the
// insert step, unlike that of a full queue.
TEST_F(JobQueueTest, AQueueForServiceOnlyRefusesNewJobs) {
  edit_header([](std::uint8_t* h) { qv::put_le16(h + 264, 2); });
  std::uint16_t flags = 0;
  EXPECT_EQ(codes(JOBQ_GetControlFlags(queue_, &flags)), std::vector<std::uint32_t>{});
  EXPECT_EQ(flags, 2);
  JOBQ_FreeJob(add(JOBQ_NO_TARGET_TIME, {JOBQ_ERR_ADD_REFUSED, JOBQ_ERR_ADD}));
}

TEST_F(JobQueueTest, TheParameterFileIsCopiedPrivatelyIntoJobFiles) {
  std::string source = home_.sub("params.txt");
  std::ofstream(source) << "/OP=RF\n/RR=SRV/VOL:\\DIR\n";
  QJOB* job = JOBQ_NewJob(JOBQ_RESTORE);
  // Setting parameterPath is what makes the add copy a file. The jobs that add() creates leave it
  // unset.
  PATH_SetText(job->parameterPath, source.c_str());
  ASSERT_EQ(codes(JOBQ_AddJob(queue_, job)), std::vector<std::uint32_t>{});
  // A search backwards from position 0 can match only at the start, so this asks whether the name
  // begins with TMP.
  ASSERT_EQ(std::string(job->fileName).rfind("TMP", 0), 0u);
  std::string copy = dir_ + "/jobFiles/" + job->fileName;
  std::ifstream in(copy);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "/OP=RF\n/RR=SRV/VOL:\\DIR\n");
  struct stat st;
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  // The mode must be 0600 exactly: the owner may read and write the copy, and nobody else has
  // access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The entry stores a bare file name. This call turns it into the full path below jobFiles.
  std::string resolved;
  EXPECT_EQ(codes(qv::jobq_job_file_path(queue_, job->fileName, &resolved)),
            std::vector<std::uint32_t>{});
  EXPECT_EQ(resolved, copy);
  // A second job gets a copy of its own.
  QJOB* second = JOBQ_NewJob(JOBQ_RESTORE);
  PATH_SetText(second->parameterPath, source.c_str());
  ASSERT_EQ(codes(JOBQ_AddJob(queue_, second)), std::vector<std::uint32_t>{});
  EXPECT_STRNE(second->fileName, job->fileName);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/jobFiles/" + second->fileName));
  std::vector<QJOB*> jobs = list();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_STREQ(jobs[0]->fileName, job->fileName);
  EXPECT_STREQ(jobs[1]->fileName, second->fileName);
  free_all(jobs);
  // The job server removes a job with its copy.
  ASSERT_EQ(codes(qv::jobq_remove_job(queue_, &job->jobId)), std::vector<std::uint32_t>{});
  EXPECT_FALSE(std::filesystem::exists(copy));
  jobs = list();
  ASSERT_EQ(jobs.size(), 1u);
  free_all(jobs);
  JOBQ_FreeJob(second);
  JOBQ_FreeJob(job);
}

// The source file does not exist, so the add fails while copying. The entry, the count and any
// started copy must all be gone afterwards, or the queue would offer a job without parameters.
TEST_F(JobQueueTest, AnAddWhoseCopyFailsLeavesNoEntryAndNoFile) {
  QJOB* job = JOBQ_NewJob(JOBQ_RESTORE);
  PATH_SetText(job->parameterPath, home_.sub("missing.txt").c_str());
  std::vector<std::uint32_t> chain = codes(JOBQ_AddJob(queue_, job));
  ASSERT_GE(chain.size(), 3u);
  EXPECT_EQ(chain[chain.size() - 2], JOBQ_ERR_COPY);
  EXPECT_EQ(chain.back(), JOBQ_ERR_ADD);
  EXPECT_TRUE(list().empty());
  // Starts at 9 so that the 0 below can only come from the call.
  std::uint16_t count = 9;
  EXPECT_EQ(codes(JOBQ_GetJobCount(queue_, &count)), std::vector<std::uint32_t>{});
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/jobFiles"));
  JOBQ_FreeJob(job);
}

// Performs the two halves of an add by hand and lets another job in between them. The finish must
// then locate the entry although its position has moved since the insert.
TEST_F(JobQueueTest, AJobPushedOnWhileItWasAddedStillBecomesReady) {
  QJOB* job = JOBQ_NewJob(JOBQ_RESTORE);
  JOBQ_SetTargetTime(job, 2100000000);
  ASSERT_EQ(codes(DB_Lock(queue_->database)), std::vector<std::uint32_t>{});
  ASSERT_EQ(codes(JOBQ_InsertJob(queue_, job)), std::vector<std::uint32_t>{});
  // Giving up the lock here opens the gap in which the other add can move the entry.
  ASSERT_EQ(codes(DB_Unlock(queue_->database)), std::vector<std::uint32_t>{});
  QJOB* other = add(2100000000);  // takes the position, pushes the first on
  ASSERT_EQ(codes(DB_Lock(queue_->database)), std::vector<std::uint32_t>{});
  ASSERT_EQ(codes(JOBQ_FinishAdd(queue_, job, JOBQ_READY)), std::vector<std::uint32_t>{});
  ASSERT_EQ(codes(DB_Unlock(queue_->database)), std::vector<std::uint32_t>{});
  EXPECT_EQ(job->state, JOBQ_READY);
  // The caller's job object is brought up to date as well, with the position one further on.
  EXPECT_EQ(job->position, 2100000001u);
  QJOB* found = nullptr;
  ASSERT_EQ(codes(JOBQ_FindJob(queue_, &job->jobId, &found)), std::vector<std::uint32_t>{});
  EXPECT_EQ(found->state, JOBQ_READY);
  JOBQ_FreeJob(found);
  JOBQ_FreeJob(other);
  JOBQ_FreeJob(job);
}

// The header says 1 while three entries exist. The listing follows the entries, returns all three
// and reports the difference as a warning, not as an error.
TEST_F(JobQueueTest, AHeaderThatCountsTooFewStillListsEveryJob) {
  for (int i = 0; i < 3; ++i) JOBQ_FreeJob(add(2000000000 + i));
  edit_header([](std::uint8_t* h) { qv::put_le16(h + 1340, 1); });
  ERRREC* warning = nullptr;
  std::vector<QJOB*> jobs = list(&warning);
  EXPECT_EQ(jobs.size(), 3u);
  EXPECT_EQ(codes(warning), std::vector<std::uint32_t>{JOBQ_ERR_COUNT_MISMATCH});
  free_all(jobs);
}

// Follows the states in order: a job must be in service before it can be requeued, and requeued
// before it can be resubmitted. Both calls are first tried on a ready job to show the refusals.
TEST_F(JobQueueTest, RequeueAndResubmitMoveAServicedJobAlong) {
  QJOB* job = add();
  QJOB* ready = JOBQ_CopyJob(job);
  EXPECT_EQ(codes(JOBQ_Resubmit(queue_, &job->jobId, 0, 0)),
            (std::vector<std::uint32_t>{JOBQ_ERR_NOT_REQUEUED, JOBQ_ERR_RESUBMIT}));
  EXPECT_EQ(codes(JOBQ_RequeueJob(queue_, job)),
            (std::vector<std::uint32_t>{JOBQ_ERR_NOT_SERVICING, JOBQ_ERR_REQUEUE}));
  job->state = JOBQ_SERVICING;  // as the job server marks it
  ASSERT_EQ(codes(JOBQ_UpdateJob(queue_, job)), std::vector<std::uint32_t>{});
  ASSERT_EQ(codes(JOBQ_RequeueJob(queue_, job)), std::vector<std::uint32_t>{});
  QJOB* found = nullptr;
  // The state is read back from the queue, since the job object in hand could differ from the
  // stored entry.
  ASSERT_EQ(codes(JOBQ_FindJob(queue_, &job->jobId, &found)), std::vector<std::uint32_t>{});
  EXPECT_EQ(found->state, JOBQ_REQUEUED);
  EXPECT_EQ(JOBQ_GetJobDisplayState(found), JOBQ_SHOW_SERVER_HOLD);
  JOBQ_FreeJob(found);
  ASSERT_EQ(codes(JOBQ_Resubmit(queue_, &job->jobId, 1, 1)), std::vector<std::uint32_t>{});
  ASSERT_EQ(codes(JOBQ_FindJob(queue_, &job->jobId, &found)), std::vector<std::uint32_t>{});
  EXPECT_EQ(found->state, JOBQ_RESUBMITTED);
  EXPECT_EQ(found->quiet, 1);
  JOBQ_FreeJob(found);
  JOBQ_FreeJob(ready);
  JOBQ_FreeJob(job);
}

// Rows carry more than one reason on purpose, to show which wins. The job's state comes first,
// then the operator hold, the user hold and the target time. SERVICING with flags 3 and a target
// is still shown as servicing, and ABORTED falls through to ready.
TEST(JobQueueJobs, DisplayStatesFollowTheFirstRuleThatApplies) {
  struct Case {
    std::uint16_t state, flags;
    bool target;
    int shown;
  } cases[] = {
      {JOBQ_SERVICING, 3, true, JOBQ_SHOW_SERVICING},
      {JOBQ_ADDING, 0, false, JOBQ_SHOW_ADDING},
      {JOBQ_RESUBMITTED, 0, false, JOBQ_SHOW_RESUBMITTED},
      {JOBQ_REQUEUED, 1, false, JOBQ_SHOW_SERVER_HOLD},
      {JOBQ_SELECTED, JOBQ_USER_HOLD, true, JOBQ_SHOW_SELECTED},
      {JOBQ_READY, JOBQ_USER_HOLD | JOBQ_OPERATOR_HOLD, true, JOBQ_SHOW_OPERATOR_HOLD},
      {JOBQ_READY, JOBQ_USER_HOLD, true, JOBQ_SHOW_USER_HOLD},
      {JOBQ_READY, 0, true, JOBQ_SHOW_DEFERRED},
      {JOBQ_READY, 0, false, JOBQ_SHOW_READY},
      {JOBQ_ABORTED, 0, false, JOBQ_SHOW_READY},
  };
  for (const Case& c : cases) {
    QJOB* job = JOBQ_NewJob(JOBQ_BACKUP);
    job->state = c.state;
    job->controlFlags = c.flags;
    if (c.target) job->targetTime = 2000000000;
    EXPECT_EQ(JOBQ_GetJobDisplayState(job), c.shown) << c.state << "/" << c.flags;
    JOBQ_FreeJob(job);
  }
}

// The limits match the entry's layout. The email name has 76 bytes, from 329 to 405, which is 75
// characters and a zero. The message name and the server have 49 bytes each, so 48 characters fit.
TEST(JobQueueJobs, NotificationNamesAreCheckedForLength) {
  QJOB* job = JOBQ_NewJob(JOBQ_BACKUP);
  EXPECT_EQ(codes(JOBQ_SetEmailNotify(job, std::string(75, 'a').c_str(), 2)),
            std::vector<std::uint32_t>{});
  EXPECT_EQ(job->notifyType, JOBQ_NOTIFY_EMAIL);
  EXPECT_EQ(job->reportType, 2);
  EXPECT_EQ(codes(JOBQ_SetEmailNotify(job, std::string(76, 'a').c_str(), 2)),
            (std::vector<std::uint32_t>{ZOR_ERR_EMAIL_NAME, JOBQ_ERR_EMAIL}));
  EXPECT_EQ(codes(JOBQ_SetEmailNotify(job, "", 2)),
            (std::vector<std::uint32_t>{ZOR_ERR_EMAIL_NAME, JOBQ_ERR_EMAIL}));
  EXPECT_EQ(codes(JOBQ_SetNetMessageNotify(job, std::string(49, 'n').c_str(), "SRV")),
            (std::vector<std::uint32_t>{ZOR_ERR_MESSAGE_NAME, ZOR_ERR_NET_NOTIFY}));
  EXPECT_EQ(codes(JOBQ_SetNetMessageNotify(job, "OPS", "")),
            (std::vector<std::uint32_t>{ZOR_ERR_MESSAGE_SERVER, ZOR_ERR_NET_NOTIFY}));
  EXPECT_EQ(codes(JOBQ_SetNetMessageNotify(job, "OPS", std::string(48, 's').c_str())),
            std::vector<std::uint32_t>{});
  // Both bits are set: the refused calls in between did not clear the email bit, and the net
  // message was added to it.
  EXPECT_EQ(job->notifyType, JOBQ_NOTIFY_EMAIL | JOBQ_NOTIFY_NET_MESSAGE);
  JOBQ_FreeJob(job);
}

// The presence of jobSrvr.Flg in the queue directory stands for a running server, and an empty
// file is enough. While it exists, deletion is refused and the queue files stay.
TEST_F(JobQueueTest, TheServerMarkerDecidesWhetherTheQueueMayBeDeleted) {
  EXPECT_EQ(codes(JOBQ_IsServerRunning(queue_)), std::vector<std::uint32_t>{JOBQ_ERR_NO_SERVER});
  std::ofstream(dir_ + "/jobSrvr.Flg") << "";
  EXPECT_EQ(codes(JOBQ_IsServerRunning(queue_)), std::vector<std::uint32_t>{});
  EXPECT_EQ(codes(JOBQ_DeleteQueue(queue_)),
            (std::vector<std::uint32_t>{JOBQ_ERR_SERVER_RUNNING, JOBQ_ERR_DELETE}));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/jqnx.KVB"));
  std::filesystem::remove(dir_ + "/jobSrvr.Flg");
  EXPECT_EQ(codes(JOBQ_DeleteQueue(queue_)), std::vector<std::uint32_t>{});
  // Deletion closes the queue but leaves the object, which TearDown still frees.
  EXPECT_FALSE(queue_->open);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/jqnx.KVB"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/jqdb.KVB"));
}

// Each name departs from TMP and five digits in some way: a path, a digit too few or too many,
// small letters, or a slash or letter among the digits. Refusing them keeps a damaged record from
// leading outside jobFiles.
TEST_F(JobQueueTest, JobFileNamesFromRecordsStayInsideJobFiles) {
  std::string out;
  for (const char* name : {"../jqdb.KVB", "/etc/passwd", "TMP0001", "TMP000011", "tmp00001",
                           "TMP0000/", "", "TMP0a001"}) {
    EXPECT_EQ(codes(qv::jobq_job_file_path(queue_, name, &out)),
              std::vector<std::uint32_t>{JOBQ_ERR_FILE_NAME})
        << name;
  }
}

TEST_F(JobQueueTest, AnEntryDumpsWithItsLabels) {
  // The dump prints local time, so the zone is fixed for the expected text to hold on every
  // machine. In UTC, 1000000000 is 09/09/01 01:46:40.
  setenv("TZ", "UTC", 1);
  tzset();
  QJOB* job = JOBQ_NewJob(JOBQ_RESTORE);
  std::snprintf(job->submitter, sizeof job->submitter, "USER");
  job->entryTime = 1000000000;
  job->state = JOBQ_READY;
  // The same number as the entry time, but the dump prints it as a plain number and not as a date.
  job->position = 1000000000;
  job->operation = 0;
  job->quiet = 1;
  std::snprintf(job->description, sizeof job->description, "A restore");
  job->jobId = {12, 0};
  DBJOBQJOB* entry = nullptr;
  ASSERT_EQ(codes(JOBQ_JobToRecord(queue_, job, &entry)), std::vector<std::uint32_t>{});
  std::string text = qv::dbrec_capture([&](std::FILE* out) { entry->Dump(out); });
  // The id text is taken from the record and not spelled out, so the test checks that the dump
  // shows it without fixing its format.
  std::string id(reinterpret_cast<const char*>(entry->current->data + 231));
  EXPECT_EQ(text,
            "\n Submitter Hostname     :  "
            "\n Submitter Name         :  USER"
            "\n Target Execution Time  :  < Not Set >"
            "\n Entry Time             :  09/09/01 01:46:40"
            "\n State                  :  READY"
            "\n Position               :  1000000000"
            "\n Control Flags          :  NO_HOLD"
            "\n Associated File Name   :  "
            "\n Job Description        :  A restore"
            "\n Job Id                 :  " +
                id +
                "\n See Also Job Id        :  < Not Set >"
                "\n Service Type           :  RESTORE"
                "\n Service Operation      :  0 - NO OPERATION"
                "\n Priority               :  10"
                "\n Message Name           :  < Not Set >"
                "\n Email Name             :  < Not Set >"
                "\n Message Server         :  < Not Set >"
                "\n Notify Type            :  Notification Is Off"
                "\n Report Type            :  Reports Are Off"
                "\n Is Quiet               :  TRUE\n");
  DBREC_Free(entry);
  JOBQ_FreeJob(job);
}

}  // namespace
