// What an agent that no longer runs left in its roots goes at the next
// agent's start: only regular files of the agent's own temporary pattern
// whose process is gone; links are not followed and nothing else is touched.
#include "platform/sms/tsa_leftovers.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/scoped_home.h"

namespace {

namespace fs = std::filesystem;
using qv::sms::agent_temp_file_pid;

// The id of a process that has ended.
pid_t ended_process() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  return child;
}

TEST(AgentLeftovers, TheNamesOfTheAgentsTemporaryFiles) {
  struct Case {
    const char* name;
    pid_t pid;
  };
  const Case cases[] = {
      {".qvtsa-123-4.tmp", 123},
      {".qvtsa-123-l4.tmp", 123},  // a file written unnamed, then linked
      {".qvtsa-7-0.tmp", 7},
      {".qvtsa--4.tmp", 0},
      {".qvtsa-12a-4.tmp", 0},
      {".qvtsa-123-4.tmpx", 0},
      {".qvtsa-123-4.tmp.bak", 0},
      {".qvtsa-123.tmp", 0},
      {".qvtsa-123-.tmp", 0},
      {".qvtsa-123-l.tmp", 0},
      {".qvtsa-123-x4.tmp", 0},
      {"x.qvtsa-123-4.tmp", 0},
      {".qvtsa-0-1.tmp", 0},
      {".qvtsa-99999999999999999999-1.tmp", 0},
      {".qvtsa-123-4-5.tmp", 0},
      {"report.tmp", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(agent_temp_file_pid(c.name), c.pid) << c.name;
}

TEST(AgentLeftovers, OnlyTheRegularFilesOfProcessesThatNoLongerRunGoAndNoLinkIsFollowed) {
  qv::testing::ScopedHome home;
  const std::string root = home.sub("root"), outside = home.sub("outside");
  const pid_t gone = ended_process();
  ASSERT_FALSE(qv::sms::process_runs(gone));
  ASSERT_TRUE(qv::sms::process_runs(getpid()));
  const std::string dead = ".qvtsa-" + std::to_string(gone) + "-3.tmp";
  const std::string dead_linked = ".qvtsa-" + std::to_string(gone) + "-l9.tmp";
  const std::string alive = ".qvtsa-" + std::to_string(getpid()) + "-1.tmp";
  for (const std::string& d : {root + "/sub/deep", root + "/" + dead + ".d", outside})
    fs::create_directories(d);
  auto file = [](const std::string& path) { std::ofstream(path) << "part of a file"; };
  struct Expect {
    std::string path;
    bool stays;
  };
  std::vector<Expect> expected = {
      {root + "/" + dead, false},
      {root + "/sub/deep/" + dead_linked, false},
      {root + "/" + dead + ".d/" + dead, false},  // in a directory of that name
      {root + "/" + alive, true},                 // its agent still runs
      {root + "/sub/" + dead + ".bak", true},     // another name
      {root + "/sub/a.txt", true},
      {outside + "/" + dead, true},  // reached only through a link
  };
  for (const Expect& e : expected) file(e.path);
  // A link named like a leftover, and a link to a directory outside.
  fs::create_symlink(outside + "/" + dead, root + "/sub/" + dead_linked);
  fs::create_directory_symlink(outside, root + "/sub/elsewhere");
  expected.push_back({root + "/sub/" + dead_linked, true});
  expected.push_back({root + "/" + dead + ".d", true});
  // Something that is not a regular file, with that name.
  ASSERT_EQ(mkfifo((root + "/sub/deep/" + dead).c_str(), 0600), 0);
  expected.push_back({root + "/sub/deep/" + dead, true});

  EXPECT_EQ(qv::sms::remove_dead_agents_files({root, home.sub("missing")}), 3u);
  for (const Expect& e : expected)
    EXPECT_EQ(fs::exists(fs::symlink_status(e.path)), e.stays) << e.path;
  EXPECT_EQ(qv::sms::remove_dead_agents_files({root}), 0u) << "nothing left to remove";
}

}  // namespace
