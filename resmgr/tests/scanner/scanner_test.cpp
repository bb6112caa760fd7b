// The machine resource scanner over real file agents' daemons (qv-tsa) on
// loopback ports, listed in the agents' settings: which agents of a machine
// count, what each contributes, the limits, and an empty installation's
// list filled from the scan.
#include "resmgr/scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "database/system_control.h"
#include "database/system_records.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "jobnet/sms_session.h"
#include "jobnet/target_resource.h"
#include "platform/byte_codec.h"
#include "platform/settings/machine_settings.h"
#include "platform/sms/remote_tsa.h"
#include "platform/testing/child_process.h"
#include "resmgr/res_doc.h"
#include "resmgr/tests/doc/document_support.h"
#include "resmgr/tests/venmarch_strings.h"

namespace fs = std::filesystem;

namespace {

using qv::resmgr_doc_testing::codes;
using qv::resmgr_doc_testing::Codes;
using qv::resmgr_doc_testing::CurrentCatalog;
using qv::testing::ChildProcess;

// Used on both sides of the login: SetDefaultLogin stores it in the system record and Agent
// registers it for the user "backup". The two must agree for the program to log in.
constexpr const char* kSecret = "scan-secret-7";

// The installation's own machine: its agent also checks the logins the
// program gives for the machine.
std::string here() { return qv::settings::local_machine_name(); }

TEST(ScannerRules, WhichAgentsCount) {
  const qv::resscan::Texts t = qv::resscan::Texts::Load();
  EXPECT_EQ(t.windowsNt, "Windows NT") << "the resource module's string 20117";
  // An agent counts when its name holds "Windows NT" together with either "File System" or
  // "Directory", in any order and any case. "PC1.File System of Windows NT" is kept, while
  // "PC1.NetWare File System" lacks the first part and "PC1.Windows NT Registry" the second.
  const struct {
    const char* agent;
    int kept;
  } cases[] = {
      {"PC1.Windows NT File System", 1}, {"PC1.WINDOWS NT FILE SYSTEM", 1},
      {"PC1.Windows NT Registry", 0},    {"PC1.Windows NT DIRECTORY Agent", 1},
      {"PC1.NetWare File System", 0},    {"PC1.Workstation Agent", 0},
      {"PC1.windows nt directory", 1},   {"PC1.File System of Windows NT", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qv::resscan::IsFileSystemAgent(c.agent, t), c.kept) << c.agent;
}

TEST(ScannerRules, AFullDirectoryBackupFirstStandsForAll) {
  const qv::resscan::Texts t = qv::resscan::Texts::Load();
  using V = std::vector<std::string>;
  // The full directory backup replaces the other resources just when it comes first, compared
  // without regard to case. In second place it is an ordinary entry and the list stays as it was.
  // An empty list must be handled before looking at its first entry.
  EXPECT_EQ(qv::resscan::ReduceResources(V{"full directory backup", "C:", "D:"}, t),
            V{"full directory backup"});
  EXPECT_EQ(qv::resscan::ReduceResources(V{"C:", "Full Directory Backup"}, t),
            (V{"C:", "Full Directory Backup"}));
  EXPECT_EQ(qv::resscan::ReduceResources(V{}, t), V{});
}

// Every test's agents: the installation's own machine runs a file-system
// agent, which also checks the logins the program gives for the machine.
class Scanner : public qv::resmgr_doc_testing::DocumentFixture {
 protected:
  // The installation has to exist before the catalog is made over its directory and the login is
  // written into its database. The wrappers are needed because a failed ASSERT inside a helper
  // returns from that helper alone.
  void SetUp() override {
    DocumentFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(Install({}));
    catalog_ = std::make_unique<CurrentCatalog>(dir_);
    ASSERT_NO_FATAL_FAILURE(SetDefaultLogin());
  }
  void TearDown() override {
    // The earlier provider is put back before this one is destroyed, so the program never holds a
    // pointer to a deleted provider. The daemons are stopped after that, and the catalog goes
    // last, after the base fixture has finished.
    qv::sms::set_tsa_provider(old_);
    provider_.reset();
    for (auto& d : agents_) d->Stop();
    DocumentFixture::TearDown();
    catalog_.reset();
  }
  // The installation's default login: the user every agent here knows.
  void SetDefaultLogin() {
    CDB* db = CDB_New(qv::testing::dir_path(dir_), "4.0a", -1, ".KVB");
    ERRREC* chain = CDB_Open(db);
    // Errors travel as a chain: each step runs just while the chain is still null, so the first
    // failure skips the remaining steps and falls through to the cleanup.
    if (!chain) chain = DB_Lock(db);
    if (!chain) {
      DBSYSTEM* system = DBSYSTEM_New(db, CDB_KEY_TYPED);
      chain = DBREC_Search(system, DBKEY_Find, DBKEY_Next);
      if (!chain) {
        qv::put_record_text(system->current->data, dbsystem::kUser, dbsystem::kUserSize, "backup");
        // The password goes through its own function and not through put_record_text as the user
        // name does. The record is written once both fields are in place.
        chain = DBSYSTEM_SetPassword(system, dbsystem::kPassword, kSecret);
      }
      if (!chain) chain = DBREC_Write(system);
      DBREC_Free(system);
      // The unlock stands inside the block entered after a successful lock, so it is not done when
      // opening or locking failed. Its own error is appended and does not replace an earlier one.
      EH_Append(&chain, DB_Unlock(db));
    }
    EH_Append(&chain, DB_Close(db));
    DB_Free(db);
    ASSERT_EQ(codes(chain), Codes{});
  }
  // An agent's daemon with a home of its own, serving the resources.
  void Agent(const std::string& machine, const std::string& name,
             const std::vector<std::string>& resources) {
    // The directory is numbered by the agents started so far: agent0, agent1 and so on. The number
    // moves on when a daemon is added at the end, so each agent of a test gets its own home.
    const std::string home = home_.sub("agent" + std::to_string(agents_.size()));
    fs::create_directories(home);
    ChildProcess::Io io;
    io.env = {"QUORVANDEL_HOME=" + home};
    // Runs the agent program once with this agent's home. The ASSERT ends just the lambda, which
    // is why each call below is wrapped to end Agent as well.
    auto run = [&](const std::vector<std::string>& args, const std::string& input = "") {
      const qv::testing::Captured c = qv::testing::run_captured(args, input, io);
      ASSERT_EQ(c.code, 0) << c.out << c.err;
    };
    // Each resource gets a directory with one small file, so WORK is served from roots/WORK with
    // an a.txt that holds the word WORK.
    for (const std::string& r : resources) {
      const std::string root = home + "/roots/" + r;
      fs::create_directories(root);
      std::ofstream(root + "/a.txt") << r;
      ASSERT_NO_FATAL_FAILURE(run({QV_TSA_PROGRAM, "--add-resource", r, root}));
    }
    ASSERT_NO_FATAL_FAILURE(run({QV_TSA_PROGRAM, "--names", name, machine}));
    // The password is passed on standard input, ended by a line feed, and does not appear among
    // the arguments.
    ASSERT_NO_FATAL_FAILURE(
        run({QV_TSA_PROGRAM, "--add-user", "backup"}, std::string(kSecret) + "\n"));
    auto daemon = std::make_unique<qv::testing::Daemon>();
    // Resources, names and user are set up before the daemon starts. It is launched through env so
    // that it gets the same home as the setup runs above.
    ASSERT_TRUE(daemon->Start({"/usr/bin/env", "QUORVANDEL_HOME=" + home, QV_TSA_PROGRAM}))
        << daemon->firstLine;
    std::smatch port;
    // The match keeps iterators into the searched text, so the line is copied to a local string
    // that lives as long as port is used.
    const std::string line = daemon->firstLine;
    ASSERT_TRUE(std::regex_search(line, port, std::regex("port ([0-9]+)"))) << line;
    // Adds one section for this agent to the text that Connect writes out later. An agent started
    // after Connect would therefore be missing from the settings file.
    settings_ << "[" << name << "]\nmachine = " << machine
              << "\naddress = 127.0.0.1\nport = " << port[1] << "\n";
    agents_.push_back(std::move(daemon));
  }
  // The agents' settings written, and the provider that reads them.
  void Connect() {
    fs::create_directories(home_.sub("config"));
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the provider is made.
    std::ofstream(home_.sub("config/AGENTS.INI")) << settings_.str();
    provider_ = std::make_unique<qv::sms::RemoteTsaProvider>();
    // The provider is set for the whole program; the one it replaces is kept so that TearDown can
    // restore it.
    old_ = qv::sms::set_tsa_provider(provider_.get());
  }
  struct Found {
    std::string machine, agent, service, resource;
    bool operator==(const Found&) const = default;
  };
  Codes Scan(const char* machine, std::vector<Found>* found) {
    ERRREC* chain = doc_->OpenDatabases(0);
    ZQResScanner scanner(&table_, doc_->GetControlDatabase());
    if (!chain) chain = scanner.ScanMachine(machine);
    // The results are collected even when the scan ended with an error. The test of the limit
    // depends on this to see what had been found up to then.
    for (std::uint32_t i = 0; i < scanner.GetResults()->GetCount(); ++i) {
      ZQTargetResource* r = scanner.GetResult(i);
      found->push_back(
          {r->GetSmdrName(), r->GetTsaName(), r->GetTargetServiceName(), r->GetResourceName()});
    }
    // The databases are closed whatever happened before, and an error in closing is added to the
    // scan's own.
    EH_Append(&chain, doc_->CloseDatabases());
    return codes(chain);
  }

  // The installation's machine's resources added as the empty list's fill
  // adds them, and the tree built.
  Codes Fill(int* added, int* failed) {
    ZQResMachineFiller filler;
    filler.SetConnectionTable(&table_);
    ERRREC* chain = doc_->OpenDatabases(1);
    // The tree is built just after a fill that returned no error. A resource that could not be
    // added does not count as one: it is reported through failed, and the tree is still built.
    if (!chain) chain = filler.Fill(doc_.get(), "", added, failed);
    if (!chain) chain = doc_->BuildTree();
    EH_Append(&chain, doc_->CloseDatabases());
    return codes(chain);
  }

  std::unique_ptr<CurrentCatalog> catalog_;
  std::vector<std::unique_ptr<qv::testing::Daemon>> agents_;
  std::stringstream settings_;
  std::unique_ptr<qv::sms::RemoteTsaProvider> provider_;
  qv::sms::TsaProvider* old_ = nullptr;
};

TEST_F(Scanner, OnlyTheFileSystemAgentsOfTheMachineContribute) {
  // Four agents cover the cases: a file-system agent and a registry agent on the scanned machine,
  // a file-system agent on another machine, and a machine with a registry agent alone.
  ASSERT_NO_FATAL_FAILURE(Agent(here(), here() + ".Windows NT File System", {"WORK", "HOME"}));
  ASSERT_NO_FATAL_FAILURE(Agent(here(), here() + ".Windows NT Registry", {"REGISTRY"}));
  ASSERT_NO_FATAL_FAILURE(Agent("ELSEWHERE", "ELSEWHERE.Windows NT File System", {"DATA"}));
  ASSERT_NO_FATAL_FAILURE(Agent("REGONLY", "REGONLY.Windows NT Registry", {"REGISTRY"}));
  Connect();
  ASSERT_TRUE(Open()) << ::testing::PrintToString(host_.reported);

  std::vector<Found> found;
  ASSERT_EQ(Scan(here().c_str(), &found), Codes{});
  std::vector<std::string> resources;
  for (const Found& f : found) {
    EXPECT_EQ(f.machine, here());
    EXPECT_EQ(f.agent, here() + ".Windows NT File System");
    EXPECT_EQ(f.service, here());
    resources.push_back(f.resource);
  }
  // Sorted because the order in which an agent lists its resources is not part of the rule.
  std::sort(resources.begin(), resources.end());
  EXPECT_EQ(resources, (std::vector<std::string>{"HOME", "WORK"}));

  // A machine whose only agent is a registry's.
  found.clear();
  // A machine whose agents are all left out gives the same error as a machine that is not in the
  // settings at all.
  EXPECT_EQ(Scan("REGONLY", &found), Codes{XJSM_ERR_NO_TSA});
  EXPECT_TRUE(found.empty());
  found.clear();
  EXPECT_EQ(Scan("NOBODY", &found), Codes{XJSM_ERR_NO_TSA});
}

TEST_F(Scanner, MoreThanFiftyResourcesEndTheScan) {
  std::vector<std::string> many;
  // The names run from R0 to R50, one more than the fifty a scan can hold, so the last one alone
  // causes the error.
  for (int i = 0; i < 51; ++i) many.push_back("R" + std::to_string(i));
  ASSERT_NO_FATAL_FAILURE(Agent(here(), here() + ".Windows NT File System", {"HOME"}));
  ASSERT_NO_FATAL_FAILURE(Agent("BIGHOST", "BIGHOST.Windows NT File System", many));
  Connect();
  ASSERT_TRUE(Open()) << ::testing::PrintToString(host_.reported);
  std::vector<Found> found;
  EXPECT_EQ(Scan("BIGHOST", &found), Codes{CL_ERR_FULL});
  EXPECT_EQ(found.size(), 50u) << "what was found before stays";
}

TEST_F(Scanner, AnEmptyInstallationIsFilledFromTheScan) {
  ASSERT_NO_FATAL_FAILURE(Agent(here(), here() + ".Windows NT File System", {"WORK", "HOME"}));
  ASSERT_NO_FATAL_FAILURE(Agent(here(), here() + ".Windows NT Registry", {"REGISTRY"}));
  Connect();
  ASSERT_TRUE(Open()) << ::testing::PrintToString(host_.reported);
  int added = 0, failed = 0;
  ASSERT_EQ(Fill(&added, &failed), Codes{});
  EXPECT_EQ(added, 2);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(doc_->GetHighestSequence(), 2);
  EXPECT_TRUE(host_.reported.empty());
  // Each has its record and its history database.
  ERRREC* read = doc_->OpenDatabases(0);
  std::vector<std::string> listed;
  if (!read) {
    // The record is owned inside this block and so is released before CloseDatabases is called
    // below.
    qv::RecordPtr<DBVOLUME> r(DBVOLUME_New(doc_->GetControlDatabase(), CDB_KEY_VOLUME_SEQUENCE));
    // The loop ends when the search returns a chain, which is also how the end of the records is
    // told. That chain is deleted after the loop and not treated as a failure; the comparison of
    // the names shows whether both records were read.
    for (read = DBREC_Search(r.get(), DBKEY_First, DBKEY_Next); !read;
         read = DBREC_Search(r.get(), DBKEY_Next, DBKEY_Next)) {
      const std::uint8_t* v = r->current->data;
      listed.push_back(qv::record_text(v, dbvolume::kResourceName, dbvolume::kResourceNameSize));
      const std::string location =
          qv::record_text(v, dbvolume::kHdbLocation, dbvolume::kHdbLocationSize);
      EXPECT_NE(location.find("DB"), std::string::npos) << location;
    }
    EH_Delete(read);
  }
  EH_Delete(doc_->CloseDatabases());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"HOME", "WORK"}));
  // Each history database has a numbered directory of its own under DB, here 1 and 2 for the two
  // resources.
  EXPECT_TRUE(fs::exists(dir_ + "/DB/1/KHNX.KVB"));
  EXPECT_TRUE(fs::exists(dir_ + "/DB/2/KHNX.KVB"));
}

// A resource that cannot be added (its history database's directory is
// taken by a file) is reported and counted; the other one is added.
TEST_F(Scanner, AResourceThatCannotBeAddedIsCountedAndTheNextOneIsAdded) {
  ASSERT_NO_FATAL_FAILURE(Agent(here(), here() + ".Windows NT File System", {"WORK", "HOME"}));
  Connect();
  ASSERT_TRUE(Open()) << ::testing::PrintToString(host_.reported);
  fs::create_directories(dir_ + "/DB");
  // A plain file at DB/1 keeps a directory of that name from being made, so one of the two
  // resources fails without any change to the agent.
  std::ofstream(dir_ + "/DB/1") << "not a directory";
  int added = 0, failed = 0;
  ASSERT_EQ(Fill(&added, &failed), Codes{}) << "a failed resource does not end the fill";
  // Both counts are checked, so neither of the two resources can go missing unnoticed. Which one
  // fails is left open, since it depends on the order of the scan.
  EXPECT_EQ(added, 1);
  EXPECT_EQ(failed, 1);
  EXPECT_FALSE(host_.reported.empty()) << "the failure was reported";
  EXPECT_EQ(doc_->GetHighestSequence(), 1) << "the failed one took no sequence number";
}

}  // namespace
