// The Operations menu over a real installation: each command, with the
// choices its option dialog hands back, enters jobs in the installation's
// queue whose parameter files read back, through the job programs' reader,
// to the same file; the update handlers follow the tags; a restore submits
// one job per tagged resource, system areas first, and opens one status
// window; a cancelled dialog submits nothing; a scheduled job goes into
// JOBS and not into the queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "database/job_records.h"
#include "database/system_control.h"
#include "database/testing/db_testing.h"
#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "foundation/resource_name.h"
#include "guifw/tests/core/profile_app_support.h"
#include "jobnet/installation_manager.h"
#include "jobnet/job_parm.h"
#include "jobnet/job_parm_kinds.h"
#include "jobnet/job_queue.h"
#include "jobnet/resource_login.h"
#include "jobnet/scheduled_jobs.h"
#include "platform/byte_codec.h"
#include "platform/testing/scoped_home.h"
#include "resmgr/job_commands.h"
#include "resmgr/job_options.h"
#include "resmgr/res_doc.h"
#include "resmgr/testing/resource_installation.h"
#include "resmgr/tests/doc/document_support.h"
#include "resmgr/tests/venmarch_strings.h"
#include "services/message_catalog.h"

namespace {

namespace fs = std::filesystem;
using namespace zqres_job;
using qv::resmgr_testing::Contents;
using Lines = std::vector<std::string>;

// The dialogs as a script: each run hands the request to the test's
// function, which changes the set as the dialog would and answers.
class Script : public ZQResJobDialogs {
 public:
  // The request is recorded before the function runs, so it is kept even if the function changes
  // the set. Without a function the answer is the default one, which counts as a cancel.
  ZQResJobDialogAnswer Run(const ZQResJobDialogRequest& r) override {
    requests.push_back(r);
    return run ? run(r) : ZQResJobDialogAnswer{};
  }
  int AskAttended() override { return attended; }
  bool AskResubmit() override { return true; }

  std::function<ZQResJobDialogAnswer(const ZQResJobDialogRequest&)> run;
  std::vector<ZQResJobDialogRequest> requests;
  int attended = 6;
};

// Builds an answer closed with OK. The meaning of radio depends on the command: the backup type,
// the kind of migration or the maintenance operation; resources is used by the migration rows to
// choose between tagged and active resources.
ZQResJobDialogAnswer Ok(int prompt = 1, int radio = 0, int resources = 0) {
  ZQResJobDialogAnswer a;
  a.ok = 1;
  a.prompt = prompt;
  a.radio = radio;
  a.resources_radio = resources;
  return a;
}

// The request carries the common base type; the cast gives null if the command handed over a set
// of another kind.
JOBPARM_BACKUP* Backup(const ZQResJobDialogRequest& r) {
  return dynamic_cast<JOBPARM_BACKUP*>(r.set);
}
JOBPARM_RESTORE* Restore(const ZQResJobDialogRequest& r) {
  return dynamic_cast<JOBPARM_RESTORE*>(r.set);
}

// A file that cannot be opened gives empty text, so a missing parameter file shows up as a
// mismatch in the comparison.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The blank line between settings and resources is kept, but the final line end adds no extra
// entry: "/OP=BF\n\nX\n" gives three lines.
Lines SplitLines(const std::string& text) {
  Lines out;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) out.push_back(line);
  return out;
}

// A new set of the kind.
JOBPARM* NewSet(std::uint32_t kind) {
  // Any kind other than backup and migration gets a restore set.
  if (kind == CMD_KIND_BACKUP) return CMD_NewBackupParams();
  if (kind == CMD_KIND_MIGRATION) return CMD_NewMigrationParams();
  return CMD_NewRestoreParams();
}

// A copy of what the tests compare, so the queue's own job list can be freed before the checks
// run.
struct Queued {
  std::uint32_t number;
  std::uint16_t service;
  std::uint16_t operation;
  std::uint8_t quiet;
  std::string text;
};

using qv::resmgr_doc_testing::CurrentCatalog;

