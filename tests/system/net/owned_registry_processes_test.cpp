// The owned registry across processes: a live owner keeps its name, and a
// vanished owner's entry is neither found nor kept from another.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "platform/net/owned_registry.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_home.h"

namespace {

using qv::net::OwnedRegistry;

// Runs f in a child process that keeps running until the returned pipe's write
// end is closed by the caller (or exits at once when linger is false).
struct Child {
  qv::testing::ChildProcess process;
  int release_fd = -1;
  void finish() {
    if (release_fd >= 0) close(release_fd);
    release_fd = -1;
    EXPECT_EQ(process.exit_code(), 0);
  }
  ~Child() {
    if (release_fd >= 0) finish();
  }
};

template <typename F>
void spawn(Child& c, F f) {
  int ready[2], hold[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(hold), 0);
  c.process = qv::testing::ChildProcess::fork([&] {
    close(ready[0]);
    close(hold[1]);
    char r = static_cast<char>(f());
    (void)!write(ready[1], &r, 1);
    char b;
    (void)!read(hold[0], &b, 1);
    return 0;
  });
  ASSERT_TRUE(c.process.started());
  close(ready[1]);
  close(hold[0]);
  char r = 1;
  ASSERT_EQ(read(ready[0], &r, 1), 1);
  close(ready[0]);
  ASSERT_EQ(r, 0) << "the child's claim failed";
  c.release_fd = hold[1];
}

TEST(OwnedRegistry, LiveOwnerKeepsItsName) {
  qv::testing::ScopedHome home;
  OwnedRegistry reg("ports");
  Child c;
  spawn(c, [&] { return reg.claim("ZorJobChannel", "1111"); });
  std::string v;
  ASSERT_EQ(reg.lookup("ZorJobChannel", &v), 0);
  EXPECT_EQ(v, "1111");
  EXPECT_EQ(reg.claim("ZorJobChannel", "2222"), EADDRINUSE);
  EXPECT_EQ(reg.release("ZorJobChannel"), EPERM);
  c.finish();  // the owner is gone now
  EXPECT_EQ(reg.lookup("ZorJobChannel", &v), ENOENT) << "a vanished owner's entry is not found";
  ASSERT_EQ(reg.claim("ZorJobChannel", "2222"), 0) << "and may be taken over";
  ASSERT_EQ(reg.lookup("ZorJobChannel", &v), 0);
  EXPECT_EQ(v, "2222");
}

}  // namespace
