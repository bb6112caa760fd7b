// The job application: installation opening (catalog places, the System
// Control Database through its factory, the error log's place), the job log
// lines, the cancel flag from a console signal and the teardown order.
#include "jobproc/job_app.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/cleanup.h"
#include "foundation/files.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "jobproc/connection_cache.h"
#include "jobproc/job_logins.h"
#include "platform/testing/scoped_home.h"
#include "services/error_manager.h"
#include "services/message_catalog.h"

namespace {

namespace fs = std::filesystem;

// Counts Open calls over all fakes in the process, so a test that checks it has to reset it first.
int g_opened = 0;

// Stands in for the System Control Database: opening and closing succeed without touching a file.
// It owns the directory path it is given and deletes it in its destructor.
class FakeControl : public VQ_SystemControl {
 public:
  explicit FakeControl(PATH* dir) : dir_(dir) {}
  ~FakeControl() override { PATH_Delete(dir_); }
  ERRREC* Open() override {
    ++g_opened;
    return nullptr;
  }
  ERRREC* Close() override { return nullptr; }

 private:
  PATH* dir_;
};

// Matches the factory's signature. The path passes to the new object, so a fake that did not
// delete it would leak it; the other two arguments are ignored.
VQ_SystemControl* make_fake(PATH* dir, const char*, const char*) { return new FakeControl(dir); }

// Both files are copied as a pair. Overwriting lets a test copy into a directory that already has
// them.
void copy_catalog(const std::string& dir) {
  fs::create_directories(dir);
  for (const char* name : {"WELKNDX.RSF", "WELKDAT.RSF"}) {
    fs::copy_file(std::string(QV_CATALOG_DIR) + "/" + name, dir + "/" + name,
                  fs::copy_options::overwrite_existing);
  }
}

// Flattens a chain in its next order, so one comparison checks the codes, their order and their
// number. A null chain gives an empty vector.
std::vector<std::uint32_t> codes(const ERRREC* chain) {
  std::vector<std::uint32_t> out;
  for (const ERRREC* r = chain; r; r = r->next) out.push_back(r->code);
  return out;
}

// home_ has to stay the first member: members are initialised in declaration order, and the three
// paths below call home_.sub.
class JobAppTest : public ::testing::Test {
 protected:
  // The factory is global to the process. Clearing it here, which happens also after a failed
  // ASSERT, keeps a fake from reaching the tests that count on there being none.
  void TearDown() override { VQ_SetSystemControlFactory(nullptr); }
  qv::testing::ScopedHome home_;
  std::string inst_ = home_.sub("inst");
  std::string bin_ = home_.sub("bin");
  std::string program_ = home_.sub("bin/brastel");
};

// No factory is set, so the catalog opens but no control database can be made. The chain starts
// with the specific reason and ends with the general failure.
TEST_F(JobAppTest, WithoutControlDatabaseTheStartFailsClearly) {
  copy_catalog(inst_);
  JOBAPP app;
  ASSERT_EQ(VQ_InitJobApp(&app, program_.c_str(), inst_.c_str()), 0);
  ERRREC* chain = VQ_OpenInstallation(&app);
  EXPECT_EQ(codes(chain), (std::vector<std::uint32_t>{VQ_ERR_NO_CONTROL_DB, VQ_ERR_CONTROL_DB}));
  EH_Delete(chain);
  // Teardown is run after a failed opening as well: a successful VQ_InitJobApp is what calls for
  // it.
  VQ_TermJobApp(&app);
}

TEST_F(JobAppTest, CatalogInTheInstallationOpens) {
  copy_catalog(inst_);
  VQ_SetSystemControlFactory(make_fake);
  g_opened = 0;
  JOBAPP app;
  ASSERT_EQ(VQ_InitJobApp(&app, program_.c_str(), inst_.c_str()), 0);
  EXPECT_EQ(VQ_OpenInstallation(&app), nullptr);
  EXPECT_EQ(g_opened, 1);
  // The installation directory exists, so the error log is placed in it; a missing directory sends
  // the log beside the program instead.
  EXPECT_EQ(qv::path_display_text(app.errorLog->path), inst_ + "/ZOR_LOG");
  VQ_TermJobApp(&app);
}

TEST_F(JobAppTest, CatalogOnlyInTheProgramDirectory) {
  // The installation directory is there but empty, so the opening must go on to the program's
  // directory to find the catalog.
  fs::create_directories(inst_);
  copy_catalog(bin_);
  VQ_SetSystemControlFactory(make_fake);
  JOBAPP app;
  ASSERT_EQ(VQ_InitJobApp(&app, program_.c_str(), inst_.c_str()), 0);
  EXPECT_EQ(VQ_OpenInstallation(&app), nullptr);
  VQ_TermJobApp(&app);
}

// The catalog is opened once for the whole job: its lookups (several per
// record of every report) read the files the start opened, wherever the
// catalog was found, and never open them again.
TEST_F(JobAppTest, TheCatalogStaysOpenForTheJob) {
  // Each round empties both directories and fills one, so the lookups cannot be answered by files
  // left from the round before.
  for (const std::string* place : {&inst_, &bin_}) {
    SCOPED_TRACE(*place);
    fs::remove_all(inst_);
    fs::remove_all(bin_);
    fs::create_directories(inst_);
    copy_catalog(*place);
    VQ_SetSystemControlFactory(make_fake);
    JOBAPP app;
    ASSERT_EQ(VQ_InitJobApp(&app, program_.c_str(), inst_.c_str()), 0);
    ASSERT_EQ(VQ_OpenInstallation(&app), nullptr);
    EXPECT_TRUE(RSC_TablesOpen(app.catalog));
    // Gone from the directory, the files still answer through what is open.
    for (const char* name : {"WELKNDX.RSF", "WELKDAT.RSF"}) fs::remove(*place + "/" + name);
    // The second lookup shows that the first did not close the tables. Each returned text belongs
    // to the caller and is released with MEM_Free.
    for (int i = 0; i < 2; ++i) {
      char* version = qv::rsc_text(RSC_TYPE_VERSION, 1);
      ASSERT_NE(version, nullptr) << "lookup " << i;
      EXPECT_STREQ(version, "4.0a");
      MEM_Free(version);
    }
    EXPECT_TRUE(RSC_TablesOpen(app.catalog));
    VQ_TermJobApp(&app);
  }
}

TEST_F(JobAppTest, OpenedInstallationKeepsReportsInItsStatusDatabase) {
  copy_catalog(inst_);
  VQ_SetSystemControlFactory(make_fake);
  JOBAPP app;
  ASSERT_EQ(VQ_InitJobApp(&app, program_.c_str(), inst_.c_str()), 0);
  ASSERT_EQ(VQ_OpenInstallation(&app), nullptr);
  // The opening attaches the database to the error manager and turns status on; the file check
  // then shows that it lies in the installation directory.
  ASSERT_NE(app.ehmgr->database, nullptr);
  EXPECT_EQ(app.ehmgr->statusEnabled, 1);
  EXPECT_TRUE(fs::exists(inst_ + "/STNX.KVB")) << "the Status Database of the installation";
  VQ_TermJobApp(&app);
}

// Out of memory: the message on standard error, the clean-up list runs,
// exit status 12.
void touch_marker(std::intptr_t data) {
  // The clean-up list hands its function one integer, so the path travels as a pointer cast to
  // intptr_t. The text behind it must still exist when the list runs.
  std::ofstream(reinterpret_cast<const char*>(data)) << "ran";
}

TEST_F(JobAppTest, OutOfMemoryRunsTheCleanUpListAndExitsWith12) {
  const std::string marker = home_.sub("cleanup-ran");
  // The statement runs in a child process, whose memory the test never sees. A file is therefore
  // used to prove that the clean-up function ran, while the exit code and standard error are
  // matched by the macro.
  EXPECT_EXIT(
      {
        CLEANUP_Register(touch_marker, reinterpret_cast<std::intptr_t>(marker.c_str()));
        VQ_OutOfMemory();
      },
      ::testing::ExitedWithCode(VQ_EXIT_OUT_OF_MEMORY), "^0x7c-12 : Out of Memory Exception\\.\n$");
  EXPECT_TRUE(fs::exists(marker));
}

TEST_F(JobAppTest, CatalogInNeitherPlaceGivesTwoRecords) {
  fs::create_directories(inst_);
  fs::create_directories(bin_);
  VQ_SetSystemControlFactory(make_fake);
  JOBAPP app;
  ASSERT_EQ(VQ_InitJobApp(&app, program_.c_str(), inst_.c_str()), 0);
  ERRREC* chain = VQ_OpenInstallation(&app);
  // Both directories exist and neither has the catalog. The same code is expected twice, so a
  // chain cut to one record fails here.
  EXPECT_EQ(codes(chain), (std::vector<std::uint32_t>{VQ_ERR_CATALOG, VQ_ERR_CATALOG}));
  EH_Delete(chain);
  VQ_TermJobApp(&app);
}

TEST_F(JobAppTest, MissingInstallationPutsTheErrorLogBesideTheProgram) {
  copy_catalog(bin_);
  VQ_SetSystemControlFactory(make_fake);
  JOBAPP app;
  ASSERT_EQ(VQ_InitJobApp(&app, program_.c_str(), home_.sub("absent").c_str()), 0);
  // The records are dropped unread, because this test is about where the log goes and not about
  // what the opening reports.
  EH_Delete(VQ_OpenInstallation(&app));
  EXPECT_EQ(qv::path_display_text(app.errorLog->path), bin_ + "/ZOR_LOG");
  VQ_TermJobApp(&app);
}

TEST_F(JobAppTest, JobLogLines) {
  copy_catalog(inst_);
  JOBAPP app;
  ASSERT_EQ(VQ_InitJobApp(&app, program_.c_str(), inst_.c_str()), 0);
  // No control database factory is set, so this opening fails. The job log must work all the same,
  // and the result is just released.
  EH_Delete(VQ_OpenInstallation(&app));
  VQ_WriteJobLog(&app, "before");  // not open: nothing
  VQ_OpenJobLog(&app);
  ASSERT_TRUE(app.jobLogOpen);
  // Taken before teardown, because the file is read back after the application's objects are gone.
  const std::string log = qv::path_display_text(app.jobLog->path);
  VQ_WriteJobLog(&app, "Restoring \\\\SRV\\VOL");
  VQ_CloseJobLog(&app);
  EXPECT_FALSE(app.jobLogOpen);
  VQ_WriteJobLog(&app, "after");
  VQ_TermJobApp(&app);

  EXPECT_TRUE(std::regex_match(fs::path(log).filename().string(), std::regex("TMP[0-9]{5}")));
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  // The mask drops the file type bits. The log must be readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // A heading, a blank line and the one text written while the log was open. "before" and "after"
  // must leave no line.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(
      lines[0],
      std::regex(R"([0-9]{2}:[0-9]{2}:[0-9]{2} -- brastel - .* \* [0-9]{2}/[0-9]{2}/[0-9]{2})")))
      << lines[0];
  EXPECT_EQ(lines[1], "");
  // In the raw string four backslashes are a pattern for two, which is what the escaped literal
  // passed to VQ_WriteJobLog contains.
  EXPECT_TRUE(std::regex_match(
      lines[2], std::regex(R"([0-9]{2}:[0-9]{2}:[0-9]{2} -- Restoring \\\\SRV\\VOL)")))
      << lines[2];
}