class JobCommands : public qv::resmgr_doc_testing::DocumentFixture {
 protected:
  void SetUp() override {
    DocumentFixture::SetUp();
    // The current dialogs are shared by the whole program. The previous ones are remembered
    // because script_ dies with the fixture and must not stay current after it.
    previous_ = ZQResJobDialogs::SetCurrent(&script_);
    host_.answer = 1;  // OK to every question
  }
  void TearDown() override {
    // The document goes before the catalog that was current while it worked; the base class then
    // finds doc_ empty and releases the pool and the manager.
    doc_.reset();
    catalog_.reset();
    DocumentFixture::TearDown();
    ZQResJobDialogs::SetCurrent(previous_);
  }
  // SYS and DATA of a file server, C of a workstation, the registry of the
  // workstation, and a resource whose target is not known yet.
  static Contents Resources() {
    Contents c;
    c.agents = {{1, "FS1.NetWare File System", "FS1"}, {2, "PC1.Windows NT File System", "PC1"}};
    // The last number is the agent's id. NEW has 0, which matches neither agent, so it has no
    // target.
    c.resources = {{1, 10, "SYS", 1},
                   {2, 11, "DATA", 1},
                   {3, 12, "C", 2},
                   {4, 13, "Registry", 2, false},
                   {5, 14, "NEW", 0}};
    return c;
  }
  void Install(const Contents& contents = Resources()) {
    // An ASSERT inside a called function leaves that function alone, so the macro is needed to
    // stop here when the installation could not be made.
    ASSERT_NO_FATAL_FAILURE(DocumentFixture::Install(contents));
    // The catalog is read from the installation directory, so it comes after the installation is
    // made, and it is current before the document opens.
    catalog_ = std::make_unique<CurrentCatalog>(dir_);
    ASSERT_TRUE(Open()) << ::testing::PrintToString(host_.reported);
  }
  // Looks at nodes of the resource level only, so an agent of the same name cannot be returned. A
  // missing name records a failure and gives null, which callers must expect.
  ZQResTreeNode* Node(const std::string& name) {
    ZQResTreeModel* m = doc_->GetTreeModel();
    for (std::int32_t i = m->GetFirstIndex(); i != -1; i = m->GetRawNext(i)) {
      ZQResTreeNode* node = nullptr;
      EH_Delete(m->GetNode(i, &node));
      // The error from GetNode is dropped above, so the pointer is tested before it is used.
      if (node && node->GetLevel() == ZQRES_LEVEL_RESOURCE && node->Name() == name) return node;
    }
    ADD_FAILURE() << "no resource " << name;
    return nullptr;
  }
  void Tag(const std::vector<std::string>& names) {
    // Tags from an earlier call are removed first; the list passed in is then the complete
    // selection, and an empty list leaves nothing tagged.
    doc_->GetTreeModel()->UntagAll();
    for (const std::string& n : names)
      if (ZQResTreeNode* node = Node(n)) doc_->GetTreeModel()->Tag(node);
  }
  // The resource line a tagged resource gives.
  // The resource line of a resource of Resources(): its agent in brackets,
  // its target service, a slash and its name.
  static std::string ResourceLine(const std::string& name) {
    // SYS belongs to agent 1, so its line is "[FS1.NetWare File System]FS1/SYS". NEW finds no
    // agent with id 0 and ends in the failure below.
    const Contents c = Resources();
    for (const auto& r : c.resources)
      if (r.name == name)
        for (const auto& a : c.agents)
          if (a.id == r.ts_id) return "[" + a.tsa + "]" + a.ts + "/" + r.name;
    ADD_FAILURE() << "no resource " << name;
    return {};
  }
  // The jobs of the queue with their parameter files, by job number.
  std::vector<Queued> QueuedJobs() {
    // Opens a queue handle of its own on the installation directory, so the tests see what was
    // stored there and not what the document remembers.
    JOBQ* queue = JOBQ_NewQueue();
    PATH* path = PATH_New(PATH_DEFAULT_CAPACITY);
    PATH_SetText(path, dir_.c_str());
    EXPECT_EQ(JOBQ_OpenQueue(queue, path), nullptr);
    PATH_Delete(path);
    CL* jobs = nullptr;
    EXPECT_EQ(JOBQ_ListJobs(queue, &jobs), nullptr);
    std::vector<Queued> out;
    // The list pointer is tested so that a failed listing gives an empty result next to the
    // recorded failure.
    for (std::uint32_t i = 0; jobs && i < jobs->count; ++i) {
      void* element = nullptr;
      EH_Delete(CL_Get(jobs, i, &element));
      auto* j = static_cast<QJOB*>(element);
      // The queue entry holds just a file name; the settings and resource lines are in the
      // parameter file of that name under jobFiles. The text is read in here while the entry is
      // still valid.
      out.push_back({j->jobId.number, j->serviceType, j->operation, j->quiet,
                     Slurp(fs::path(dir_) / "jobFiles" / j->fileName)});
    }
    JOBQ_FreeJobList(jobs);
    JOBQ_FreeQueue(queue);
    // Sorting by number makes the result independent of the order in which the queue lists its
    // jobs, so tests can compare by position.
    std::sort(out.begin(), out.end(),
              [](const Queued& a, const Queued& b) { return a.number < b.number; });
    return out;
  }
  // The file read back by the job programs' reader and written again.
  std::string ReadBackAndWrite(std::uint32_t kind, const std::string& text) {
    // The text is parsed into an empty set and written out again; equal text then shows that the
    // reader understood each setting the writer had put down.
    std::unique_ptr<JOBPARM> set(NewSet(kind));
    const int parsed = qv::jobparm_parse_text(set.get(), text.data(), text.size());
    // Collected for the failure message alone. The chain stays with the set and is taken out and
    // freed near the end.
    std::vector<std::uint32_t> errors;
    for (ERRREC* e = set->error; e; e = e->next) errors.push_back(e->code);
    EXPECT_EQ(parsed, 1) << text << ::testing::PrintToString(errors);
    const fs::path again = fs::path(home_.sub("again.par"));
    // The same file name serves each call, so the old file is removed and an empty one made; text
    // from the case before cannot end up in the result.
    fs::remove(again);
    std::ofstream(again).close();
    PATH* path = PATH_New(PATH_DEFAULT_CAPACITY);
    PATH_SetText(path, again.c_str());
    ERRREC* err = set->WriteFile(path);
    PATH_Delete(path);
    EXPECT_EQ(err, nullptr);
    EH_Delete(err);
    // Takes the errors out of the set and frees them before the set itself is destroyed.
    EH_Delete(CMD_TakeErrors(set.get()));
    return Slurp(again);
  }

