/*
 * Tests the error manager from report to outcome: stamping, counting by severity, logging,
 * printing and ending the program. The tests add classes and errors to the fixture's catalog,
 * report error records through a manager, then look at its counters, the log file, captured
 * standard output or the recorded exit. Hooks for sleeping and exiting replace the real actions,
 * so retries take no time and a fatal report returns to the test. These hooks are process-wide, so
 * each test that installs one puts the old one back.
 */
#include "services/error_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "foundation/clock.h"
#include "foundation/debug_file.h"
#include "foundation/error_record.h"
#include "foundation/files.h"
#include "foundation/job_id.h"
#include "foundation/memory.h"
#include "platform/os/home.h"
#include "services/error_report.h"
#include "services/tests/catalog_support.h"
#include "services/tests/error_log_support.h"

namespace {

using qv::testing::dir_path;
using qv::testing::ErrorLogFixture;

// Error codes of module 64, which reports show as UI: UI(3) prints as "UI-3".
constexpr std::uint32_t UI(std::uint32_t n) { return EH_Code(64, n); }

int g_exit_calls = 0;
int g_exit_status = -1;
// Returns instead of ending the process, so the code after a fatal report runs on and the test can
// check the status.
void record_exit(int status) {
  ++g_exit_calls;
  g_exit_status = status;
}

int g_waits = 0;
// Returns at once, but still checks that no single wait asks for more than a second.
void count_wait(std::uint32_t ms) {
  ++g_waits;
  EXPECT_LE(ms, 1000u);
}

class ErrorManager : public ErrorLogFixture {
 protected:
  void SetUp() override {
    ErrorLogFixture::SetUp();
    // The manager gets the address of log_, so TearDown deletes the manager before the base class
    // frees the log's path.
    manager_ = EHMGR_New(nullptr, &log_, nullptr);
    // Keeps reports off standard output; tests that examine printing switch it on again.
    manager_->printEnabled = 0;
  }
  void TearDown() override {
    EHMGR_Delete(manager_);
    ErrorLogFixture::TearDown();
  }

  EHMGR* manager_ = nullptr;
};

TEST_F(ErrorManager, NewManagerHasTheInitialSettings) {
  EXPECT_EQ(manager_->logEnabled, 1);
  EXPECT_EQ(manager_->displayEnabled, 0);
  EXPECT_EQ(manager_->notifyEnabled, 0);
  EXPECT_EQ(manager_->statusSetting, 30);
  EXPECT_EQ(manager_->statusRecordLimit, 200);
  EXPECT_EQ(manager_->statusAgeLimit, 14);
  // Without a log, logging starts disabled. Printing is checked on this manager because SetUp has
  // already turned it off on manager_.
  EHMGR* plain = EHMGR_New(nullptr, nullptr, nullptr);
  EXPECT_EQ(plain->logEnabled, 0);
  EXPECT_EQ(plain->printEnabled, 1);
  EHMGR_Delete(plain);
}

TEST_F(ErrorManager, LogStaysOpenUntilTheLastClose) {
  // Both opens share one stream. useCount goes to 2, and only the close that brings it back to 0
  // closes the file.
  ASSERT_NE(LOG_Open(&log_), nullptr);
  ASSERT_NE(LOG_Open(&log_), nullptr);
  EXPECT_EQ(log_.useCount, 2);
  LOG_Close(&log_);
  EXPECT_NE(log_.stream, nullptr);
  LOG_Close(&log_);
  EXPECT_EQ(log_.stream, nullptr);
}

// The error log holds every report of the installation: other local users
// never read it, whether it is made now or was left readable before.
TEST_F(ErrorManager, TheLogIsReadableByItsOwnerAndGroupOnly) {
  // A new log gets 0660 less the umask bits: 022 gives 0640 and 077 gives 0600. An existing log
  // loses the permissions of other users, so 0644 becomes 0640, and one that is already 0600 stays
  // so.
  struct Case {
    const char* what;
    int before;  // -1: no log yet; else the mode it was left with
    mode_t umask_value;
    mode_t expected;
  } cases[] = {
      {"made now, umask 022", -1, 022, 0640},  {"made now, umask 0", -1, 0, 0660},
      {"made now, umask 077", -1, 077, 0600},  {"left readable by all", 0644, 022, 0640},
      {"left writable by all", 0666, 0, 0660}, {"already private", 0600, 022, 0600},
  };
  for (const Case& c : cases) {
    const std::string path = home_.sub(std::string("modes/") + c.what);
    std::filesystem::create_directories(home_.sub("modes"));
    if (c.before >= 0) {
      std::ofstream(path) << "old report\n";
      ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.before)), 0);
    }
    const mode_t old = umask(c.umask_value);
    LOGFILE log{dir_path(path), nullptr, 0};
    std::FILE* f = LOG_Open(&log);
    // The umask belongs to the whole process, so it is restored before the first assertion that
    // could leave the test.
    umask(old);
    ASSERT_NE(f, nullptr) << c.what;
    LOG_Close(&log);
    PATH_Delete(log.path);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected) << c.what;
  }
  // A link in the log's place is not followed.
  const std::string target = home_.sub("modes/target");
  // The target exists, so the null result below comes from the link itself and not from a missing
  // file.
  std::ofstream(target) << "";
  const std::string link = home_.sub("modes/link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(qv::open_installation_log(link), nullptr);
}