// The teardown observer is a plain function pointer without a context argument, so the steps are
// gathered in a global. Each test clears it before installing the observer.
std::vector<std::string> g_steps;
void remember(const char* step) { g_steps.emplace_back(step); }

TEST_F(JobAppTest, SignalSetsTheCancelFlagAndTeardownKeepsItsOrder) {
  copy_catalog(inst_);
  JOBAPP app;
  ASSERT_EQ(VQ_InitJobApp(&app, program_.c_str(), inst_.c_str()), 0);
  EXPECT_EQ(VQ_CheckCancel(&app), nullptr);
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The flag may be set a little after kill returns, so it is polled every 5 ms. The 10 second
  // limit turns a lost signal into a failed assertion instead of a hang.
  while (!app.cancel->flag.load() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ERRREC* cancelled = VQ_CheckCancel(&app);
  ASSERT_NE(cancelled, nullptr);
  EXPECT_EQ(cancelled->code, VQ_ERR_CANCELLED);
  EH_Delete(cancelled);
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);  // a second signal changes nothing
  g_steps.clear();
  qv::vq_set_teardown_observer(remember);
  VQ_TermJobApp(&app);
  // Removed at once, or teardowns in later tests would go on adding to g_steps.
  qv::vq_set_teardown_observer(nullptr);
  // The full list is compared, so a step added, dropped or moved shows up. There is no "connection
  // cache" step, since this application was never given logins.
  EXPECT_EQ(g_steps,
            (std::vector<std::string>{"paths", "login cache", "system control database", "catalog",
                                      "cancel", "error manager", "database engine"}));
  EXPECT_EQ(VQ_CurrentJobApp(), nullptr);
}