  std::unique_ptr<CurrentCatalog> catalog_;
  Script script_;
  ZQResJobDialogs* previous_ = nullptr;
};

// Restore Options closed with OK as it opened, for one tagged resource.
ZQResJobDialogAnswer RestoreAsOpened(const ZQResJobDialogRequest& r) {
  // The radios come from the same function for the four restore kinds, and the kind decides what
  // they turn into: the rows below expect "/PO" for a full restore, "/PA" for the directory
  // structure and neither for the history database. The null means no redirection.
  qv::resjob::apply_restore(Restore(r), r.restore_kind,
                            qv::resjob::restore_initial(r.restore_kind, 1), nullptr);
  return Ok(1);
}

// A row is run as a whole: the resources are tagged, the command is executed with the dialog as
// script, and the queue must then hold one job per entry of resources.
struct CommandCase {
  const char* what;
  std::uint16_t command;
  std::vector<std::string> tagged;
  // Runs inside Execute, where it changes the parameter set of the request the way the user's
  // choices would.
  std::function<ZQResJobDialogAnswer(const ZQResJobDialogRequest&)> dialog;
  // Selects the type of set used for reading the file back; it must fit the command or the parse
  // fails.
  std::uint32_t kind;
  std::uint16_t service;
  // The settings lines of every job, "/L*" standing for any /L line; the
  // resource lines follow the empty line.
  Lines settings;
  // The resources of the jobs in order, one job each for a restore.
  std::vector<std::vector<std::string>> resources;
};

