// The child processes of a test: their ends as they are reported, the bound
// of every wait, and no child left running when its owner lets it go.
#include "platform/testing/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/scoped_home.h"

namespace {

using qv::testing::ChildProcess;
using namespace std::chrono_literals;

// Signal 0 is not delivered, it only checks that the process exists. A child that ended but was
// not reaped still counts as alive, so false shows that it was reaped too. Any error but ESRCH
// means that it exists.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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
    // Kept here because the child forgets its pid once it is reaped.
    const pid_t pid = child.pid();
    // Only the child that never ends has to use up its bound, so it gets a short one; the others
    // return as soon as they end.
    EXPECT_EQ(child.exit_code(c.exit_code == -2 ? 100ms : 10s), c.exit_code);
    EXPECT_FALSE(alive(pid));  // reaped, killed first when it ran over its bound
  }
}

TEST(ChildProcess, WaitForIsBoundedAndKeepsTheChild) {
  ChildProcess child = ChildProcess::fork([] {
    ::pause();
    return 0;
  });
  // Running out of time leaves the child alone, unlike exit_code, which would kill it.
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
    // The move sets the old owner's pid to -1, so its destructor has nothing to kill and the child
    // is killed once, by the new owner.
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
  // -1 and not 0: SIGTERM ends the child inside pause, so it never returns an exit status.
  EXPECT_EQ(polite.stop(10s), -1);
  EXPECT_EQ(WTERMSIG(polite.status()), SIGTERM);
  // The child writes to this pipe once it ignores SIGTERM. Without that, stop could send the
  // signal too early, end the child by it and give -1 instead of -2.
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
  // The test has closed its own writing end, so a child that dies early gives 0 here and not an
  // endless wait.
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
  // The writing end need not be named: the program has it as standard output, and its other copy
  // goes when the program ends.
  io.close = {out[0]};
  io.env = {"QV_CHILD_WORD=spawned"};
  ChildProcess echo = ChildProcess::spawn({"/bin/sh", "-c", "echo $QV_CHILD_WORD; exit 4"}, io);
  ::close(out[1]);
  std::string text;
  char buf[64];
  // Reads to the end of file, which comes only when no writing end is open any more; that is why
  // the test closes its own first.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, buf + n);
  ::close(out[0]);
  EXPECT_EQ(text, "spawned\n");
  EXPECT_EQ(echo.exit_code(), 4);
  ChildProcess missing = ChildProcess::spawn({"/nonexistent/program"});
  // The fork works, so the child counts as started; the failure shows only as the status it ends
  // with after execve returns.
  EXPECT_EQ(missing.exit_code(), 127);
}

