// The console's database, time and error helpers, and its operations on the
// job queue.
#include "consoledata/console_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "consoledata/status_database.h"
#include "database/testing/db_testing.h"
#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "foundation/time_record.h"
#include "platform/testing/scoped_home.h"
#include "services/message_catalog.h"

namespace {

// Flattens a chain into its codes, head first, and frees it, so the caller must not touch the
// chain afterwards. A null chain gives an empty vector, which is how the tests below spell
// success. The cause comes first and the outermost operation last.
std::vector<std::uint32_t> codes(ERRREC* chain) {
  std::vector<std::uint32_t> out;
  for (ERRREC* r = chain; r; r = r->next) out.push_back(r->code);
  EH_Delete(chain);
  return out;
}

// Gives each test its own queue, created on disk and then opened through a separate JOBQ, in a
// directory under the scoped home.
class ConsoleQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.sub("inst");
    std::filesystem::create_directories(dir_);
    PATH* path = qv::testing::dir_path(dir_);
    ASSERT_EQ(codes(qv::jobq_create_queue(path, "SERVER", "Queue", 3)),
              std::vector<std::uint32_t>{});
    queue_ = JOBQ_NewQueue();
    ASSERT_EQ(codes(JOBQ_OpenQueue(queue_, path)), std::vector<std::uint32_t>{});
    PATH_Delete(path);
  }
  void TearDown() override { JOBQ_FreeQueue(queue_); }

  // Writes the parameter file, submits it as a restore job and returns the job, which the caller
  // must release with JOBQ_FreeJob. Each call rewrites the same p.txt. The check is an EXPECT
  // because a fatal ASSERT cannot be used in a function that returns a value.
  QJOB* add(const char* submitter) {
    std::string params = home_.sub("p.txt");
    std::ofstream(params) << "/OP=RF\n";
    QJOB* job = JOBQ_NewJob(JOBQ_RESTORE);
    std::snprintf(job->submitter, sizeof job->submitter, "%s", submitter);
    PATH_SetText(job->parameterPath, params.c_str());
    EXPECT_EQ(codes(JOBQ_AddJob(queue_, job)), std::vector<std::uint32_t>{});
    return job;
  }
  // Counts the entries by listing them; a null list counts as 0. The count is taken before the
  // list is freed.
  std::size_t queued() {
    CL* jobs = nullptr;
    EXPECT_EQ(codes(JOBQ_ListJobs(queue_, &jobs)), std::vector<std::uint32_t>{});
    std::size_t n = jobs ? jobs->count : 0;
    JOBQ_FreeJobList(jobs);
    return n;
  }

  qv::testing::ScopedHome home_;
  std::string dir_;
  // Starts as null because TearDown runs even when an assertion in SetUp fails before the queue is
  // made.
  JOBQ* queue_ = nullptr;
};

TEST_F(ConsoleQueueTest, TheSubmitterOfAJobIsFoundByItsNumber) {
  QJOB* a = add("ALICE");
  QJOB* b = add("BOB");
  char who[49];
  EXPECT_EQ(codes(JOBQ_GetJobSubmitter(queue_, b->jobId.number, who)),
            std::vector<std::uint32_t>{});
  EXPECT_STREQ(who, "BOB");
  // No job has this number. Only the last code is checked, so the causes beneath it may vary, and
  // the buffer must be emptied rather than keep "BOB" from the call before.
  std::vector<std::uint32_t> chain = codes(JOBQ_GetJobSubmitter(queue_, 4711, who));
  ASSERT_FALSE(chain.empty());
  EXPECT_EQ(chain.back(), JOBQ_ERR_SUBMITTER);
  EXPECT_STREQ(who, "");
  JOBQ_FreeJob(a);
  JOBQ_FreeJob(b);
}

TEST_F(ConsoleQueueTest, AJobThatRunsIsNotDeletedAndAnotherGoesWithItsFile) {
  QJOB* running = add("A");
  QJOB* waiting = add("B");
  running->state = JOBQ_SERVICING;
  // The new state is only in this object until the update stores it; the deletion gets just the
  // job number, so it has to find the state in the queue.
  ASSERT_EQ(codes(JOBQ_UpdateJob(queue_, running)), std::vector<std::uint32_t>{});
  EXPECT_EQ(codes(JOBQ_DeleteJob(queue_, running->jobId.number)),
            (std::vector<std::uint32_t>{JOBQ_ERR_SERVICING, JOBQ_ERR_DELETE_JOB}));
  EXPECT_EQ(queued(), 2u);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/jobFiles/" + running->fileName));

  EXPECT_EQ(codes(JOBQ_DeleteJob(queue_, waiting->jobId.number)), std::vector<std::uint32_t>{});
  EXPECT_EQ(queued(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/jobFiles/" + std::string(waiting->fileName)));
  EXPECT_TRUE(std::filesystem::exists(home_.sub("p.txt"))) << "the submitted file is the user's";
  JOBQ_FreeJob(running);
  JOBQ_FreeJob(waiting);
}

TEST_F(ConsoleQueueTest, AJobWhoseCopyIsGoneLosesItsEntryAndReportsTheFile) {
  QJOB* job = add("A");
  // With the copy gone, the file step of the deletion fails with ENOENT.
  std::filesystem::remove(dir_ + "/jobFiles/" + job->fileName);
  std::vector<std::uint32_t> chain = codes(JOBQ_DeleteJob(queue_, job->jobId.number));
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0], EH_ErrnoCode(ENOENT));
  EXPECT_EQ(chain[1], JOBQ_ERR_REMOVE_FILE);
  EXPECT_EQ(chain[2], JOBQ_ERR_DELETE_JOB);
  // The entry is gone although the call returned an error, so a failed JOBQ_DeleteJob does not
  // mean that the job is still queued.
  EXPECT_EQ(queued(), 0u);
  JOBQ_FreeJob(job);
}