// The test installation's catalog has no edition entry: it is the second
// edition, whose backups write "/MM=NN" and which has no Archive.
TEST_F(JobCommands, EachCommandsSetReadsBackToTheSameFile) {
  // Declared before the table because one row's function captures it by reference. Its last value
  // is 1 and that row expects "/B=Y"; the label test further down uses 0 there and expects "/B=N".
  const qv::resjob::MediaChoice monday{false, false, "", true, "MONDAY", "", 1, 1, 1};
  const CommandCase cases[] = {
      {"backup, Full, prompt on",
       kBackup,
       {"SYS"},
       [](const ZQResJobDialogRequest& r) {
         // The defaults are put in when the dialog opens and the type when it closes; choices made
         // in between, such as medium or device, belong between these two calls.
         qv::resjob::backup_dialog_defaults(Backup(r));
         qv::resjob::backup_dialog_ok(Backup(r), kFull);
         return Ok(1, kFull);
       },
       CMD_KIND_BACKUP,
       1,
       {"/OP=BF", "/MM=NN"},
       {{"SYS"}}},
      {"backup, Full, prompt off",
       kBackup,
       {"SYS", "DATA"},
       [](const ZQResJobDialogRequest& r) {
         qv::resjob::backup_dialog_defaults(Backup(r));
         qv::resjob::backup_dialog_ok(Backup(r), kFull);
         // Prompt 0 is what adds "/Q" to the settings and sets the quiet flag of the job. The tags
         // are given as SYS, DATA, but the file lists DATA first, since resources follow the tree.
         return Ok(0, kFull);
       },
       CMD_KIND_BACKUP,
       1,
       {"/OP=BF", "/Q", "/MM=NN"},
       {{"DATA", "SYS"}}},
      {"backup, Differential",
       kBackup,
       {"C"},
       [](const ZQResJobDialogRequest& r) {
         qv::resjob::backup_dialog_defaults(Backup(r));
         qv::resjob::backup_dialog_ok(Backup(r), kDifferential);
         // The type turns "/OP=BF" into "/OP=BD", and this row also expects "/B=N" although no
         // medium was chosen.
         return Ok(1, kDifferential);
       },
       CMD_KIND_BACKUP,
       1,
       {"/OP=BD", "/MM=NN", "/B=N"},
       {{"C"}}},
      {"backup, Incremental on a new medium MONDAY",
       kBackup,
       {"SYS"},
       [&](const ZQResJobDialogRequest& r) {
         qv::resjob::backup_dialog_defaults(Backup(r));
         // The choice replaces the "/MM=NN" of the other backup rows by "/MN=AT" and adds a label
         // line, which is compared by its first two characters only.
         EXPECT_EQ(qv::resjob::apply_media_choice(Backup(r), monday), 0);
         qv::resjob::backup_dialog_ok(Backup(r), kIncremental);
         return Ok(1, kIncremental);
       },
       CMD_KIND_BACKUP,
       1,
       {"/OP=BI", "/MN=AT", "/B=Y", "/L*"},
       {{"SYS"}}},
      {"backup on a chosen device with trace",
       kBackup,
       {"SYS"},
       [](const ZQResJobDialogRequest& r) {
         qv::resjob::backup_dialog_defaults(Backup(r));
         // The device name follows "/U" directly in the file, and the true for trace gives "/W".
         EXPECT_EQ(qv::resjob::apply_device_choice(r.set, true, "TAPE-DRIVE-1", 1), 0);
         qv::resjob::backup_dialog_ok(Backup(r), kFull);
         return Ok(1, kFull);
       },
       CMD_KIND_BACKUP,
       1,
       {"/OP=BF", "/MM=NN", "/W", "/UTAPE-DRIVE-1"},
       {{"SYS"}}},
      {"archive: no media letters whatever Media Options chose",
       kArchive,
       {"SYS"},
       [](const ZQResJobDialogRequest& r) {
         qv::resjob::MediaChoice managed;
         managed.managed = true;
         // The choice is accepted without an error, yet the expected file holds nothing but
         // "/OP=AA".
         EXPECT_EQ(qv::resjob::apply_media_choice(Backup(r), managed), 0);
         return Ok(1);
       },
       CMD_KIND_BACKUP,
       1,
       {"/OP=AA"},
       {{"SYS"}}},
      {"migrate tagged resources only",
       kMigrate,
       {"DATA"},
       [](const ZQResJobDialogRequest&) { return Ok(1, kPerformMigration, kOnlyTagged); },
       CMD_KIND_MIGRATION,
       5,
       {"/OP=HM"},
       {{"DATA"}}},
      {"migrate every active resource",
       kMigrate,
       {"DATA"},
       [](const ZQResJobDialogRequest&) { return Ok(0, kPrestageAndMigrate, kAllActive); },
       CMD_KIND_MIGRATION,
       5,
       {"/OP=HPM", "/Q"},
       {{}}},
      {"maintenance, Verify",
       kMaintenance,
       {"SYS"},
       [](const ZQResJobDialogRequest&) { return Ok(1, kVerify); },
       CMD_KIND_BACKUP,
       1,
       {"/OP=DV"},
       {{"SYS"}}},
      {"maintenance, Check for Deleted Files",
       kMaintenance,
       {"SYS"},
       [](const ZQResJobDialogRequest&) { return Ok(1, kCheckDeleted); },
       CMD_KIND_BACKUP,
       1,
       {"/OP=DM", "/D"},
       {{"SYS"}}},
      {"full restore: always Older",
       kRestoreFull,
       {"SYS"},
       RestoreAsOpened,
       CMD_KIND_RESTORE,
       2,
       {"/OP=RRA", "/PO"},
       {{"SYS"}}},
      {"data restore without prompting: Prompt turns to Older",
       kRestoreData,
       {"SYS"},
       [](const ZQResJobDialogRequest& r) {
         qv::resjob::RestoreRadios radios = qv::resjob::restore_initial(r.restore_kind, 1);
         // The radios start as the dialog would show them and are then changed by switching the
         // prompt off. This must come before apply_restore, which writes the radios into the set.
         qv::resjob::restore_prompt_changed(r.restore_kind, false, &radios);
         qv::resjob::apply_restore(Restore(r), r.restore_kind, radios, nullptr);
         // The answer has to repeat the prompt choice: the radios give "/PO", and the 0 here gives
         // "/Q".
         return Ok(0);
       },
       CMD_KIND_RESTORE,
       2,
       {"/OP=RRF", "/Q", "/PO"},
       {{"SYS"}}},
      {"directory structure restore: Always",
       kRestoreDirectory,
       {"SYS"},
       RestoreAsOpened,
       CMD_KIND_RESTORE,
       2,
       {"/OP=RRD", "/PA"},
       {{"SYS"}}},
      {"history database restore: no overwrite option",
       kRestoreHistory,
       {"SYS"},
       RestoreAsOpened,
       CMD_KIND_RESTORE,
       2,
       {"/OP=RH"},
       {{"SYS"}}},
      {"full restore redirected to another resource",
       kRestoreFull,
       {"C"},
       [](const ZQResJobDialogRequest& r) {
         ZQResourceName target;
         // The target appears in the "/RR" setting, while the resource line below the blank line
         // still names C, the resource that is restored from.
         target.Set("PC2.Windows NT File System", "PC2", "D", 6);
         EXPECT_TRUE(qv::resjob::redirect_usable(&target));
         qv::resjob::apply_restore(Restore(r), r.restore_kind,
                                   qv::resjob::restore_initial(r.restore_kind, 1), &target);
         return Ok(1);
       },
       CMD_KIND_RESTORE,
       2,
       {"/OP=RRA", "/RR[PC2.Windows NT File System]PC2/D", "/PO"},
       {{"C"}}},
      // In tree order, system areas moved to the front.
      {"restore of three: the registry first, one job each",
       kRestoreFull,
       {"SYS", "Registry", "C"},
       [](const ZQResJobDialogRequest& r) {
         qv::resjob::apply_restore(Restore(r), r.restore_kind,
                                   qv::resjob::restore_initial(r.restore_kind, 0), nullptr);
         return Ok(1);
       },
       CMD_KIND_RESTORE,
       2,
       {"/OP=RRA", "/PO"},
       {{"Registry"}, {"SYS"}, {"C"}}},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Document and catalog are closed before their directories are removed. A fresh installation
    // per row keeps jobs of earlier rows out of the queue.
    doc_.reset();
    catalog_.reset();
    fs::remove_all(dir_);
    fs::remove_all(program_);
    fs::create_directories(program_);
    ASSERT_NO_FATAL_FAILURE(Install());
    // Messages and windows from opening the document are dropped, so the checks below concern the
    // command alone.
    host_.reported.clear();
    host_.windows.clear();
    Tag(c.tagged);
    // Must be set before Execute, because the dialog is run from inside it.
    script_.run = c.dialog;
    ASSERT_TRUE(doc_->Execute(c.command));
    EXPECT_EQ(host_.reported, std::vector<std::uint32_t>{});
    const std::vector<Queued> jobs = QueuedJobs();
    // Stops the row on a wrong number of jobs; the lines below take the first job and index both
    // lists with the same position.
    ASSERT_EQ(jobs.size(), c.resources.size());
    // One window is opened for the first job, even when a restore has submitted three.
    ASSERT_EQ(host_.windows, std::vector<std::uint32_t>{jobs.front().number});
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      const Lines lines = SplitLines(jobs[j].text);
      // Builds the whole file: settings, a blank line, then the resource lines. The row that
      // migrates every active resource has one job with no resources, so its file is "/OP=HPM",
      // "/Q" and the blank line.
      Lines expected = c.settings;
      expected.push_back("");
      for (const std::string& r : c.resources[j]) expected.push_back(ResourceLine(r));
      ASSERT_EQ(lines.size(), expected.size()) << jobs[j].text;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (expected[i] == "/L*")
          EXPECT_EQ(lines[i].rfind("/L", 0), 0u) << lines[i];
        else
          EXPECT_EQ(lines[i], expected[i]);
      }
      // Comparing the complete text also catches a setting that is read but lost when written
      // again.
      EXPECT_EQ(ReadBackAndWrite(c.kind, jobs[j].text), jobs[j].text);
      EXPECT_EQ(jobs[j].service, c.service);
      // The quiet flag is stored in the queue entry as well as in the file, and the two have to
      // agree.
      EXPECT_EQ(jobs[j].quiet,
                std::find(c.settings.begin(), c.settings.end(), "/Q") != c.settings.end());
    }
  }
}

