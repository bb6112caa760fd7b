// What a killed job leaves: its scratch directories and temporary files
// carry its process id; the clean-up at a job program's start removes those
// of processes that no longer run and keeps everything else.
#include "jobproc/job_scratch.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/scoped_home.h"

namespace fs = std::filesystem;

namespace {

// A process id that ran and has ended.
long ended_pid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

TEST(JobScratch, WhatAJobThatNoLongerRunsLeftGoesAndNothingElse) {
  qv::testing::ScopedHome home;
  const std::string dir = home.sub("inst");
  fs::create_directories(dir);
  const std::string dead = std::to_string(ended_pid());
  const std::string alive = std::to_string(static_cast<long>(getppid()));
  const std::string own = std::to_string(static_cast<long>(getpid()));
  struct Entry {
    std::string name;
    bool directory;
    bool stays;
  } entries[] = {
      {"TMPRS000001122626201500001-" + dead, true, false},
      {"TMPRS000001122626201500002-" + alive, true, true},
      {"TMPRS000001122626201500003-" + own, true, true},
      {"TMP00001.J" + dead, false, false},
      {"TMP00002.J" + alive, false, true},
      {"TMP00003.J" + own, false, true},
      {"TMP00004", false, true},                   // a result's parameter file
      {"TMPRS000001122626201500004", true, true},  // no owner named
      {"TMP0000X.J" + dead, false, true},          // not the form of a temporary file
      {"SYSCTL.KVB", false, true},
  };
  for (const Entry& e : entries) {
    if (e.directory) {
      fs::create_directories(dir + "/" + e.name + "/inner");
      std::ofstream(dir + "/" + e.name + "/inner/TMPRL.KVB") << "x";
    } else {
      std::ofstream(dir + "/" + e.name) << "";
    }
  }
  EXPECT_EQ(qv::remove_dead_job_scratch(dir), 2);
  for (const Entry& e : entries) EXPECT_EQ(fs::exists(dir + "/" + e.name), e.stays) << e.name;
  EXPECT_EQ(qv::job_scratch_extension(), "J" + own);
  EXPECT_EQ(qv::job_scratch_suffix(), "-" + own);
}

}  // namespace