TEST_F(ConsoleQueueTest, HoldingTheQueueStopsNewJobs) {
  ASSERT_EQ(codes(JOBQ_SetQueueControlFlags(queue_, 0)), std::vector<std::uint32_t>{});
  // Starts at a value other than the expected 0, so the check passes only if the call writes the
  // result.
  std::uint16_t flags = 9;
  EXPECT_EQ(codes(JOBQ_GetControlFlags(queue_, &flags)), std::vector<std::uint32_t>{});
  EXPECT_EQ(flags, 0);
  QJOB* job = JOBQ_NewJob(JOBQ_RESTORE);
  EXPECT_EQ(codes(JOBQ_AddJob(queue_, job)),
            (std::vector<std::uint32_t>{JOBQ_ERR_ADD_REFUSED, JOBQ_ERR_ADD}));
  JOBQ_FreeJob(job);
  EXPECT_STREQ(JOBQ_GetServerName(queue_), "SERVER");
}

TEST_F(ConsoleQueueTest, EveryOperationOnAClosedQueueIsRefused) {
  JOBQ* closed = JOBQ_NewQueue();
  char who[49];
  QJOB* job = JOBQ_NewJob(JOBQ_RESTORE);
  std::snprintf(job->fileName, sizeof job->fileName, "TMP00000");
  // A closed queue gives exactly one record. The failed deletions on an open queue above differ:
  // they add JOBQ_ERR_DELETE_JOB on top of the cause.
  const std::vector<std::uint32_t> refused{JOBQ_ERR_NOT_OPEN};
  EXPECT_EQ(codes(JOBQ_GetJobSubmitter(closed, 1, who)), refused);
  EXPECT_EQ(codes(JOBQ_DeleteJob(closed, 1)), refused);
  EXPECT_EQ(codes(JOBQ_RemoveJobEntry(closed, 1)), refused);
  EXPECT_EQ(codes(JOBQ_RemoveJobFile(closed, job)), refused);
  EXPECT_EQ(codes(JOBQ_SetQueueControlFlags(closed, 3)), refused);
  JOBQ_FreeJob(job);
  JOBQ_FreeQueue(closed);
}

class ConsoleDatabaseTest : public ::testing::Test {
 protected:
  // Makes the directory and the database object only. No tables exist until STATUSDB_Create or a
  // copy writes them, and the caller releases the object with DB_Free.
  STATUSDB* make(const std::string& dir, const char* extension) {
    std::filesystem::create_directories(dir);
    STATUSDB* db = STATUSDB_New(qv::testing::dir_path(dir), "4.0a", -1, extension);
    return db;
  }
  qv::testing::ScopedHome home_;
};

TEST_F(ConsoleDatabaseTest, ARenameThatFailsHalfWayPutsTheFirstFilesBack) {
  STATUSDB* db = make(home_.sub("inst"), ".KVB");
  ASSERT_EQ(codes(STATUSDB_Create(db)), std::vector<std::uint32_t>{});
  // The tables are unlocked and closed before the rename works on their files.
  EXPECT_EQ(codes(DB_Unlock(db)), std::vector<std::uint32_t>{});
  EXPECT_EQ(codes(db->Close()), std::vector<std::uint32_t>{});
  // The second table cannot take its new name: a directory with a file holds it.
  std::filesystem::create_directories(home_.sub("inst/STDT.BAD/x"));
  std::vector<std::uint32_t> chain = codes(DB_RenameTables(db, ".BAD"));
  // The first record is the underlying cause, whose code is left open; the second must name the
  // failed operation.
  ASSERT_GE(chain.size(), 2u);
  EXPECT_EQ(chain[1], DB_ERR_RENAME);
  // The object must keep the old extension, since that is the name its files have again after the
  // rollback.
  EXPECT_STREQ(db->extension, ".KVB");
  EXPECT_TRUE(std::filesystem::exists(home_.sub("inst/STNX.KVB")));
  EXPECT_TRUE(std::filesystem::exists(home_.sub("inst/STDT.KVB")));
  EXPECT_FALSE(std::filesystem::exists(home_.sub("inst/STNX.BAD")));
  // With the obstacle gone the same call succeeds, which shows that the failed attempt left the
  // object usable.
  std::filesystem::remove_all(home_.sub("inst/STDT.BAD"));
  EXPECT_EQ(codes(DB_RenameTables(db, ".BAD")), std::vector<std::uint32_t>{});
  EXPECT_STREQ(db->extension, ".BAD");
  EXPECT_TRUE(std::filesystem::exists(home_.sub("inst/STDT.BAD")));
  DB_Free(db);
}

