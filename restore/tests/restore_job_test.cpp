// One run request of the restore job: the parameter file, the queue of job
// lines, the report file attached to the result, the result records and
// the notifications.
#include "restore/restore_job.h"

#include <cctype>
#include <filesystem>

#include <gtest/gtest.h>

#include "database/testing/db_testing.h"
#include "foundation/collection.h"
#include "foundation/files.h"
#include "foundation/path.h"
#include "foundation/tests/scoped_tz.h"
#include "jobnet/job_parm.h"
#include "jobnet/job_parm_kinds.h"
#include "jobproc/job_app.h"
#include "jobproc/parameter_helpers.h"
#include "restore/restore_codes.h"
#include "restore/selection_restore.h"
#include "restore/tests/restore_test_support.h"

namespace {

using namespace qv::restore_testing;

// Runs whole restore jobs against a medium held in memory and a temporary target. The fixture
// writes the parameter text to a file, and run wraps it in a request with job number 42 and passes
// it to RestoreJob_Run with callbacks for media, target and mail. A job takes ownership of the
// media object it is given, so this wrapper is handed over while the real medium stays in the
// fixture and keeps its mount count. Tests add items to the one data set and then look at the
// target files, the error chain, the progress messages and the mails.
class SharedMedia : public RestoreMedia {
 public:
  explicit SharedMedia(MemoryMedia* media) : media_(media) {}
  ERRREC* WaitForMedium(RestoreMedium** out) override { return media_->WaitForMedium(out); }
  // Does nothing, so the medium is still there for the next job line and for a second run.
  void ReleaseMedium() override {}

 private:
  MemoryMedia* media_;
};

class Job : public ::testing::Test {
 protected:
  // Answers every resource as found, in name space 2, so parsing needs no database.
  static ERRREC* volume_lookup(const RESNAME*, std::int32_t* name_space, int* found) {
    *name_space = 2;
    *found = 1;
    return nullptr;
  }
  void SetUp() override {
    old_lookup_ = CMD_SetVolumeLookup(volume_lookup);
    install_ = target_.home().sub("inst");
    std::filesystem::create_directories(install_);
    app_.installDir = PATH_New(PATH_DEFAULT_CAPACITY);
    ASSERT_EQ(PATH_SetText(app_.installDir, install_.c_str()), 0);
    set_ = std::make_shared<MemoryDataSet>();
    set_->text = "SV0";
    set_->description = "nightly";
    media_.medium.name = "TAPE-1";
    // The medium and the fixture share this data set, so items added later by a test are on the
    // medium too.
    media_.medium.sets.push_back(set_);
    services_.progress = &progress_;
    // Each call makes a new wrapper around the same medium, because a request with several job
    // lines opens the media more than once.
    services_.openMedia = [this](std::unique_ptr<RestoreMedia>* out) {
      *out = std::make_unique<SharedMedia>(&media_);
      return static_cast<ERRREC*>(nullptr);
    };
    services_.connectTarget = [this](RestoreOperation* op) {
      // The operation gets a plain pointer; the target stays owned by the fixture.
      op->target = target_.target();
      op->targetRoot = target_.root();
      return static_cast<ERRREC*>(nullptr);
    };
    services_.mail = [this](const std::string& to, const std::string& subject,
                            const std::string& report) {
      // The report argument is the path of the report file and not its text, so a test can check
      // whether the file still exists.
      mails_.push_back({to, subject, report});
      return static_cast<ERRREC*>(nullptr);
    };
  }
  void TearDown() override {
    PATH_Delete(app_.installDir);
    CMD_SetVolumeLookup(old_lookup_);
  }

  // A second file needs a name of its own: run writes its parameters to job.prm and would
  // overwrite a lines file of that name.
  std::string parameter_file(const std::string& text, const char* name = "job.prm") {
    std::string path = target_.home().sub(name);
    write_file(path, text);
    return path;
  }

  ERRREC* run(const std::string& parameters, std::uint8_t notify = 0) {
    qv::jcm::RunJob request;
    request.parameterPath = parameter_file(parameters);
    // This number appears in the result subjects, as in "<Restore Job 42 Successful>".
    request.queueJobNumber = 42;
    request.mail = "operator@localhost";
    request.notifyFlags = notify;
    request.quiet = 1;
    return RestoreJob_Run(&app_, request, &services_);
  }

  // A name ending in a slash becomes a directory. The name must not be empty, since its last
  // character is read.
  void add(const std::string& name, const std::string& data) {
    Item item;
    item.name = "HOME:" + name;
    item.directory = name.back() == '/';
    item.data = data;
    set_->items.push_back(item);
  }

