// The child processes of a test: their ends as they are reported, the bound
// of every wait, and no child left running when its owner lets it go.
#include "platform/testing/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

using qv::testing::ChildProcess;
using namespace std::chrono_literals;

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

TEST(ChildProcess, EndsAreReportedAsTheyHappened) {
  struct Case {
    const char* what;
    int (*body)();
    int exit_code;  // as exit_code() gives it
  } cases[] = {
      {"exits 0", [] { return 0; }, 0},
      {"exits 3", [] { return 3; }, 3},
      {"killed by a signal", [] { return ::raise(SIGABRT) == 0 ? 9 : 8; }, -1},
      {"never ends",
       [] {
         for (;;) ::pause();
         return 0;
       },
       -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildProcess child = ChildProcess::fork(c.body);
    ASSERT_TRUE(child.started());
    const pid_t pid = child.pid();
    EXPECT_EQ(child.exit_code(c.exit_code == -2 ? 100ms : 10s), c.exit_code);
    EXPECT_FALSE(alive(pid));  // reaped, killed first when it ran over its bound
  }
}

TEST(ChildProcess, WaitForIsBoundedAndKeepsTheChild) {
  ChildProcess child = ChildProcess::fork([] {
    ::pause();
    return 0;
  });
  EXPECT_FALSE(child.wait_for(50ms));
  EXPECT_TRUE(alive(child.pid()));
  child.signal(SIGTERM);
  EXPECT_TRUE(child.wait_for(10s));
  EXPECT_TRUE(WIFSIGNALED(child.status()) && WTERMSIG(child.status()) == SIGTERM);
}

TEST(ChildProcess, LettingGoOfARunningChildKillsAndReapsIt) {
  pid_t pid = -1;
  {
    ChildProcess child = ChildProcess::fork([] {
      ::pause();
      return 0;
    });
    pid = child.pid();
    ChildProcess moved = std::move(child);  // the new owner holds it
    EXPECT_EQ(moved.pid(), pid);
    EXPECT_FALSE(child.started());
    EXPECT_TRUE(alive(pid));
  }
  EXPECT_FALSE(alive(pid));
}

TEST(ChildProcess, StopAsksFirstThenKills) {
  // One ends on SIGTERM; one ignores it and is killed after the grace.
  ChildProcess polite = ChildProcess::fork([] {
    ::pause();
    return 0;
  });
  EXPECT_EQ(polite.stop(10s), -1);
  EXPECT_EQ(WTERMSIG(polite.status()), SIGTERM);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  ChildProcess stubborn = ChildProcess::fork([&] {
    ::signal(SIGTERM, SIG_IGN);
    char c = 1;
    if (::write(ready[1], &c, 1) != 1) return 1;
    for (;;) ::pause();
  });
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(stubborn.stop(100ms), -2);
  EXPECT_EQ(WTERMSIG(stubborn.status()), SIGKILL);
}

TEST(ChildProcess, SpawnHandsTheDescriptorsToTheProgram) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  ChildProcess::Io io;
  io.out = out[1];
  io.close = {out[0]};
  io.env = {"QV_CHILD_WORD=spawned"};
  ChildProcess echo = ChildProcess::spawn({"/bin/sh", "-c", "echo $QV_CHILD_WORD; exit 4"}, io);
  ::close(out[1]);
  std::string text;
  char buf[64];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, buf + n);
  ::close(out[0]);
  EXPECT_EQ(text, "spawned\n");
  EXPECT_EQ(echo.exit_code(), 4);
  ChildProcess missing = ChildProcess::spawn({"/nonexistent/program"});
  EXPECT_EQ(missing.exit_code(), 127);
}

}  // namespace