TEST_F(JobAppTest, TeardownClosesTheConnectionCacheFirst) {
  copy_catalog(inst_);
  JOBAPP app;
  ASSERT_EQ(VQ_InitJobApp(&app, program_.c_str(), inst_.c_str()), 0);
  // The logins are put in by hand, without opening the installation. They must come from new,
  // because teardown takes them over and leaves app.logins null.
  app.logins = new VQ_JOBLOGINS;
  app.logins->cache = NATV_New();
  g_steps.clear();
  qv::vq_set_teardown_observer(remember);
  VQ_TermJobApp(&app);
  qv::vq_set_teardown_observer(nullptr);
  // front() on an empty vector is undefined, so the test has to stop here if no step was seen.
  ASSERT_FALSE(g_steps.empty());
  EXPECT_EQ(g_steps.front(), "connection cache");
  EXPECT_EQ(app.logins, nullptr);
}

// A cancel asked for by the program, without a signal, is reported by VQ_CheckCancel in the same
// way, and it also switches off the error manager's printing.
TEST_F(JobAppTest, RequestCancelTurnsPromptsOff) {
  copy_catalog(inst_);
  JOBAPP app;
  ASSERT_EQ(VQ_InitJobApp(&app, program_.c_str(), inst_.c_str()), 0);
  VQ_RequestCancel(&app);
  EXPECT_EQ(app.ehmgr->printEnabled, 0);
  ERRREC* cancelled = VQ_CheckCancel(&app);
  EXPECT_NE(cancelled, nullptr);
  EH_Delete(cancelled);
  VQ_TermJobApp(&app);
}

}  // namespace