  struct Mail {
    std::string to, subject, report;
  };

  CMD_VOLUME_LOOKUP old_lookup_ = nullptr;
  qv::testing::ScopedTz tz_{"UTC"};
  Target target_;
  std::string install_;
  JOBAPP app_;
  MemoryMedia media_;
  std::shared_ptr<MemoryDataSet> set_;
  RecordingProgress progress_;
  RESTORE_SERVICES services_;
  std::vector<Mail> mails_;
};

// Asks for the data set described as nightly and redirects it to the temporary target. One
// constant serves several tests, so they differ only in the items on the medium.
constexpr const char* kRedirected =
    "/OP=RF\n/Dnightly\n/PA\n/RR[TESTHOST.QVTSA]TESTHOST/HOME\n"
    "[TESTHOST.QVTSA]TESTHOST/HOME\n/FW+\\*\n";

// Follows one good run to its end. Notify flag 1 asks for the mail, and the total of 2 is the
// directory d/ plus the file in it.
TEST_F(Job, ARedirectedRestoreSucceedsWithItsReportAndMail) {
  add("d/", "");
  add("d/a.txt", "alpha");
  ASSERT_EQ(run(kRedirected, 1), nullptr);
  EXPECT_EQ(read_file(target_.root() + "/d/a.txt"), "alpha");
  EXPECT_TRUE(progress_.Saw(VQRS_DONE));
  EXPECT_EQ(app_.operationCode, RESTORE_OP_RF);
  ASSERT_EQ(mails_.size(), 1u);
  EXPECT_EQ(mails_[0].to, "operator@localhost");
  EXPECT_EQ(mails_[0].subject, "<Restore Job 42 Successful>");
  EXPECT_FALSE(mails_[0].report.empty());
  EXPECT_FALSE(exists(mails_[0].report)) << "the report file goes with its record";
  EXPECT_EQ(services_.totals.items.restoredCount, 2);
}

TEST_F(Job, AFailedRunCarriesItsCodeAndTheJobNumber) {
  // The directory restore refuses /PO.
  ERRREC* e = run("/OP=RD\n/PO\n[TESTHOST.QVTSA]TESTHOST/HOME\n", 1);
  // The error chain starts with the cause and ends with the job's own record, which carries the
  // report file. That is why the code is read from the first record and the attachment from the
  // last.
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, 0x22003Du);
  ERRREC* last = EH_Last(e);
  EXPECT_EQ(last->code, VQRS_ERR_JOB);
  EXPECT_NE(last->attachment, nullptr) << "the report file is attached";
  EH_Delete(e);
  ASSERT_EQ(mails_.size(), 1u);
  EXPECT_EQ(mails_[0].subject, "<Restore Job 42 Not Successful>");
}

// Three lines are given and the middle one has an unknown code. The first restores a.txt and the
// third b.txt, so the medium is mounted twice, and c.txt stays away because no line asks for it.
TEST_F(Job, WithoutAnOperationCodeTheJobLinesRunOneAfterTheOther) {
  add("a.txt", "A");
  add("b.txt", "B");
  add("c.txt", "C");
  std::string lines = parameter_file(
      "/OP=RF /Dnightly /PA /RR[TESTHOST.QVTSA]TESTHOST/HOME "
      "[TESTHOST.QVTSA]TESTHOST/HOME /F+\\a.txt\n"
      "/OP=XX\n"
      "/OP=RF /Dnightly /PA /RR[TESTHOST.QVTSA]TESTHOST/HOME "
      "[TESTHOST.QVTSA]TESTHOST/HOME /F+\\b.txt\n",
      "lines.txt");
  // The line that cannot be read is reported and skipped; the others run,
  // and the job, which did not do all it was given, fails.
  ERRREC* e = run("/!" + lines + "\n");
  EXPECT_EQ(read_file(target_.root() + "/a.txt"), "A");
  EXPECT_EQ(read_file(target_.root() + "/b.txt"), "B");
  EXPECT_FALSE(exists(target_.root() + "/c.txt"));
  EXPECT_EQ(media_.mounts, 2);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(EH_Contains(e, VQRS_ERR_LINES_NOT_RUN));
  EXPECT_EQ(EH_Last(e)->code, VQRS_ERR_JOB);
  EH_Delete(e);
  // Although two of the lines worked, the job must not report that it is done.
  EXPECT_FALSE(progress_.Saw(VQRS_DONE));
}

