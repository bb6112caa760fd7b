// The test's own X server: a display of its own, X clients run against it,
// a window waited for by its name, and nothing left when it goes.
#include "platform/testing/x_display.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>

namespace {

using namespace std::chrono_literals;

TEST(XDisplay, TwoServersGetDisplaysOfTheirOwnAndClientsReachThem) {
  qv::testing::XDisplay a, b;
  ASSERT_TRUE(a.Start()) << a.error();
  ASSERT_TRUE(b.Start(640, 480)) << b.error();
  EXPECT_NE(a.name(), b.name());
  EXPECT_EQ(a.name().front(), ':');
  const std::string xwininfo = qv::testing::find_program("xwininfo");
  ASSERT_FALSE(xwininfo.empty()) << "xwininfo is missing (scripts/packages/gui.txt)";
  EXPECT_NE(b.RunClient({xwininfo, "-root"}).find("Width: 640"), std::string::npos);
  EXPECT_NE(a.Windows().find("Root window"), std::string::npos);
  const std::vector<std::string> env = a.ProgramEnv("sup.txt");
  EXPECT_NE(std::find(env.begin(), env.end(), "DISPLAY=" + a.name()), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "LSAN_OPTIONS=suppressions=sup.txt"), env.end());

  int looks = 0;
  EXPECT_FALSE(a.WaitForWindow("No Such Window", 20s, [&] { return ++looks < 2; }))
      << "between can end the wait";
  EXPECT_EQ(looks, 2);
  EXPECT_FALSE(a.WaitForWindow("No Such Window", 100ms));

  // Display numbers belong to the machine: another test's server may take
  // the freed one at once, so the old name is not probed. Stopping one
  // server leaves the other serving.
  a.Stop();
  EXPECT_TRUE(a.name().empty());
  EXPECT_NE(b.RunClient({xwininfo, "-root"}).find("Width: 640"), std::string::npos);
}

TEST(XDisplay, FindProgramLooksOnTheSearchPath) {
  EXPECT_FALSE(qv::testing::find_program("sh").empty());
  EXPECT_TRUE(qv::testing::find_program("no-such-program-here").empty());
}

}  // namespace
