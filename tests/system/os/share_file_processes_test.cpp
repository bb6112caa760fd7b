// Shares across processes: a permission error seen by another user stays a
// permission error, and a share ends with the process that held it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/os/share_file.h"
#include "platform/testing/scoped_home.h"

namespace {

using qv::os::kSharingViolation;
using qv::os::share_open;
using qv::os::ShareAccess;
using qv::os::ShareCreate;
using qv::os::ShareMode;

constexpr ShareAccess R = ShareAccess::Read;
constexpr ShareAccess RW = ShareAccess::ReadWrite;
constexpr ShareMode None = ShareMode::DenyNone;
constexpr ShareMode Excl = ShareMode::Exclusive;

TEST(ShareFile, PermissionErrorStaysPermissionError) {
  qv::testing::ScopedHome home;
  std::string path = home.sub("locked.dat");
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0000);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // Root ignores permission bits: the open is tried by a child that gave its
  // rights up.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && setuid(65534) != 0) _exit(10);
    auto r = share_open(path, ShareAccess::Read, ShareMode::DenyNone);
    if (r.ok()) _exit(11);
    if (r.sharing_violation()) _exit(12);
    _exit(r.error == EACCES ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A share held by another process refuses us, and ends with that process.
TEST(ShareFile, ShareEndsWithTheProcess) {
  qv::testing::ScopedHome home;
  std::string path = home.sub("p.dat");
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto r = share_open(path, RW, Excl, ShareCreate::OpenOrCreate);
    char c = r.ok() ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    if (read(go[0], &c, 1) != 1) _exit(3);
    _exit(0);  // the descriptor is not closed: death releases the share
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(share_open(path, R, None).error, kSharingViolation);
  ASSERT_EQ(write(go[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto r = share_open(path, R, None);
  EXPECT_TRUE(r.ok());
  if (r.ok()) qv::os::share_close(r.fd);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

}  // namespace
