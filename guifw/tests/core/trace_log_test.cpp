// The trace log writes only while enabled, appends, stamps its lines with the
// process's clock, and refuses to follow a symbolic link.
#include "guifw/trace_log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "foundation/tests/fake_time.h"
#include "platform/testing/scoped_home.h"

namespace {

// A file that can't be opened reads as an empty string, so a missing log fails in the caller's
// comparison.
std::string slurp(const std::string& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A write while disabled counts as success, returning 0, and does not even create the file.
TEST(TraceLog, WritesOnlyWhileEnabled) {
  qv::testing::ScopedHome home;
  const std::string path = home.sub("ZOR.LOG");
  XJtrace_Init(path);
  EXPECT_EQ(XJtrace_Write("not traced"), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  XJtrace_Enable(1);
  EXPECT_EQ(XJtrace_Write("first"), 0);
  EXPECT_EQ(XJtrace_Write("second"), 0);
  XJtrace_Enable(0);
  EXPECT_EQ(XJtrace_Write("off again"), 0);
  XJtrace_Cleanup();
  const std::string text = slurp(path);
  EXPECT_NE(text.find(" first\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" second\n"), std::string::npos) << text;
  // This word occurs only in the message written before enabling.
  EXPECT_EQ(text.find("traced"), std::string::npos) << text;
  EXPECT_EQ(text.find("off again"), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask leaves the permission bits: read and write for the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(TraceLog, LinesAreStampedWithTheProcesssClock) {
  qv::testing::ScopedHome home;
  const std::string path = home.sub("ZOR.LOG");
  const std::time_t when = 1'000'000'000;  // 2001-09-09, wherever the test runs
  // The fake clock takes milliseconds. The cast comes before the multiplication so that the
  // product is formed in 64 bits.
  qv::testing::FakeTime time(static_cast<std::uint64_t>(when) * 1000);
  XJtrace_Init(path);
  XJtrace_Enable(1);
  EXPECT_EQ(XJtrace_Write("stamped"), 0);
  XJtrace_Enable(0);
  XJtrace_Cleanup();
  // The expected stamp is built in the host's local zone, as the log's is, so no zone needs to be
  // set. Comparing the whole file also proves that nothing else was written.
  std::tm tm{};
  localtime_r(&when, &tm);
  char want[32];
  std::strftime(want, sizeof want, "%Y-%m-%d %H:%M:%S stamped\n", &tm);
  EXPECT_EQ(slurp(path), want);
}

// The refusal shows up as a non-zero result from the write, and the link's target must keep its
// one line.
TEST(TraceLog, ASymbolicLinkIsNotFollowed) {
  qv::testing::ScopedHome home;
  const std::string target = home.sub("elsewhere");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // log starts.
  std::ofstream(target) << "kept\n";
  std::filesystem::create_symlink(target, home.sub("ZOR.LOG"));
  XJtrace_Init(home.sub("ZOR.LOG"));
  XJtrace_Enable(1);
  EXPECT_NE(XJtrace_Write("line"), 0);
  XJtrace_Cleanup();
  EXPECT_EQ(slurp(target), "kept\n");
}

}  // namespace