// The place of the unreadable line must not matter: the job fails when it comes first, last or
// alone, and a good line beside it still restores its file.
TEST_F(Job, JobLinesThatCannotBeReadFailTheJob) {
  add("a.txt", "A");
  const std::string good =
      "/OP=RF /Dnightly /PA /RR[TESTHOST.QVTSA]TESTHOST/HOME "
      "[TESTHOST.QVTSA]TESTHOST/HOME /F+\\a.txt\n";
  struct Case {
    const char* what;
    std::string lines;
    bool restores;
  };
  const Case cases[] = {
      {"every line", "/OP=XX\n/OP=YY\n", false},
      {"the first line", "/OP=XX\n" + good, true},
      {"the last line", good + "/OP=XX\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fixture, so the file and the messages of the case before are removed.
    // Otherwise they would count for this one.
    std::filesystem::remove_all(target_.root() + "/a.txt");
    progress_.reported.clear();
    ERRREC* e = run("/!" + parameter_file(c.lines, "lines.txt") + "\n");
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(EH_Contains(e, VQRS_ERR_LINES_NOT_RUN));
    EXPECT_EQ(EH_Last(e)->code, VQRS_ERR_JOB);
    EH_Delete(e);
    EXPECT_EQ(exists(target_.root() + "/a.txt"), c.restores);
    EXPECT_FALSE(progress_.Saw(VQRS_DONE));
  }
}

TEST_F(Job, NoOperationAndNoJobLinesIsRefused) {
  // A resource alone does not say what to do with it, so the run stops with an error and picks no
  // default operation.
  ERRREC* e = run("[TESTHOST.QVTSA]TESTHOST/HOME\n");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, VQ_ERR_NO_OPERATION_CODE);
  EH_Delete(e);
}

TEST_F(Job, AMissingServiceIsAClearError) {
  // Calling an empty std::function would throw, so the job has to notice the gap and return an
  // error.
  services_.openMedia = nullptr;
  ERRREC* e = run(kRedirected);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, VQ_ERR_NOT_BUILT);
  EH_Delete(e);
}

// Takes a selection through its full circle: read from a file, partly done, written to a new file
// and read again. The second set must name the same resource and the same two versions.
TEST_F(Job, WhatASelectionLeftOverComesBackAsAParameterFileThatRestoresIt) {
  JOBPARM_RESTORE* set = CMD_NewRestoreParams();
  std::snprintf(
      set->paramFile, sizeof set->paramFile, "%s",
      parameter_file("/OP=RF\n/PA\n[TESTHOST.QVTSA]TESTHOST/HOME\n/FW+\\docs\\*\n").c_str());
  ASSERT_EQ(CMD_ParseOnce(set), nullptr);
  ERRREC* chain = nullptr;
  // The operation takes the set's own list.
  CL* taken = nullptr;
  // With its list taken away, the set has nothing left over, so the first check must add no error.
  JOBPARM_TakeIncludeList(set, &taken);
  CL_Delete(taken);
  RestoreJob_CheckLeftOver(set, &chain);
  EXPECT_EQ(chain, nullptr) << "nothing left over";

  // The versions a selection restore did not restore, as it hands them back.
  const std::uint32_t t1 = 1600000000u, t2 = 1650000000u;
  CL* left = CL_New(0xFFFF, 4, sizeof(JOBPARM_FILESPEC));
  // Each spec names a file and the time of one version, so the rerun picks that version and not a
  // newer one.
  JOBPARM_FILESPEC a = RestoreSel_LeftOverSpec("\\docs\\a.txt", t1);
  JOBPARM_FILESPEC b = RestoreSel_LeftOverSpec("\\docs\\sub\\b.txt", t2);
  ASSERT_EQ(CL_Append(left, &a), nullptr);
  ASSERT_EQ(CL_Append(left, &b), nullptr);
  // From here on the set owns the list, so the test does not delete it.
  JOBPARM_SetIncludeList(set, left);
  RestoreJob_CheckLeftOver(set, &chain);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->code, VQRS_ERR_LEFT_OVER);
  // The chain goes in so that a failure to write could be added to it. A single record afterwards
  // means that the file was written.
  const std::string path = RestoreJob_WriteLeftOver(&app_, set, &chain);
  // The first set is freed before the file is read again, so everything below comes from the file
  // alone.
  CMD_FreeRestoreParams(set);
  EXPECT_EQ(chain->next, nullptr) << "written without error";
  EH_Delete(chain);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(install_));

  // Read again, it restores those versions of the same resource.
  JOBPARM_RESTORE* again = CMD_NewRestoreParams();
  std::snprintf(again->paramFile, sizeof again->paramFile, "%s", path.c_str());
  ASSERT_EQ(CMD_ParseOnce(again), nullptr) << read_file(path);
  ASSERT_NE(again->op, nullptr);
  EXPECT_EQ(again->op->opCode, RESTORE_OP_RF);
  EXPECT_EQ(again->iGiven, 0);
  ASSERT_NE(again->resources, nullptr);
  ASSERT_EQ(again->resources->count, 1u);
  ASSERT_NE(again->includes, nullptr);
  ASSERT_EQ(again->includes->count, 2u) << read_file(path);
  const std::pair<const char*, std::uint32_t> expected[] = {{"\\docs\\a.txt", t1},
                                                            {"\\docs\\sub\\b.txt", t2}};
  for (std::uint32_t i = 0; i < 2; ++i) {
    JOBPARM_FILESPEC spec{};
    ASSERT_EQ(CL_Get(again->includes, i, &spec), nullptr);
    EXPECT_STREQ(spec.path, expected[i].first);
    // The upper time bound must be the exact second of the version, or the rerun could choose
    // another one.
    EXPECT_EQ(spec.to.time, expected[i].second) << read_file(path);
    // The lower bound may lie up to a day (86400 seconds) above the earliest time, so in effect it
    // sets no limit.
    EXPECT_LE(spec.from.time, PTM_TIME_FLOOR + 86400) << read_file(path);
  }
  CMD_FreeRestoreParams(again);
  std::filesystem::remove(path);
}