TEST_F(ErrorManager, LogThatCannotOpenIsTriedFiveTimesMore) {
  g_waits = 0;
  qv::SleepHook old = qv::set_sleep_hook(count_wait);
  // The directory does not exist, so every attempt fails. Five waits mean one before each of the
  // five retries.
  LOGFILE bad{dir_path(home_.sub("no/such/dir/ZOR_LOG")), nullptr, 0};
  EXPECT_EQ(LOG_Open(&bad), nullptr);
  EXPECT_EQ(g_waits, 5);
  qv::set_sleep_hook(old);
  PATH_Delete(bad.path);
}

TEST_F(ErrorManager, ReportIsStampedCountedByTheLastRecordAndLogged) {
  add_class(20, 4, 0x106, 0x1B47, 0);
  add_class(21, 8, 0x106, 0x1B47, 0);
  add_error(UI(1), 21, 0, "inner");
  add_error(UI(2), 20, 0, "outer %s");
  EHMGR_SetApplicationName(manager_, "BRASTEL");
  OPID* id = OPID_New();
  id->job.number = 12;
  EHMGR_SetOperationId(manager_, id);
  // Deleted before the report on purpose: the job number 12 still appears in the records below, so
  // the manager must hold its own copy.
  OPID_Delete(id);

  // The first record has severity 8 and the last has severity 4. The report returns the code of
  // the first, UI(1), but counts under the severity of the last, so only the 4 to 6 counter moves.
  ERRREC* chain = EH_New(UI(1), nullptr, nullptr);
  EH_Append(&chain, EH_New(UI(2), nullptr, "%s", "context"));
  EXPECT_EQ(EHMGR_Report(manager_, chain), UI(1));
  EXPECT_STREQ(chain->appName, "BRASTEL");
  // The stamp reaches the appended record too, not just the head of the chain.
  ASSERT_NE(chain->next->opId, nullptr);
  EXPECT_EQ(chain->next->opId->job.number, 12u);
  EXPECT_EQ(manager_->counters[EHMGR_COUNT_SEVERITY_4_6], 1);
  EXPECT_EQ(manager_->counters[EHMGR_COUNT_SEVERITY_8], 0);
  std::string log = log_text();
  EXPECT_NE(log.find("APPLICATION:    BRASTEL        OPERATION ID:   000012:"), std::string::npos);
  EXPECT_NE(log.find("outer context"), std::string::npos);
  EH_Delete(chain);
}

TEST_F(ErrorManager, EachSeverityHasItsCounter) {
  struct Case {
    std::uint16_t severity;
    int slot;
  };
  const Case cases[] = {
      {1, EHMGR_COUNT_SEVERITY_1},   {2, EHMGR_COUNT_SEVERITY_2}, {4, EHMGR_COUNT_SEVERITY_4_6},
      {6, EHMGR_COUNT_SEVERITY_4_6}, {8, EHMGR_COUNT_SEVERITY_8}, {0, EHMGR_COUNT_OTHER},
      {3, EHMGR_COUNT_OTHER},        {5, EHMGR_COUNT_OTHER},      {16, EHMGR_COUNT_OTHER},
  };
  manager_->logEnabled = 0;
  // Each case takes a new number, used both as class id and as error number, so no case finds an
  // earlier one's entries.
  std::uint32_t n = 40;
  for (const Case& c : cases) {
    add_class(n, c.severity, 0, 0, 0);
    add_error(UI(n), n, 0, "counted");
    std::uint16_t before[5];
    std::copy(std::begin(manager_->counters), std::end(manager_->counters), before);
    EHMGR_ReportAndFree(manager_, EH_New(UI(n), nullptr, nullptr));
    // Looks at all five counters, so a report counted in a second slot as well would be noticed.
    for (int slot = 0; slot < 5; ++slot) {
      EXPECT_EQ(manager_->counters[slot], before[slot] + (slot == c.slot ? 1 : 0))
          << "severity " << c.severity << " slot " << slot;
    }
    ++n;
  }
}

int g_prints = 0;
int count_print(EHMGR*, ERRREC*, std::uint32_t prompt) {
  EXPECT_EQ(prompt, EHMGR_PROMPT_ID);
  ++g_prints;
  return 0;
}

