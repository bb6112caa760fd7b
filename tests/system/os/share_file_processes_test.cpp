// Shares across processes: a permission error seen by another user stays a
// permission error, and a share ends with the process that held it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/os/share_file.h"
#include "platform/testing/child_process.h"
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
  qv::testing::ChildProcess child = qv::testing::ChildProcess::fork([&] {
    if (geteuid() == 0 && setuid(65534) != 0) return 10;
    auto r = share_open(path, ShareAccess::Read, ShareMode::DenyNone);
    if (r.ok()) return 11;
    if (r.sharing_violation()) return 12;
    return r.error == EACCES ? 0 : 13;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.exit_code(), 0);
}

// A share held by another process refuses us, and ends with that process.
TEST(ShareFile, ShareEndsWithTheProcess) {
  qv::testing::ScopedHome home;
  std::string path = home.sub("p.dat");
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  qv::testing::ChildProcess child = qv::testing::ChildProcess::fork([&] {
    auto r = share_open(path, RW, Excl, ShareCreate::OpenOrCreate);
    char c = r.ok() ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) return 2;
    if (read(go[0], &c, 1) != 1) return 3;
    return 0;  // the descriptor is not closed: death releases the share
  });
  ASSERT_TRUE(child.started());
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(share_open(path, R, None).error, kSharingViolation);
  ASSERT_EQ(write(go[1], "x", 1), 1);
  EXPECT_EQ(child.exit_code(), 0);
  auto r = share_open(path, R, None);
  EXPECT_TRUE(r.ok());
  if (r.ok()) qv::os::share_close(r.fd);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

}  // namespace
