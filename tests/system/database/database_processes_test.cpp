// The database lock across processes: a waiter gets the lock once its holder
// releases it, and a holder that dies frees it.
#include "database/database.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/isam/isam.h"
#include "database/tests/engine_support.h"
#include "foundation/clock.h"
#include "foundation/error_record.h"
#include "platform/testing/child_process.h"

namespace {

using qv::testing::consume;
using qv::testing::dir_path;
using qv::testing::ScopedHome;

// Sleeps of the lock retries are counted instead of slept.
std::vector<unsigned> g_sleeps;
// Plays a waiting parent against a child that holds the database lock, with the sleep hook as the
// clock: the lock retries call the hook, and the hook makes the child release the lock or die
// after a set number of calls. A pipe tells the parent when the child has made its lock attempt,
// so the wait starts only then. The hook here just notes the times asked for; each test replaces
// it with its own before it waits.
void record_sleep(unsigned ms) { g_sleeps.push_back(ms); }

class Database : public ::testing::Test {
 protected:
  void SetUp() override {
    g_sleeps.clear();
    old_sleep_ = qv::set_sleep_hook(record_sleep);
    dir_ = home_.sub("db");
  }
  // Puts back the hook found in SetUp, whichever one the test has installed since.
  void TearDown() override { qv::set_sleep_hook(old_sleep_); }

  EFDB* make(const char* ext = ".KVB") { return EFDB_New(dir_path(dir_), "4.0a", -1, ext); }
  // Creating leaves the database locked, hence the unlock before the handle is handed out; the
  // caller frees it.
  EFDB* created(const char* ext = ".KVB") {
    EFDB* db = make(ext);
    EXPECT_EQ(consume(DB_Create(db)), 0u);
    EXPECT_EQ(consume(DB_Unlock(db)), 0u);
    return db;
  }

  ScopedHome home_;
  std::string dir_;
  qv::SleepHook old_sleep_ = nullptr;
};

// Two processes: the child holds the lock; the parent waits for it.
class DatabaseProcesses : public Database {
 protected:
  // ready_pipe_ must be open before the call, which returns once the child has written its byte.
  // The byte comes even if locking failed; that shows only in the exit code, where 1 means the
  // lock and 2 the unlock failed. With a negative release_fd the child keeps the lock until it is
  // killed.
  qv::testing::ChildProcess start_holder(int release_fd, int ready_fd) {
    qv::testing::ChildProcess holder = qv::testing::ChildProcess::fork([&] {
      EFDB* db = make();
      int rc = consume(DB_Lock(db)) == 0 ? 0 : 1;
      char c = 'r';
      (void)!write(ready_fd, &c, 1);
      if (release_fd >= 0) {
        (void)!read(release_fd, &c, 1);
        rc |= consume(DB_Unlock(db)) == 0 ? 0 : 2;
      } else {
        pause();
      }
      return rc;
    });
    char c;
    EXPECT_EQ(read(ready_pipe_[0], &c, 1), 1);
    return holder;
  }
  int ready_pipe_[2] = {-1, -1};
};

int g_release_fd = -1;
int g_sleep_calls = 0;
void release_after_three(unsigned) {
  // Equality makes the release byte go out once, however many retries follow.
  if (++g_sleep_calls == 3) {
    char c = 'u';
    (void)!write(g_release_fd, &c, 1);
  }
  usleep(2000);
}

TEST_F(DatabaseProcesses, WaiterGetsTheLockOnceTheHolderReleasesIt) {
  EFDB* setup = created();
  DB_Free(setup);
  int release[2];
  ASSERT_EQ(pipe(release), 0);
  ASSERT_EQ(pipe(ready_pipe_), 0);
  qv::testing::ChildProcess holder = start_holder(release[0], ready_pipe_[1]);

  g_release_fd = release[1];
  g_sleep_calls = 0;
  qv::set_sleep_hook(release_after_three);
  EFDB* db = make();
  EXPECT_EQ(consume(DB_Lock(db)), 0u);
  // At least three, since the child may need further retries' time to read the byte and unlock.
  EXPECT_GE(g_sleep_calls, 3);
  EXPECT_EQ(consume(DB_Unlock(db)), 0u);
  DB_Free(db);

  EXPECT_EQ(holder.exit_code(), 0);
  for (int fd : {release[0], release[1], ready_pipe_[0], ready_pipe_[1]}) close(fd);
}

qv::testing::ChildProcess* g_victim = nullptr;
void kill_after_two(unsigned) {
  if (++g_sleep_calls == 2) g_victim->kill();
}

TEST_F(DatabaseProcesses, AHolderThatDiesFreesTheLock) {
  EFDB* setup = created();
  DB_Free(setup);
  ASSERT_EQ(pipe(ready_pipe_), 0);
  // Without a release descriptor the child never calls DB_Unlock, so only its death can free the
  // lock.
  qv::testing::ChildProcess victim = start_holder(-1, ready_pipe_[1]);
  // Must be set before the hook is installed, as the hook kills through this pointer.
  g_victim = &victim;
  g_sleep_calls = 0;
  qv::set_sleep_hook(kill_after_two);
  EFDB* db = make();
  EXPECT_EQ(consume(DB_Lock(db)), 0u);
  EXPECT_GE(g_sleep_calls, 2);
  EXPECT_EQ(consume(DB_Unlock(db)), 0u);
  DB_Free(db);
  close(ready_pipe_[0]);
  close(ready_pipe_[1]);
}

}  // namespace