TEST_F(JobCommands, ANewMediumsLabelReadsBackAsABlankMediumNamedMonday) {
  ASSERT_NO_FATAL_FAILURE(Install());
  Tag({"SYS"});
  script_.run = [](const ZQResJobDialogRequest& r) {
    qv::resjob::backup_dialog_defaults(Backup(r));
    // The medium is given by name with no type applied on closing, so the test concerns the label
    // and not the type of the backup.
    qv::resjob::MediaChoice c{false, false, "", true, "MONDAY", "", 1, 1, 0};
    EXPECT_EQ(qv::resjob::apply_media_choice(Backup(r), c), 0);
    return Ok(1, kFull);
  };
  ASSERT_TRUE(doc_->Execute(kBackup));
  const std::vector<Queued> jobs = QueuedJobs();
  ASSERT_EQ(jobs.size(), 1u);
  std::unique_ptr<JOBPARM> set(NewSet(CMD_KIND_BACKUP));
  // The label is checked after parsing, because the table above compares just the start of its
  // line.
  ASSERT_EQ(qv::jobparm_parse_text(set.get(), jobs[0].text.data(), jobs[0].text.size()), 1)
      << jobs[0].text;
  EXPECT_STREQ(set->op->label.tag, "{SIDBL}");
  EXPECT_STREQ(set->op->label.name, "MONDAY");
  EXPECT_NE(jobs[0].text.find("/B=N\n"), std::string::npos) << jobs[0].text;
}

