/*
 * Checks that the home directory follows the environment, that the runtime directory below it has
 * mode 0700, and that a subdirectory that cannot be made gives an empty string.
 */
#include "platform/os/home.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/testing/scoped_home.h"

namespace {

TEST(Home, RootComesFromTheEnvironment) {
  qv::testing::ScopedHome home;
  EXPECT_EQ(qv::os::home_dir(), home.path());
}

TEST(Home, RuntimeDirIsPrivate) {
  qv::testing::ScopedHome home;
  std::string run = qv::os::runtime_dir();
  ASSERT_EQ(run, home.path() + "/run");
  struct stat st{};
  ASSERT_EQ(stat(run.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Home, SubdirBelowAFileFails) {
  qv::testing::ScopedHome home;
  // A regular file takes the parent directory's place.
  FILE* f = fopen((home.path() + "/plain").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(qv::os::home_subdir("plain/below"), "");
}

}  // namespace