TEST(ChildProcess, RunCapturedGivesBothStreamsFeedsTheInputAndBoundsTheRun) {
  qv::testing::ScopedHome home;
  // With cat, the input can be passed on only while the output is being read: writing all of it
  // first would fill both pipes and leave both sides waiting.
  const std::string big(200000, 'x');  // more than a pipe holds, both ways
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    std::string dir;
    std::chrono::milliseconds bound;
    int code;
    std::string out, err;
  } cases[] = {
      {"both streams",
       {"/bin/sh", "-c", "echo out; echo err >&2; exit 5"},
       "",
       "",
       10s,
       5,
       "out\n",
       "err\n"},
      {"input read back", {"/bin/cat"}, big, "", 20s, 0, big, ""},
      {"input not read", {"/bin/sh", "-c", "exit 0"}, big, "", 10s, 0, "", ""},
      {"working directory",
       {"/bin/sh", "-c", "pwd -P"},
       "",
       home.path(),
       10s,
       0,
       std::filesystem::canonical(home.path()).string() + "\n",
       ""},
      {"no such directory", {"/bin/sh", "-c", "pwd"}, "", home.sub("none"), 10s, 126, "", ""},
      {"over the bound", {"/bin/sh", "-c", "exec sleep 60"}, "", "", 200ms, -2, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildProcess::Io io;
    io.dir = c.dir;
    // The sleep is run with exec so that it takes the shell's place and is itself the process
    // killed. After the 200 ms, run_captured still gives the child a last second to end.
    const qv::testing::Captured r = qv::testing::run_captured(c.args, c.input, io, c.bound);
    EXPECT_EQ(r.code, c.code);
    // Sizes first, then a plain truth check, so that a mismatch does not print 200000 characters.
    EXPECT_EQ(r.out.size(), c.out.size());
    EXPECT_TRUE(r.out == c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(ChildProcess, OutputFilesTakeTheStreamsADescriptorDoesNotGive) {
  qv::testing::ScopedHome home;
  ChildProcess::Io io;
  io.out_file = home.sub("out");
  io.err_file = home.sub("err");
  ChildProcess c = ChildProcess::spawn({"/bin/sh", "-c", "echo one; echo two >&2"}, io);
  EXPECT_EQ(c.exit_code(10s), 0);
  // Read only after the exit code is there, when the program has written everything.
  EXPECT_EQ(slurp(io.out_file), "one\n");
  EXPECT_EQ(slurp(io.err_file), "two\n");
  // The directory does not exist, so the open fails in the child, which ends with 127 before it
  // reaches the program.
  io.out_file = home.sub("none/out");
  EXPECT_EQ(ChildProcess::spawn({"/bin/true"}, io).exit_code(10s), 127) << "a file it cannot make";
}

TEST(ChildProcess, AnAddedEntryReplacesTheTestsOwnOfThatName) {
  ::setenv("QV_CHILD_OWN", "the test's", 1);
  ::setenv("QV_CHILD_OWN_LONGER", "kept", 1);
  ChildProcess::Io io;
  io.env = {"QV_CHILD_OWN=mine"};
  const qv::testing::Captured r = qv::testing::run_captured({"/usr/bin/env"}, "", io, 10s);
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("QV_CHILD_OWN=mine\n"), std::string::npos);
  EXPECT_EQ(r.out.find("QV_CHILD_OWN=the test's"), std::string::npos);
  // Names are compared up to and including the '=', so a longer name that begins the same is not
  // replaced.
  EXPECT_NE(r.out.find("QV_CHILD_OWN_LONGER=kept\n"), std::string::npos);
}

TEST(PipedChild, LinesGoInAndOutputComesBackUntilItIsStopped) {
  qv::testing::PipedChild cat;
  ASSERT_TRUE(cat.Start({"/bin/cat"}));
  std::string first;
  ASSERT_TRUE(cat.Send("hello"));
  ASSERT_TRUE(cat.WaitForFirstLine(&first, 10s));
  EXPECT_EQ(first, "hello");
  ASSERT_TRUE(cat.Send("again"));
  // WaitFor searches everything written since Start, so the first line is still in the text it
  // looks through.
  EXPECT_TRUE(cat.WaitFor("again\n", 10s));
  // cat is still running and silent, so nothing cuts this wait short.
  EXPECT_FALSE(cat.WaitFor("never", 100ms));
  EXPECT_TRUE(cat.Running());
  const pid_t pid = cat.process().pid();
  // Stop sends the signal before it closes the pipes; the other way round, cat could see the end
  // of its input and exit with 0.
  EXPECT_EQ(cat.Stop(), -1) << "ended by SIGTERM";
  EXPECT_FALSE(alive(pid));

  qv::testing::PipedChild quits;
  ASSERT_TRUE(quits.Start({"/bin/sh", "-c", "echo bye"}));
  // With the output read and its writer gone, poll reports only the hang-up, which ends the wait
  // well before 10 s.
  EXPECT_FALSE(quits.WaitFor("never", 10s)) << "gives up once the program ends";
  EXPECT_TRUE(quits.Has("bye"));
}

}  // namespace