TEST_F(JobCommands, ACancelledDialogSubmitsNothingAndReportsNothing) {
  ASSERT_NO_FATAL_FAILURE(Install());
  for (std::uint16_t command : {kBackup, kArchive, kMigrate, kMaintenance, kRestoreFull}) {
    Tag({"SYS"});
    // A default answer has no OK in it, which is how closing the dialog with Cancel looks to the
    // command.
    script_.run = [](const ZQResJobDialogRequest&) { return ZQResJobDialogAnswer{}; };
    ASSERT_TRUE(doc_->Execute(command));
  }
  // A backup whose type radio names no type is a cancel too.
  script_.run = [](const ZQResJobDialogRequest&) { return Ok(1, 0); };
  ASSERT_TRUE(doc_->Execute(kBackup));
  // Checked once after the six runs; a job, message or window from one of them would still be
  // there, since nothing is cleared in between.
  EXPECT_TRUE(QueuedJobs().empty());
  EXPECT_EQ(host_.reported, std::vector<std::uint32_t>{});
  EXPECT_TRUE(host_.windows.empty());
}

TEST_F(JobCommands, AScheduledJobGoesIntoJobsAndNotIntoTheQueue) {
  ASSERT_NO_FATAL_FAILURE(Install());
  Tag({"SYS"});
  std::uint32_t id = 0;
  // The dialog hands a job record back through the request, and its presence sends the command
  // down the scheduling path instead of the queue.
  script_.run = [&](const ZQResJobDialogRequest& r) {
    // The record is made on the database the request brings along, so the command and the dialog
    // work on the same open database.
    DBJOB* job = DBJOB_New(r.database, 1);
    EXPECT_EQ(DBJOB_Prepare(job, "Scheduled Backup", 1), nullptr);
    qv::put_le32(job->current->data + dbjob::kRepeat, 5);
    // Copied out now because the test needs the id for the file name after the command has
    // returned, when it no longer has the record at hand.
    id = qv::dbjob_id(job);
    *r.schedule = job;
    qv::resjob::backup_dialog_defaults(Backup(r));
    qv::resjob::backup_dialog_ok(Backup(r), kFull);
    return Ok(1, kFull);
  };
  ASSERT_TRUE(doc_->Execute(kBackup));
  EXPECT_EQ(host_.reported, std::vector<std::uint32_t>{});
  EXPECT_TRUE(QueuedJobs().empty());
  // There is nothing to watch yet for a job that will run later, so no status window is expected.
  EXPECT_TRUE(host_.windows.empty());
  // The parameter file is found through the job id: its name is derived from the id and it lies in
  // JOBS, not in jobFiles.
  const fs::path file = fs::path(dir_) / "JOBS" / qv::dbjob_file_name(id);
  ASSERT_TRUE(fs::exists(file));
  // The text has the same form as that of a queued full backup: settings, a blank line and one
  // resource line.
  EXPECT_EQ(Slurp(file), "/OP=BF\n/MM=NN\n\n" + ResourceLine("SYS") + "\n");
}