// A run that restores less than it was asked for fails with VQRS-0x37,
// names what is missing in its report, and hands back a parameter file
// that runs the restore again.
struct ShortCase {
  // Also becomes the test's name, after its blanks are turned into underscores.
  const char* what;
  std::uint32_t readError;  // at b.txt: the data set breaks off there
  std::uint32_t copyError;  // at b.txt: its data cannot be written
  const char* description;  // the data set asked for
  const char* named;        // what the report names as not restored
  bool restoresA;
  bool unfinishedCopy = false;  // the medium is a copy cut short
};

class ShortRun : public Job, public ::testing::WithParamInterface<ShortCase> {};

// Each case runs twice: first with the fault, which must fail and be named in the report, and then
// from the parameter file the first run handed back, with the fault gone.
TEST_P(ShortRun, FailsNamesWhatIsMissingAndHandsBackTheSet) {
  const ShortCase& c = GetParam();
  add("a.txt", "A");
  add("b.txt", "B");
  add("c.txt", "C");
  // Items are kept in the order they were added, so index 1 is b.txt, with one file before it and
  // one after it.
  set_->items[1].readError = c.readError;
  set_->items[1].copyError = c.copyError;
  if (c.unfinishedCopy) {
    // One part present of three expected makes the medium an unfinished copy, although its items
    // can all be read.
    media_.medium.copyPresent = 1;
    media_.medium.copyExpected = 3;
  }
  ERRREC* e = run(std::string("/OP=RF\n/D") + c.description +
                      "\n/PA\n/RR[TESTHOST.QVTSA]TESTHOST/HOME\n"
                      "[TESTHOST.QVTSA]TESTHOST/HOME\n/FW+\\*\n",
                  1);
  ASSERT_NE(e, nullptr) << c.what;
  EXPECT_TRUE(EH_Contains(e, VQRS_ERR_LEFT_OVER)) << c.what;
  ERRREC* last = EH_Last(e);
  EXPECT_EQ(last->code, VQRS_ERR_JOB);
  ASSERT_NE(last->attachment, nullptr) << "the report file is attached";
  const std::string report = read_file(PATH_GetPathText(last->attachment));
  const std::size_t section = report.find("Not restored:");
  ASSERT_NE(section, std::string::npos) << report;
  // The search starts at the section's heading, so a mention of the same name earlier in the
  // report does not count.
  EXPECT_NE(report.find(c.named, section), std::string::npos) << report;
  EH_Delete(e);
  EXPECT_EQ(exists(target_.root() + "/a.txt"), c.restoresA) << c.what;
  ASSERT_EQ(mails_.size(), 1u);
  EXPECT_EQ(mails_[0].subject, "<Restore Job 42 Not Successful>");

  // The parameter file of the result runs the same restore again.
  ASSERT_FALSE(services_.resultPath.empty()) << c.what;
  const std::string again = read_file(services_.resultPath);
  EXPECT_NE(again.find("*"), std::string::npos) << again;
  // Clears the faults on the medium, so the second run can show that the handed-back file is
  // complete.
  set_->items[1].readError = set_->items[1].copyError = 0;
  media_.medium.copyPresent = media_.medium.copyExpected = 0;
  qv::jcm::RunJob request;
  // The path is copied into the request, so the second run may change resultPath without harm.
  request.parameterPath = services_.resultPath;
  request.queueJobNumber = 43;
  request.quiet = 1;
  ERRREC* second = RestoreJob_Run(&app_, request, &services_);
  // The weekly case asks for a data set the medium does not hold, so its second run cannot bring
  // the files either and its result is only freed.
  if (std::string(c.description) == "nightly") {
    EXPECT_EQ(second, nullptr) << c.what;
    EXPECT_EQ(read_file(target_.root() + "/b.txt"), "B");
    EXPECT_EQ(read_file(target_.root() + "/c.txt"), "C");
  }
  EH_Delete(second);
}

