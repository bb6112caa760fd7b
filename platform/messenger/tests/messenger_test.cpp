// The message spool: delivery, names that would leave the spool, reading.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "foundation/tests/fake_time.h"
#include "platform/messenger/messenger.h"
#include "platform/testing/scoped_home.h"

namespace {

// Two messages are delivered back to back, so the order checked below must hold even when both
// fall within the same second. The first text holds a line break to show that it comes back
// unchanged.
TEST(Messenger, AMessageIsSpooledWholeAndPrivate) {
  qv::testing::ScopedHome home;
  ASSERT_EQ(qv::messenger::deliver({"operator", "SRV1", "Backup failed.\nSee the log."}), 0);
  ASSERT_EQ(qv::messenger::deliver({"operator", "SRV1", "Second."}), 0);
  const auto got = qv::messenger::list("SRV1", "operator");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].to, "operator");
  EXPECT_EQ(got[0].text, "Backup failed.\nSee the log.");
  EXPECT_EQ(got[1].text, "Second.");
  struct stat st {};
  ASSERT_EQ(::stat(got[0].path.c_str(), &st), 0);
  // The mask 0777 drops the file-type bits of st_mode and leaves the permission bits to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(qv::messenger::spool_dir("SRV1", "operator").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(qv::messenger::list("SRV1", "other").empty());
}

TEST(Messenger, AMessageIsStampedWithTheProcesssClock) {
  qv::testing::ScopedHome home;
  // The clock value is the expected stamp times 1000 plus 500, so the test also shows that the
  // half second is dropped and not rounded up.
  qv::testing::FakeTime time(1'700'000'000'500);
  ASSERT_EQ(qv::messenger::deliver({"operator", "SRV1", "Stamped."}), 0);
  const auto got = qv::messenger::list("SRV1", "operator");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].time, 1'700'000'000);
  // rfind with position 0 can match only at the start of the name, which makes this a prefix test.
  EXPECT_EQ(std::filesystem::path(got[0].path).filename().string().rfind("1700000000-", 0), 0u)
      << got[0].path;
}

TEST(Messenger, NamesThatWouldLeaveTheSpoolAreRefused) {
  qv::testing::ScopedHome home;
  const qv::messenger::Message cases[] = {
      {"", "SRV1", "x"},
      {"..", "SRV1", "x"},
      {"a/b", "SRV1", "x"},
      {".hidden", "SRV1", "x"},
      {"op", "../ETC", "x"},
      {"op", "A/B", "x"},
      {std::string(65, 'u'), "SRV1", "x"},
      {"op", "SRV1", std::string(70000, 't')},
  };
  for (const auto& m : cases)
    EXPECT_EQ(qv::messenger::deliver(m), EINVAL) << m.user << " " << m.machine;
  std::error_code ec;
  // Several refused cases name SRV1, so a delivery that made directories before checking its names
  // would fail here.
  EXPECT_FALSE(std::filesystem::exists(home.sub("machines/SRV1/messages"), ec));
}

TEST(Messenger, TheLocalMachineByDefault) {
  qv::testing::ScopedHome home;
  ASSERT_EQ(qv::messenger::deliver({"admin", "", "hello"}), 0);
  EXPECT_EQ(qv::messenger::list("", "admin").size(), 1u);
}

}  // namespace
