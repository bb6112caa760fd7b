// Shared memory areas: one attachment is one user, as a process is, so two
// objects in one test see one area; the area's lifetime follows its users.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/shared_memory.h"
#include "platform/testing/scoped_home.h"

namespace {

using qv::os::SharedMemory;

// Three objects take turns on one area: a creates it, b joins and outlives a, and once b has left
// there is no user, so c gets a new zeroed area instead of the old bytes.
TEST(SharedMemory, SecondUserSeesTheFirstsBytesAndTheLastDetachEndsTheArea) {
  qv::testing::ScopedHome home;
  SharedMemory a, b, c;
  bool created = false;
  std::string error;
  ASSERT_TRUE(a.attach("area", 5000, &created, &error)) << error;
  EXPECT_TRUE(created);
  // Byte 4999 is the last of the 5000 asked for, so this also shows that the area is mapped to its
  // full length.
  EXPECT_EQ(a.data()[4999], 0);
  std::memcpy(a.data(), "hello", 5);
  ASSERT_TRUE(b.attach("area", 5000, &created, &error)) << error;
  EXPECT_FALSE(created);
  EXPECT_EQ(std::memcmp(b.data(), "hello", 5), 0);
  a.detach();
  EXPECT_EQ(std::memcmp(b.data(), "hello", 5), 0);
  b.detach();
  ASSERT_TRUE(c.attach("area", 5000, &created, &error)) << error;
  EXPECT_TRUE(created);
  EXPECT_EQ(c.data()[0], 0);
}

TEST(SharedMemory, SegmentIsPrivateToTheUserAndTheHome) {
  // Kept outside the block so that the name can still be compared and looked up after the first
  // home and its user are gone. Inside, a is declared after home and is therefore destroyed before
  // it.
  std::string first;
  {
    qv::testing::ScopedHome home;
    SharedMemory a;
    bool created = false;
    std::string error;
    ASSERT_TRUE(a.attach("area", 100, &created, &error)) << error;
    first = SharedMemory::system_name("area");
    const int fd = shm_open(first.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    close(fd);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_NE(first.find("." + std::to_string(geteuid()) + "."), std::string::npos);
  }
  qv::testing::ScopedHome other;
  EXPECT_NE(SharedMemory::system_name("area"), first);
  // The last user removed the segment.
  EXPECT_LT(shm_open(first.c_str(), O_RDONLY, 0), 0);
}

TEST(SharedMemory, RefusesASegmentOfAnotherModeOrSize) {
  qv::testing::ScopedHome home;
  SharedMemory a, b, c;
  bool created = false;
  std::string error;
  // a stays attached for the whole test, so the segment is in use and cannot be taken for a stale
  // one and remade.
  ASSERT_TRUE(a.attach("area", 100, &created, &error)) << error;
  EXPECT_FALSE(b.attach("area", 200, &created, &error));
  const int fd = shm_open(SharedMemory::system_name("area").c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchmod(fd, 0644), 0);
  close(fd);
  // c asks for the right size, which leaves the changed mode as the ground for the refusal.
  EXPECT_FALSE(c.attach("area", 100, &created, &error));
  EXPECT_NE(error.find("not this user's area"), std::string::npos) << error;
}

TEST(SharedMemory, RefusesBadNames) {
  qv::testing::ScopedHome home;
  SharedMemory a;
  bool created = false;
  std::string error;
  for (const char* name : {"", "a/b", "../x", "sp ace"})
    EXPECT_FALSE(a.attach(name, 100, &created, &error)) << name;
  // The name differs from the bad ones above in being plain letters; here the zero size is what
  // must be refused.
  EXPECT_FALSE(a.attach("ok", 0, &created, &error));
}

TEST(SharedMemory, StaleSegmentOfAnEndedUserIsMadeAfresh) {
  qv::testing::ScopedHome home;
  // A segment left behind without any attached user (its process died).
  const std::string name = SharedMemory::system_name("area");
  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // Size and mode match what attach asks for below, so the lack of a user is what sets this
  // segment apart.
  ASSERT_EQ(ftruncate(fd, 100), 0);
  ASSERT_EQ(pwrite(fd, "x", 1, 0), 1);
  close(fd);
  SharedMemory a;
  bool created = false;
  std::string error;
  ASSERT_TRUE(a.attach("area", 100, &created, &error)) << error;
  EXPECT_TRUE(created);
  // The x written above must be gone, which shows that the old contents were not adopted.
  EXPECT_EQ(a.data()[0], 0);
}

}  // namespace