// A copy error costs b.txt alone, while a read error ends the data set there, so the report names
// the set and not a file. Only the weekly case restores nothing at all.
INSTANTIATE_TEST_SUITE_P(
    Job, ShortRun,
    ::testing::Values(
        // The target goes away under one item: the others still come.
        ShortCase{"item fails", 0, 0xFFFDFFF7u, "nightly", "/b.txt", true},
        // The data set breaks off half-way.
        ShortCase{"data set breaks", 0x1400C8u, 0, "nightly", "data set SV0", true},
        // The medium holds nothing the job asks for.
        ShortCase{"nothing found", 0, 0, "weekly", "nothing of what the job asked for", false},
        // A copy cut short: what it holds comes, and still it failed.
        ShortCase{"unfinished copy", 0, 0, "nightly", "medium TAPE-1", true, true}),
    [](const ::testing::TestParamInfo<ShortCase>& info) {
      std::string name;
      // Test names may hold only letters, digits and underscores, so "item fails" becomes
      // item_fails.
      for (const char* c = info.param.what; *c; ++c) name += std::isalnum(*c) ? *c : '_';
      return name;
    });

TEST_F(Job, ATreeDeeperThanTheListLimitNamesWhatItCouldNotRestore) {
  // 140 levels: the list resolver follows 128 directories; what lies
  // deeper is named and counted as failed, and the run does not succeed.
  std::string dir;
  for (int level = 0; level < 140; ++level) {
    dir += "d/";
    add(dir, "");
    // Level 100 is the 101st directory, well inside the limit of 128, so this file has to arrive.
    if (level == 100) add(dir + "shallow.txt", "S");
  }
  // This file lies 140 directories down, beyond what the resolver follows.
  add(dir + "deep.txt", "D");
  ERRREC* e = run(kRedirected);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(EH_Contains(e, VQRS_ERR_LEFT_OVER));
  ERRREC* last = EH_Last(e);
  ASSERT_NE(last->attachment, nullptr);
  const std::string report = read_file(PATH_GetPathText(last->attachment));
  EH_Delete(e);
  std::string deep = "/" + dir + "deep.txt";
  // The full path has 289 characters. Its first 60 and the file name are looked for separately, so
  // the check does not need the whole path in one piece.
  EXPECT_NE(report.find(deep.substr(0, 60)), std::string::npos) << "named in the report";
  EXPECT_NE(report.find("deep.txt"), std::string::npos);
  EXPECT_TRUE(progress_.Saw(CL_ERR_FULL));
  EXPECT_GT(services_.totals.items.failed, 0u);
  // Each level adds the two characters "d/", so the first 202 characters of dir are the 101
  // directories above shallow.txt.
  EXPECT_EQ(read_file(target_.root() + "/" + std::string(dir.substr(0, 101 * 2)) + "shallow.txt"),
            "S");
  EXPECT_FALSE(exists(target_.root() + "/" + dir + "deep.txt"));
}

// No message texts are set up here, so the wording must come from the program itself.
TEST(ResultText, FallsBackToTheBuiltInTexts) {
  EXPECT_EQ(RestoreJob_ResultText(true, 7), "<Restore Job 7 Successful>");
  EXPECT_EQ(RestoreJob_ResultText(false, 7), "<Restore Job 7 Not Successful>");
}

// Flag 2 asks for a network message. With a recipient but no server the call succeeds and sends
// nothing; once the server is set, exactly one message goes out.
TEST(Notify, ANetworkMessageNeedsBothTexts) {
  RESTORE_SERVICES services;
  int sent = 0;
  services.message = [&](const std::string&, const std::string&, const std::string&) {
    ++sent;
    return static_cast<ERRREC*>(nullptr);
  };
  qv::jcm::RunJob request;
  request.notifyFlags = 2;
  request.recipient = "ops";
  ASSERT_EQ(RestoreJob_NotifyResult(request, true, "", &services), nullptr);
  EXPECT_EQ(sent, 0);
  request.server = "SERVER";
  ASSERT_EQ(RestoreJob_NotifyResult(request, true, "", &services), nullptr);
  EXPECT_EQ(sent, 1);
}

}  // namespace