TEST_F(ConsoleDatabaseTest, ACopyThatFailsLeavesNoTargetFilesBehind) {
  STATUSDB* source = make(home_.sub("a"), ".KVB");
  ASSERT_EQ(codes(STATUSDB_Create(source)), std::vector<std::uint32_t>{});
  EXPECT_EQ(codes(DB_Unlock(source)), std::vector<std::uint32_t>{});
  EXPECT_EQ(codes(source->Close()), std::vector<std::uint32_t>{});
  STATUSDB* target = make(home_.sub("b"), ".KVB");
  std::filesystem::create_directories(home_.sub("b/STDT.KVB/x"));  // cannot be written
  std::vector<std::uint32_t> chain = codes(DB_CopyToDatabase(source, target));
  ASSERT_GE(chain.size(), 2u);
  EXPECT_EQ(chain[1], DB_ERR_COPY);
  EXPECT_FALSE(std::filesystem::exists(home_.sub("b/STNX.KVB")));
  std::filesystem::remove_all(home_.sub("b/STDT.KVB"));
  EXPECT_EQ(codes(DB_CopyToDatabase(source, target)), std::vector<std::uint32_t>{});
  EXPECT_TRUE(std::filesystem::exists(home_.sub("b/STNX.KVB")));
  // Opening the copy checks that it works as a database, not merely that its files exist.
  EXPECT_EQ(codes(DB_VerifyAndOpen(target)), std::vector<std::uint32_t>{});
  EXPECT_EQ(codes(target->Close()), std::vector<std::uint32_t>{});
  DB_Free(source);
  DB_Free(target);
}

TEST(ConsoleHelpers, TheLastDayOfTheYearCountsLeapYears) {
  struct Case {
    int year, mon, mday, expected;
  } cases[] = {{1996, 0, 1, 365}, {1996, 6, 15, 365}, {1997, 11, 31, 364}, {2000, 1, 29, 365}};
  for (const Case& c : cases) {
    PTM t;
    PTM_Init(&t);
    // The year field counts from 1900: 1996 is stored as 96 and 2000 as 100.
    t.year = c.year - 1900;
    t.mon = c.mon;
    t.mday = c.mday;
    EXPECT_EQ(PTM_LastDayOfYear(&t), c.expected) << c.year;
  }
}

TEST(ConsoleHelpers, AResultCodeWithoutItsTextSaysSo) {
  // Without a current message catalog there is no text to find, so the fallback with the number is
  // returned.
  RSC_SetCurrent(nullptr);
  char* text = JOBRESULT_GetText(12345);
  EXPECT_STREQ(text, "Unknown (Result Code = 12345)");
  MEM_Free(text);
}

TEST(ConsoleHelpers, ModulesAreFoundInOwnRecordsOnly) {
  // The module is the upper half of the code: 0x6B0019 >> 16 is 0x6B, or 107, and 0x80001 gives 8.
  // The second record shows that the search goes past the head of the chain.
  ERRREC* chain = EH_New(0x6B0019, nullptr, nullptr);
  EH_Append(&chain, EH_New(0x80001, nullptr, nullptr));
  EXPECT_TRUE(EH_HasModule(chain, 107));
  EXPECT_TRUE(EH_HasModule(chain, 8));
  EXPECT_FALSE(EH_HasModule(chain, 23));
  // The code still holds 107, but a record of another family no longer counts as a match.
  chain->family = EH_FAMILY_SMS;
  EXPECT_FALSE(EH_HasModule(chain, 107));
  EH_Delete(chain);
}

TEST(ConsoleHelpers, ReplacingAnAttachmentDeletesOnlyAFileItOwns) {
  qv::testing::ScopedHome home;
  std::string owned = home.sub("owned.txt");
  std::string kept = home.sub("kept.txt");
  std::ofstream(owned) << "x";
  std::ofstream(kept) << "x";
  ERRREC* e = EH_New(1, nullptr, nullptr);
  PATH* first = qv::testing::dir_path(owned);
  PATH* second = qv::testing::dir_path(kept);
  EXPECT_TRUE(EH_SetAttachment(e, first));
  // Marks the first file as owned by the record, so replacing it on the next line deletes it from
  // disk.
  e->deleteAttachment = 1;
  EXPECT_TRUE(EH_SetAttachment(e, second));
  EXPECT_FALSE(std::filesystem::exists(owned));
  // Clears the mark whatever the replacement left in it, so dropping the attachment must leave the
  // second file on disk. Setting null returns false.
  e->deleteAttachment = 0;
  EXPECT_FALSE(EH_SetAttachment(e, nullptr));
  EXPECT_TRUE(std::filesystem::exists(kept));
  // The record did not take over the two paths, so the test deletes them itself.
  PATH_Delete(first);
  PATH_Delete(second);
  EH_Delete(e);
}

}  // namespace