// Archive stays greyed: the second edition has none.
struct EnableCase {
  // The flags are matched to the commands by position, so a change in the order of either list has
  // to be made in both.
  const char* what;
  std::vector<std::string> tagged;
  // Automatic, Backup, Archive, Migrate, Maintenance, the four restores.
  std::vector<bool> enabled;
};

TEST_F(JobCommands, UpdateHandlersFollowTheTags) {
  ASSERT_NO_FATAL_FAILURE(Install());
  const std::uint16_t commands[] = {kAutomatic,        kBackup,      kArchive,
                                    kMigrate,          kMaintenance, kRestoreFull,
                                    kRestoreDirectory, kRestoreData, kRestoreHistory};
  // Automatic is enabled only with nothing tagged, and Migrate in each row, as it can also take
  // the active resources. The directory restore needs exactly one volume: Registry alone and the
  // pair SYS and DATA both leave it off. NEW has no target and therefore enables nothing but
  // Migrate.
  const EnableCase cases[] = {
      {"nothing tagged", {}, {1, 0, 0, 1, 0, 0, 0, 0, 0}},
      {"one volume", {"SYS"}, {0, 1, 0, 1, 1, 1, 1, 1, 1}},
      {"one non-volume", {"Registry"}, {0, 1, 0, 1, 1, 1, 0, 1, 1}},
      {"two", {"SYS", "DATA"}, {0, 1, 0, 1, 1, 1, 0, 1, 1}},
      {"one without a target", {"NEW"}, {0, 0, 0, 1, 0, 0, 0, 0, 0}},
  };
  for (const EnableCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces the tags of the row before; the first row passes an empty list and so clears them.
    Tag(c.tagged);
    for (std::size_t i = 0; i < std::size(commands); ++i) {
      qv::gui::CommandState state(commands[i]);
      // Update must return true for disabled commands too: the result says that the document
      // handles the command, and the state says whether it may be chosen.
      ASSERT_TRUE(doc_->Update(state));
      EXPECT_EQ(state.enabled(), c.enabled[i]) << commands[i];
    }
  }
}

TEST_F(JobCommands, AutomaticWithoutAnAutomaticJobSaysSoAndSubmitsNothing) {
  ASSERT_NO_FATAL_FAILURE(Install());
  ASSERT_TRUE(doc_->Execute(kAutomatic));
  // The count is asserted first because the next line reads the first text; the message reaches
  // the user through the host's question call and not as a reported error.
  ASSERT_EQ(host_.asked.size(), 1u);
  EXPECT_NE(host_.asked[0].find("automatic job"), std::string::npos) << host_.asked[0];
  EXPECT_TRUE(QueuedJobs().empty());
}

}  // namespace
