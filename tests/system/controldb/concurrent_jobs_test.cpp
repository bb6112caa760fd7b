// Several processes add scheduled jobs and media to one System Control
// Database at once, each preparing and writing under the database lock: no
// record is lost, no two jobs share an identifier.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "database/db_key.h"
#include "database/device_records.h"
#include "database/job_records.h"
#include "database/system_control.h"
#include "database/testing/db_testing.h"
#include "foundation/error_record.h"
#include "platform/byte_codec.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_home.h"

namespace {

// Lets four forked writers add twenty jobs and twenty media each to a control database that the
// parent has created and unlocked. Every writer opens its own handle and takes the lock anew for
// each job and medium pair. The parent waits for all exit codes, then gathers the identifiers into
// sets and compares their sizes and bounds.
constexpr int kWriters = 4;
constexpr int kJobsEach = 20;

// Returns 0 on success and 100 to 102 when the set-up fails. Otherwise it returns the number of
// failed rounds, which is at most 20 and so cannot be mistaken for a set-up code.
int writer(const std::string& dir, int index) {
  CDB* db = CDB_New(qv::testing::dir_path(dir), "4.0a", -1, ".KVB");
  if (!db) return 100;
  int failures = 0;
  if (ERRREC* err = DB_Verify(db)) {
    EH_Consume(err);
    DB_Free(db);
    return 101;
  }
  if (ERRREC* err = DB_OpenTables(db)) {
    EH_Consume(err);
    DB_Free(db);
    return 102;
  }
  DBJOB* job = DBJOB_New(db, CDB_KEY_JOB_ID);
  DBMEDIA* medium = DBMEDIA_New(db, CDB_KEY_MEDIA_ID);
  for (int i = 0; i < kJobsEach; ++i) {
    if (ERRREC* err = DB_Lock(db)) {
      EH_Consume(err);
      ++failures;
      // The lock is not held here, so the round is skipped without an unlock.
      continue;
    }
    char label[32];
    std::snprintf(label, sizeof label, "w%d-%d", index, i);
    // Preparing and writing stay within one lock, so no other writer comes in between; the
    // unbroken run of job identifiers checked at the end depends on it.
    ERRREC* err = DBJOB_Prepare(job, label, 1);
    if (!err) err = DBREC_Write(job);
    if (!err) {
      std::memset(medium->current->data, 0, dbmedia::kSize);
      DBREC_Release(medium);
      // Gives each writer a range of its own: writer 2 in round 5 writes 206. The ranges stay
      // apart as long as kJobsEach does not exceed 100.
      qv::put_le16(medium->current->data, static_cast<std::uint16_t>(index * 100 + i + 1));
      std::snprintf(reinterpret_cast<char*>(medium->current->data + dbmedia::kLabel), 36, "%s",
                    label);
      err = DBREC_Write(medium);
    }
    if (err) {
      EH_Consume(err);
      ++failures;
    }
    // Reached after a failed write too, so that one error does not keep the other writers waiting.
    EH_Consume(DB_Unlock(db));
  }
  DBREC_Free(medium);
  DBREC_Free(job);
  EH_Consume(DB_Close(db));
  DB_Free(db);
  return failures;
}

// Used for both tables. A medium's number fills only the low 16 bits of the value read, but
// different numbers still give different set entries.
ERRREC* collect(DBREC* record, void* const* args) {
  auto* ids = static_cast<std::set<std::uint32_t>*>(args[0]);
  ids->insert(qv::get_le32(record->current->data));
  return nullptr;
}

TEST(ControlDatabaseProcesses, WritersUnderTheLockLoseNothing) {
  qv::testing::ScopedHome home;
  const std::string dir = home.sub("inst");
  std::filesystem::create_directories(dir);
  CDB* db = CDB_New(qv::testing::dir_path(dir), "4.0a", -1, ".KVB");
  ASSERT_EQ(EH_Consume(CDB_Create(db)), 0u);
  ASSERT_EQ(EH_Consume(DB_Unlock(db)), 0u);

  qv::testing::ChildProcess children[kWriters];
  for (int w = 0; w < kWriters; ++w)
    children[w] = qv::testing::ChildProcess::fork([&, w] { return writer(dir, w); });
  for (qv::testing::ChildProcess& child : children) {
    const int code = child.exit_code();
    ASSERT_GE(code, 0) << "a writer did not exit";
    EXPECT_EQ(code, 0) << "failed writes in a writer";
  }

  ASSERT_EQ(EH_Consume(DB_OpenTables(db)), 0u);
  std::set<std::uint32_t> jobs;
  DBJOB* job = DBJOB_New(db, CDB_KEY_JOB_ID);
  ASSERT_EQ(EH_Consume(DBREC_ForEach(job, DBREC_FROM_FIRST, collect, 1, &jobs)), 0u);
  EXPECT_EQ(jobs.size(), static_cast<std::size_t>(kWriters * kJobsEach));
  EXPECT_EQ(*jobs.begin(), 1u);
  // 80 distinct whole numbers with 1 as the lowest and 80 as the highest leave no gap.
  EXPECT_EQ(*jobs.rbegin(), static_cast<std::uint32_t>(kWriters * kJobsEach));
  std::set<std::uint32_t> media;
  DBMEDIA* medium = DBMEDIA_New(db, CDB_KEY_MEDIA_ID);
  ASSERT_EQ(EH_Consume(DBREC_ForEach(medium, DBREC_FROM_FIRST, collect, 1, &media)), 0u);
  EXPECT_EQ(media.size(), static_cast<std::size_t>(kWriters * kJobsEach));
  DBREC_Free(medium);
  DBREC_Free(job);
  EXPECT_EQ(EH_Consume(DB_Close(db)), 0u);
  DB_Free(db);
}

}  // namespace