TEST_F(ErrorManager, PrintGoesToTheCallbackOrToStandardOutput) {
  add_error(UI(3), 5, 0, "printed");
  manager_->printEnabled = 1;
  manager_->printThroughCallback = 1;
  // Through the callback when there is one.
  manager_->printCallback = count_print;
  g_prints = 0;
  ::testing::internal::CaptureStdout();
  // The callback replaces standard output, which is why the captured text must be empty while the
  // callback count rises to 1.
  EHMGR_ReportAndFree(manager_, EH_New(UI(3), nullptr, nullptr));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(g_prints, 1);
  // Without a callback, standard output has the kind-0 report.
  manager_->printCallback = nullptr;
  ::testing::internal::CaptureStdout();
  EHMGR_ReportAndFree(manager_, EH_New(UI(3), nullptr, nullptr));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\n\nERROR:          (1 of 1)   UI-3           \nDESCRIPTION:    printed");
}

TEST_F(ErrorManager, ClassThatPrintsNothingIsStillLoggedAndCounted) {
  add_class(22, 2, 0, 0x1B47, 0);
  add_error(UI(4), 22, 0, "quiet");
  // Printing is on, so the empty output must come from the class itself, whose k0 is 0. The log
  // and the severity 2 counter still take the report.
  manager_->printEnabled = 1;
  ::testing::internal::CaptureStdout();
  EHMGR_ReportAndFree(manager_, EH_New(UI(4), nullptr, nullptr));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(manager_->counters[EHMGR_COUNT_SEVERITY_2], 1);
  EXPECT_NE(log_text().find("quiet"), std::string::npos);
}

TEST_F(ErrorManager, FatalReportEndsWithTheProgramsExitFunction) {
  qv::ExitProgram old = qv::ehmgr_set_exit_program(record_exit);
  g_exit_calls = 0;
  manager_->exitStatus = 7;
  // A null chain means there is no error: the result is 0 and the exit function is not called.
  EXPECT_EQ(EHMGR_ReportFreeAndHook(manager_, nullptr), 0u);
  EXPECT_EQ(g_exit_calls, 0);
  EXPECT_EQ(EHMGR_ReportFreeAndHook(manager_, EH_New(UI(5), nullptr, nullptr)), UI(5));
  EXPECT_EQ(g_exit_calls, 1);
  EXPECT_EQ(g_exit_status, 7);
  qv::ehmgr_set_exit_program(old);
}

TEST_F(ErrorManager, FatalReportEndsWithAFailureStatusUnlessTheProgramSetOne) {
  qv::ExitProgram old = qv::ehmgr_set_exit_program(record_exit);
  g_exit_calls = 0;
  g_exit_status = -1;
  // exitStatus is deliberately not set here, so the status seen is the manager's own default.
  EHMGR* fresh = EHMGR_New(nullptr, nullptr, nullptr);
  fresh->printEnabled = 0;
  EHMGR_ReportFreeAndHook(fresh, EH_New(UI(5), nullptr, nullptr));
  EXPECT_EQ(g_exit_calls, 1);
  EXPECT_EQ(g_exit_status, EXIT_FAILURE);
  // Even without a manager a fatal report must end the program, again with EXIT_FAILURE.
  EHMGR_ReportFreeAndHook(nullptr, EH_New(UI(5), nullptr, nullptr));
  EXPECT_EQ(g_exit_calls, 2);
  EXPECT_EQ(g_exit_status, EXIT_FAILURE);
  EHMGR_Delete(fresh);
  qv::ehmgr_set_exit_program(old);
}

TEST_F(ErrorManager, PromptResultComesFromBytesTenAndElevenOfTheEntry) {
  // Bytes 10 and 11 are little-endian: 0x34 + 0x12 * 256 gives 0x1234. Entry 78 has only 4 bytes
  // and entry 79 does not exist, and both give 0.
  std::uint8_t prompt[12] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12};
  RSC_AddFallback(catalog_, RSC_TYPE_PROMPT, 77, prompt, sizeof prompt);
  std::uint8_t short_prompt[4] = {1, 2, 3, 4};
  RSC_AddFallback(catalog_, RSC_TYPE_PROMPT, 78, short_prompt, sizeof short_prompt);
  EXPECT_EQ(EHMGR_LookupPromptResult(manager_, 77), 0x1234);
  EXPECT_EQ(EHMGR_LookupPromptResult(manager_, 78), 0);
  EXPECT_EQ(EHMGR_LookupPromptResult(manager_, 79), 0);
}

TEST_F(ErrorManager, DebugFilesGoToTheManagersDirectory) {
  std::string dir = home_.sub("debug");
  ASSERT_TRUE(qv::os::make_dirs(dir));
  EHMGR* m = EHMGR_New(dir_path(dir), nullptr, nullptr);
  EHMGR_Set(m);
  EXPECT_EQ(qv::debug_file_directory(), dir);
  // Deleting the current manager also clears the current pointer, and debug files no longer go to
  // its directory.
  EHMGR_Delete(m);
  EXPECT_EQ(EHMGR_Get(), nullptr);
  EXPECT_NE(qv::debug_file_directory(), dir);
}

}  // namespace
