// The resource document over a real installation: opening reads the list
// into the tree and closes the databases again; every service opens the
// databases (for reading or locked) and closes them before it returns; a
// job being serviced refuses list changes; the profile's tree type; an
// empty list without a machine scanner.
#include "resmgr/res_doc.h"
#include "resmgr/tests/doc/document_support.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "database/isam/isam.h"
#include "database/system_control.h"
#include "database/testing/db_testing.h"
#include "foundation/error_record.h"
#include "guifw/tests/core/profile_app_support.h"
#include "jobnet/installation_manager.h"
#include "jobnet/installation_session.h"
#include "jobnet/job_parm_kinds.h"
#include "jobnet/job_queue.h"
#include "jobnet/resource_login.h"
#include "platform/gui/resource_module.h"
#include "platform/testing/scoped_home.h"
#include "resmgr/testing/resource_installation.h"
#include "resmgr/tests/venmarch_strings.h"

namespace {

using qv::resmgr_doc_testing::codes;
using qv::resmgr_doc_testing::Codes;
using qv::resmgr_testing::Contents;
using qv::resmgr_testing::Resource;

// Adds nothing to the fixture; it gives these tests a suite name of their own while the
// installation, host and helpers come from DocumentFixture.
class Document : public qv::resmgr_doc_testing::DocumentFixture {};

// The pane texts serve as a log of how the document used the databases: one pass to read, one
// locked pass to store the corrected flag, and one more to read. The second opening at the end
// must need a single read pass, because the flag is already right by then.
TEST_F(Document, OpeningReadsTheListAndClosesTheDatabases) {
  Install(Three());
  ASSERT_TRUE(Open()) << ::testing::PrintToString(host_.reported);
  EXPECT_EQ(doc_->GetInstallationName(), "Accounting");
  EXPECT_EQ(doc_->title(), "Accounting");
  // Three() numbers its resources 1, 2 and 5, so the expected value is the largest number and not
  // the count of 3.
  EXPECT_EQ(doc_->GetHighestSequence(), 5);
  EXPECT_EQ(doc_->GetTreeModel()->GetLineCount(), 6u);  // root, 2 agents, 3 resources
  EXPECT_EQ(doc_->GetVersionText(), "4.0a");
  // No DBCENTRAL record: new history databases go into the installation.
  EXPECT_EQ(doc_->GetDefaultVolume(), dir_);
  EXPECT_EQ(doc_->GetControlDatabase(), nullptr);
  // The workstation's stored "Restrict Concurrency" flag was wrong: it was
  // written under the lock in the middle of the walk.
  EXPECT_EQ(host_.panes[zqres_pane::kDatabase],
            (std::vector<std::string>{"DB Open", "DB Closed", "DB Locked", "DB Closed", "DB Open",
                                      "DB Closed"}));
  // The host's table is keyed by installation name and holds a plain pointer, so the document has
  // to take its entry out again when it is destroyed.
  EXPECT_EQ(host_.open.at("Accounting"), doc_.get());
  EXPECT_TRUE(host_.asked.empty());
  // A lock taken through a second handle shows that the document really let go, which the pane
  // text alone would not prove.
  EXPECT_TRUE(CanLockFromOutside());
  doc_.reset();
  EXPECT_TRUE(host_.open.empty()) << "the document leaves the table";
  // Drops the texts of the first opening, so the comparison below sees the second one alone.
  host_.panes.clear();
  ASSERT_TRUE(Open());
  EXPECT_EQ(host_.panes[zqres_pane::kDatabase], (std::vector<std::string>{"DB Open", "DB Closed"}));
}

TEST_F(Document, InstallationOptionsComeFromTheSettingsAndTheCentralVolume) {
  Contents c = Three();
  c.central = "SRV/VOL1:";
  c.distribute = true;
  Install(c);
  ASSERT_TRUE(Open());
  EXPECT_EQ(doc_->GetDefaultVolume(), "SRV/VOL1:");
  EXPECT_EQ(doc_->GetDistribute(), 1);
  // The options are written between a locked open and a close, the same bracket a command uses.
  // The argument 1 asks for the lock.
  ASSERT_EQ(codes(doc_->OpenDatabases(1)), Codes{});
  ASSERT_EQ(codes(doc_->WriteInstallationOptions(0, "SRV/VOL2:")), Codes{});
  ASSERT_EQ(codes(doc_->CloseDatabases()), Codes{});
  // The document that wrote the options is destroyed first, so the values checked below come from
  // what was stored and not from its members.
  doc_.reset();
  host_.open.clear();
  ASSERT_TRUE(Open());
  EXPECT_EQ(doc_->GetDefaultVolume(), "SRV/VOL2:");
  EXPECT_EQ(doc_->GetDistribute(), 0);
}

TEST_F(Document, DatabasesAreLockedOnlyWhileACommandWrites) {
  Install(Three());
  ASSERT_TRUE(Open());
  // Reading, writing and reading again: the third row shows that a lock taken by the second does
  // not carry over into the next open.
  const struct {
    int for_write;
    const char* pane;
    bool others_can_lock;
  } cases[] = {{0, "DB Open", true}, {1, "DB Locked", false}, {0, "DB Open", true}};
  for (const auto& c : cases) {
    ASSERT_EQ(codes(doc_->OpenDatabases(c.for_write)), Codes{});
    EXPECT_EQ(host_.panes[zqres_pane::kDatabase].back(), c.pane);
    EXPECT_NE(doc_->GetControlDatabase(), nullptr);
    // A document that has the databases open for reading leaves room for another user's lock; one
    // that holds the lock does not. The check runs while the document's databases are still open.
    EXPECT_EQ(CanLockFromOutside(), c.others_can_lock) << c.pane;
    ASSERT_EQ(codes(doc_->CloseDatabases()), Codes{});
    EXPECT_EQ(host_.panes[zqres_pane::kDatabase].back(), "DB Closed");
    // The pointer is null between services, so code that needs the control database has to open it
    // first.
    EXPECT_EQ(doc_->GetControlDatabase(), nullptr);
    EXPECT_TRUE(CanLockFromOutside());
  }
}

TEST_F(Document, AJobBeingServicedRefusesListChanges) {
  Install(Three());
  ASSERT_TRUE(Open());
  ZQPath location;
  location.SetText(dir_.c_str());
  EXPECT_EQ(codes(doc_->CheckNoJobRunning(location)), Codes{}) << "an empty queue";
  // A queue handle of the test's own, on the directory the document is asked about, plays the part
  // of the program that services jobs.
  JOBQ* queue = JOBQ_NewQueue();
  ASSERT_EQ(codes(JOBQ_OpenQueue(queue, location.GetPath())), Codes{});
  const struct {
    std::uint16_t state;
    Codes expected;
  } cases[] = {{JOBQ_READY, {}}, {JOBQ_SERVICING, {VQ_ERR_JOB_RUNNING}}};
  // One job is added once and then changes state through JOBQ_UpdateJob, so the two rows differ in
  // nothing but the state: ready lets list changes through, servicing refuses them.
  QJOB* job = JOBQ_NewJob(JOBQ_BACKUP);
  ASSERT_EQ(codes(JOBQ_AddJob(queue, job)), Codes{});
  for (const auto& c : cases) {
    job->state = c.state;
    ASSERT_EQ(codes(JOBQ_UpdateJob(queue, job)), Codes{});
    EXPECT_EQ(codes(doc_->CheckNoJobRunning(location)), c.expected) << c.state;
  }
  JOBQ_FreeJob(job);
  JOBQ_FreeQueue(queue);
  // No queue at all: nothing is known to run.
  ZQPath elsewhere;
  // The test does not create this directory, so a queue that cannot be found must count as no
  // running job and not as an error.
  elsewhere.SetText(home_.sub("none").c_str());
  EXPECT_EQ(codes(doc_->CheckNoJobRunning(elsewhere)), Codes{});
}

TEST_F(Document, TheProfilesTreeTypeAndItsInverse) {
  Install(Three());
  // The stored numbers 0 and 1 are swapped against the tree type: "1" gives 0 and "0" gives 1,
  // while "2" stays 2. A missing key gives 0, the same as a stored "1", and the unknown "7" gives
  // 1, the same as a stored "0".
  const struct {
    const char* stored;  // null: no key
    std::int32_t tree_type;
  } cases[] = {{nullptr, 0}, {"1", 0}, {"0", 1}, {"2", 2}, {"7", 1}};
  for (const auto& c : cases) {
    ZQPrivateProfile file("ZOR.INI");
    ASSERT_TRUE(file.WriteString("tolvane:Profile", "Tree Type", c.stored ? c.stored : ""));
    // WriteString has just created the file, so it is removed again for the first row; the
    // document then meets no key at all instead of a key with empty text.
    if (!c.stored) std::filesystem::remove(file.Path());
    // The document is built anew in each pass and not opened: the tree type depends on the profile
    // and needs no installation databases.
    ZQResDoc doc(&host_);
    EXPECT_EQ(doc.GetTreeType(), c.tree_type) << (c.stored ? c.stored : "none");
  }
  const struct {
    std::int32_t tree_type;
    int stored;
  } back[] = {{0, 1}, {1, 0}, {2, 2}};
  // The opposite direction has to undo the mapping above, for example type 0 is stored as 1 and
  // reads back as 0.
  for (const auto& b : back) {
    ZQResDoc doc(&host_);
    doc.SetTreeType(b.tree_type);
    EXPECT_EQ(doc.GetTreeType(), b.tree_type);
    // The default of -1 matches none of the expected numbers, so a key that was not written fails
    // here.
    EXPECT_EQ(ZQPrivateProfile("ZOR.INI").GetInt("tolvane:Profile", "Tree Type", -1), b.stored);
  }
}

TEST_F(Document, AnEmptyListIsOfferedAndNeedsTheMachineScanner) {
  // Answer 7 is No and 6 is Yes. With no filler in the host, Yes ends in the missing scanner error
  // and No ends quietly.
  const struct {
    int answer;
    Codes reported;
  } cases[] = {{7, {}}, {6, {RESMGR_ERR_NO_SCANNER}}};
  // One installation serves both rows, since neither answer adds a resource and the list is still
  // empty for the second.
  Install(Contents{});
  for (const auto& c : cases) {
    host_.answer = c.answer;
    host_.reported.clear();
    host_.asked.clear();
    host_.open.clear();
    ASSERT_TRUE(Open()) << "the open succeeds either way";
    EXPECT_EQ(host_.asked.size(), 1u);
    EXPECT_EQ(host_.reported, c.reported);
    EXPECT_EQ(doc_->GetHighestSequence(), 0);
    EXPECT_EQ(doc_->GetTreeModel()->GetLineCount(), 1u) << "only the root";
    doc_.reset();
  }
}

// A machine scan that adds some resources and fails to add others (each
// failure reported on its own, as the scanner's filler does).
class ScriptedFiller : public ZQResListFiller {
 public:
  // Writes through the control database of the document, so it relies on the caller having opened
  // the databases before the call.
  ERRREC* Fill(ZQResDoc* doc, const std::string&, int* added, int* failed) override {
    *added = 0;
    *failed = 0;
    // Builds adds resources numbered from 1 upwards, all under agent 1; with adds at 2 they are R1
    // and R2, and the highest sequence becomes 2.
    std::vector<Resource> resources;
    for (int i = 1; i <= adds; ++i)
      resources.push_back(
          {static_cast<std::int16_t>(i), static_cast<std::int16_t>(i), "R" + std::to_string(i), 1});
    if (const std::uint32_t code = qv::resmgr_testing::write_resources(
            doc->GetControlDatabase(), {{1, "HOST.Windows NT File System", "HOST"}}, resources))
      return EH_New(code, nullptr, nullptr);
    *added = adds;
    // Failures go to the host one by one and are counted for the caller; *added was set before, so
    // a partly failed scan still tells how many resources went in.
    for (int i = 0; i < failures; ++i) {
      doc->GetHost()->ReportAndFree(EH_New(RESMGR_ERR_NO_SCANNER, nullptr, "%s", "one"));
      ++*failed;
    }
    // Single failures do not make the fill itself fail. An error is returned only when the write
    // above fails, and *added is still 0 then.
    return nullptr;
  }
  int adds = 0, failures = 0;
};

// After the fill the automatic backup is offered only when every resource
// found was added; what was added shows either way.
TEST_F(Document, AnAutomaticBackupIsOfferedOnlyWhenTheWholeScanWasAdded) {
  // The last row finds nothing and fails nothing, and still gets no offer: there must be something
  // added as well as no failure.
  const struct {
    int adds, failures;
    bool offered;
  } cases[] = {{2, 0, true}, {1, 1, false}, {0, 2, false}, {0, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.adds << " added, " << c.failures << " failed");
    Install(Contents{});
    ScriptedFiller filler;
    filler.adds = c.adds;
    filler.failures = c.failures;
    // The host keeps a plain pointer to this local object, so it is cleared below before the
    // filler goes out of scope.
    host_.filler = &filler;
    host_.answer = 6;  // Yes to every question
    host_.asked.clear();
    host_.reported.clear();
    host_.posted.clear();
    host_.open.clear();
    ASSERT_TRUE(Open());
    ASSERT_GE(host_.asked.size(), 1u);
    // The first question offers the scan of the empty list; the second, if it comes, offers the
    // backup.
    EXPECT_EQ(host_.asked.size(), c.offered ? 2u : 1u);
    if (c.offered) {
      EXPECT_NE(host_.asked[1].find("Automatic Backup"), std::string::npos) << host_.asked[1];
    }
    EXPECT_EQ(host_.posted, c.offered ? std::vector<std::uint16_t>{ID_RES_AUTOMATIC}
                                      : std::vector<std::uint16_t>{});
    // The constructor with a count repeats the code, so two failures expect two equal entries and
    // none expects an empty list.
    EXPECT_EQ(host_.reported, Codes(c.failures, RESMGR_ERR_NO_SCANNER));
    EXPECT_EQ(doc_->GetHighestSequence(), c.adds);
    EXPECT_EQ(doc_->GetTreeModel()->GetLineCount() > 1, c.adds > 0) << "the added ones show";
    doc_.reset();
    host_.filler = nullptr;
    // The next case on an installation of its own.
    pool_.reset();
    // The manager goes after the pool, which was built with a pointer to it, and both go before
    // their directories are removed.
    manager_.reset();
    std::filesystem::remove_all(dir_);
    std::filesystem::remove_all(program_);
    // SetUp creates this directory once per test and Install does not create it, so it has to be
    // there again for the next pass.
    std::filesystem::create_directories(program_);
  }
}

TEST_F(Document, AResourceWithoutTargetGoesUnderThePlaceholderAgent) {
  Contents c = Three();
  // The last number is the agent's id. Three() has agents 1 and 2, so 0 matches neither and the
  // resource lands under the placeholder.
  c.resources.push_back({7, 13, "OLDVOL", 0});
  Install(c);
  ASSERT_TRUE(Open());
  ZQResTreeModel* model = doc_->GetTreeModel();
  std::vector<std::string> agents;
  // Walks the nodes of the tree in order until the index is -1; the level test keeps the agents
  // and skips the root and the resources.
  for (std::int32_t i = model->GetFirstIndex(); i != -1; i = model->GetRawNext(i)) {
    ZQResTreeNode* n = nullptr;
    ASSERT_EQ(codes(model->GetNode(i, &n)), Codes{});
    if (n->GetLevel() == ZQRES_LEVEL_AGENT) agents.push_back(n->GetName());
  }
  EXPECT_EQ(agents, (std::vector<std::string>{"???????", "FS1", "PC1"}));
  EXPECT_EQ(doc_->GetHighestSequence(), 7);
}

TEST_F(Document, TheRestrictFlagFollowsTheWorkstationTest) {
  Install(Three());
  ASSERT_TRUE(Open());
  // Opening the document stored the flags; a separate handle reads them back from the database
  // itself.
  CDB* db = CDB_New(qv::testing::dir_path(dir_), "4.0a", -1, ".KVB");
  ASSERT_EQ(codes(CDB_Open(db)), Codes{});
  ASSERT_EQ(codes(DB_OpenTables(db)), Codes{});
  // Agent 1 is "FS1.NetWare File System" and expects 0, agent 2 is "PC1.Workstation Agent" and
  // expects 1.
  for (auto [id, restrict] : {std::pair<std::uint32_t, int>{1, 0}, {2, 1}}) {
    qv::RecordPtr<DBTS> ts(DBTS_New(db, CDB_KEY_TS_ID));
    // The key goes into the record buffer first, because the search takes the id to look for from
    // there. The record is released at the end of the pass, before its database is closed.
    qv::put_le32(ts->current->data + dbts::kId, id);
    ASSERT_EQ(codes(DBREC_Search(ts.get(), DBKEY_Find, DBKEY_Next)), Codes{});
    EXPECT_EQ(ts->current->data[dbts::kRestrict], restrict) << id;
  }
  EH_Delete(DB_Close(db));
  DB_Free(db);
}

TEST_F(Document, TaggedResourcesWithATargetGoIntoTheParameterSet) {
  Contents c = Three();
  c.resources.push_back({7, 13, "OLDVOL", 0});
  Install(c);
  ASSERT_TRUE(Open());
  ZQResTreeModel* model = doc_->GetTreeModel();
  for (std::int32_t i = model->GetFirstIndex(); i != -1; i = model->GetRawNext(i)) {
    ZQResTreeNode* n = nullptr;
    ASSERT_EQ(codes(model->GetNode(i, &n)), Codes{});
    // Three resources are tagged, but OLDVOL has target 0, so two names are expected in the set.
    if (n->GetName() == "SYS" || n->GetName() == "C" || n->GetName() == "OLDVOL") model->Tag(n);
  }
  JOBPARM_BACKUP* set = CMD_NewBackupParams();
  // AddTaggedResources runs between an open for reading and a close, as a command would call it.
  ASSERT_EQ(codes(doc_->OpenDatabases(0)), Codes{});
  EXPECT_EQ(codes(doc_->AddTaggedResources(set)), Codes{});
  EXPECT_EQ(codes(doc_->CloseDatabases()), Codes{});
  // In tree order; the resource that still needs translation is left out.
  std::vector<std::string> names;
  // The pointer is tested too, so a set without a resource list gives no names and fails the size
  // check below instead of crashing.
  for (std::uint32_t i = 0; set->resources && i < set->resources->count; ++i) {
    RESNAME name{};
    EH_Delete(CL_Get(set->resources, i, &name));
    char text[RESNAME_TEXT_SIZE] = {};
    names.emplace_back(RESNAME_GetText(&name, text));
  }
  // Stops the test on a wrong count, since the lines below index the first two names.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0].find("FS1"), std::string::npos) << names[0];
  EXPECT_NE(names[0].find("SYS"), std::string::npos) << names[0];
  EXPECT_NE(names[1].find("PC1"), std::string::npos) << names[1];
  CMD_FreeBackupParams(set);
}

TEST(DocumentNames, WorkstationAndNameTests) {
  // The word alone does not decide: "PC.Windows NT WORKSTATION" contains it and expects 0, while
  // "workstation" without a dot expects 1.
  const struct {
    const char* agent;
    int workstation;
  } agents[] = {{"PC.Workstation", 1},
                {"PC.Windows NT WORKSTATION", 0},
                {"FS.NetWare File System", 0},
                {"workstation", 1}};
  for (const auto& a : agents) {
    qv::RecordPtr<DBTS> ts(DBTS_New(nullptr, CDB_KEY_TS_ID));
    // Clears the whole record before the name is put in, so no other field holds leftover bytes.
    std::memset(ts->current->data, 0, dbts::kSize);
    qv::put_record_text(ts->current->data, dbts::kTsaName, dbts::kTsaNameSize, a.agent);
    EXPECT_EQ(ZQResDoc::IsWorkstation(ts.get()), a.workstation) << a.agent;
  }
  EXPECT_EQ(ZQResDoc::IsBinderyName("Bindery"), 1);
  EXPECT_EQ(ZQResDoc::IsDirectoryName("TREE.Directory"), 1);
  EXPECT_EQ(ZQResDoc::IsDirectoryName("DIRECTORY.Tree"), 0) << "only after the first dot";
  EXPECT_EQ(ZQResDoc::IsDirectoryName("the directory"), 1) << "no dot: the whole text";
  EXPECT_EQ(ZQResDoc::IsRegistryName("NT Registry"), 1);
  EXPECT_EQ(ZQResDoc::IsRegistryName("SYS"), 0);
}

}  // namespace
