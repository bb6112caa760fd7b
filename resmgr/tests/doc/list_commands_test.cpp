// The protected-resource list's commands over a real installation: adding
// (target service records and their logins, identifiers, history
// databases), removing (renumbering, the history database's own files and
// nothing else), reordering, and two processes changing one installation
// at once.
#include "resmgr/list_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "database/isam/isam.h"
#include "database/isam/isam_format.h"
#include "database/system_control.h"
#include "database/testing/db_testing.h"
#include "database/volume_records.h"
#include "emulators/migmonitor/migration_monitor.h"
#include "foundation/error_record.h"
#include "guifw/tests/core/profile_app_support.h"
#include "jobnet/installation_manager.h"
#include "jobnet/installation_session.h"
#include "jobnet/job_queue.h"
#include "jobnet/resource_login.h"
#include "platform/byte_codec.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_home.h"
#include "resmgr/res_doc.h"
#include "resmgr/testing/resource_installation.h"
#include "resmgr/testing/stored_records.h"
#include "resmgr/tests/doc/document_support.h"
#include "services/message_catalog.h"

namespace fs = std::filesystem;

namespace {

using qv::resmgr_doc_testing::codes;
using qv::resmgr_doc_testing::Codes;
using qv::resmgr_doc_testing::CurrentCatalog;
using qv::resmgr_doc_testing::Host;
using qv::resmgr_testing::Contents;
using ListDocument = qv::resmgr_doc_testing::DocumentFixture;

// What the System Control Database holds, read from outside.
using Stored = qv::resmgr_testing::StoredVolume;
using StoredTs = qv::resmgr_testing::StoredService;

class ListCommands : public ListDocument {
 protected:
  void Install(const Contents& contents) {
    ASSERT_NO_FATAL_FAILURE(ListDocument::Install(contents));
    catalog_ = std::make_unique<CurrentCatalog>(dir_);
  }
  void TearDown() override {
    ListDocument::TearDown();
    catalog_.reset();
  }
  std::unique_ptr<CurrentCatalog> catalog_;
  std::vector<Stored> Volumes() {
    std::vector<Stored> out;
    EXPECT_EQ(qv::resmgr_testing::read_volumes(dir_, &out), 0u) << "reading from outside";
    return out;
  }
  std::vector<StoredTs> Services() {
    std::vector<StoredTs> out;
    EXPECT_EQ(qv::resmgr_testing::read_services(dir_, &out), 0u) << "reading from outside";
    return out;
  }
  // Sequence -> resource name of the listed resources.
  std::map<std::int16_t, std::string> Listed() {
    std::map<std::int16_t, std::string> out;
    for (const Stored& s : Volumes())
      if (s.sequence > 0) out[s.sequence] = s.name;
    return out;
  }
  template <typename F>
  void WithDatabase(F f) {
    EXPECT_EQ(qv::resmgr_testing::with_control_database(dir_, f), 0u)
        << "reading the database from outside";
  }
  // Adds under the write lock, as the Add Resource command does.
  std::vector<std::uint32_t> Add(const char* agent, const char* ts, const char* resource,
                                 const char* user = "", const char* password = "") {
    ERRREC* chain = doc_->OpenDatabases(1);
    if (!chain) chain = doc_->AddResource(agent, ts, resource, user, password, nullptr);
    if (!chain) chain = doc_->BuildTree();
    EH_Append(&chain, doc_->CloseDatabases());
    return codes(chain);
  }
  ZQResTreeNode* NodeOf(std::int16_t id) {
    ZQResTreeModel* model = doc_->GetTreeModel();
    for (std::int32_t i = model->GetFirstIndex(); i != -1; i = model->GetRawNext(i)) {
      ZQResTreeNode* node = nullptr;
      if (ERRREC* err = model->GetNode(i, &node)) {
        EH_Delete(err);
        continue;
      }
      if (node->GetLevel() == ZQRES_LEVEL_RESOURCE && node->ResourceId() == id) return node;
    }
    return nullptr;
  }
  std::string HistoryDir(std::int16_t id) { return dir_ + "/DB/" + std::to_string(id); }
  // The same as the record keeps it.
  std::string HistoryText(std::int16_t id) { return dir_ + "\\DB\\" + std::to_string(id); }
};

struct RemoveCase {
  const char* what;
  std::vector<std::int16_t> remove;  // identifiers, in turn
  std::map<std::int16_t, std::string> left;
};

class Removing : public ListCommands, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(Removing, LeavesTheListNumberedWithoutGapsInItsOldOrder) {
  const RemoveCase& c = GetParam();
  Install(Three());
  ASSERT_TRUE(Open());
  for (std::int16_t id : c.remove) {
    ZQResTreeNode* node = NodeOf(id);
    ASSERT_NE(node, nullptr) << id;
    ASSERT_EQ(codes(doc_->RemoveResourceNode(node, 0)), Codes{}) << c.what;
  }
  EXPECT_EQ(Listed(), c.left) << c.what;
  EXPECT_EQ(Volumes().size(), 3u) << "the records stay, out of the list";
  EXPECT_EQ(doc_->GetHighestSequence(), static_cast<std::int16_t>(c.left.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Removing,
    ::testing::Values(RemoveCase{"the second of three", {11}, {{1, "SYS"}, {2, "C"}}},
                      RemoveCase{"the first", {10}, {{1, "DATA"}, {2, "C"}}},
                      RemoveCase{"the last", {12}, {{1, "SYS"}, {2, "DATA"}}},
                      RemoveCase{"all, one by one", {11, 10, 12}, {}}));

TEST_F(ListCommands, AddingKeepsOneTargetServiceRecordAndReusesIdentifiers) {
  Install(Three());
  ASSERT_TRUE(Open());
  const std::size_t services = Services().size();
  ASSERT_EQ(Add("PC2.Workstation Agent", "PC2", "C", "backup", "first secret"), Codes{});
  ASSERT_EQ(Add("pc2.workstation agent", "pc2", "D", "operator", "second secret"), Codes{});
  std::vector<StoredTs> ts = Services();
  ASSERT_EQ(ts.size(), services + 1) << "one record for the two resources";
  EXPECT_EQ(ts.back().tsa, "PC2.Workstation Agent");
  EXPECT_EQ(ts.back().user, "operator") << "the second call's login";
  EXPECT_EQ(ts.back().useDefault, 0);
  // An empty user: the default login, the stored user stays.
  ASSERT_EQ(Add("PC2.Workstation Agent", "PC2", "E"), Codes{});
  ts = Services();
  EXPECT_EQ(ts.back().user, "operator");
  EXPECT_EQ(ts.back().useDefault, 1);

  std::map<std::int16_t, std::string> listed = Listed();
  EXPECT_EQ(listed.size(), 6u);
  EXPECT_EQ(listed[6], "C");
  EXPECT_EQ(listed[7], "D");
  EXPECT_EQ(listed[8], "E");
  // New identifiers follow the highest; each has its history database in
  // DB/<identifier> below the installation.
  for (const Stored& s : Volumes()) {
    if (s.id < 13) continue;
    EXPECT_EQ(s.location, HistoryText(s.id)) << s.name;
    EXPECT_TRUE(fs::exists(HistoryDir(s.id) + "/KHNX.KVB")) << s.name;
  }
  // A resource removed (keeping its history) and added again takes its old
  // identifier and finds its history database: kept (Yes).
  ZQResTreeNode* node = NodeOf(14);
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(codes(doc_->RemoveResourceNode(node, 0)), Codes{});
  host_.answer = 6;
  ASSERT_EQ(Add("PC2.Workstation Agent", "PC2", "D"), Codes{});
  ASSERT_EQ(host_.asked.size(), 1u);
  EXPECT_NE(host_.asked[0].find("already exists"), std::string::npos) << host_.asked[0];
  std::vector<Stored> v = Volumes();
  EXPECT_EQ(v.size(), 6u) << "no new record";
  EXPECT_EQ(Listed().rbegin()->second, "D");
  // Skip (Cancel) keeps it out of the list, its record kept.
  ASSERT_NE(NodeOf(14), nullptr);
}

// The sequence key's tree (member 1 of KWNX, key 6) made unreadable and
// mended again: its root moved past the end of the file, every other key
// still reads.
class SequenceKeyRoot {
 public:
  explicit SequenceKeyRoot(const std::string& dir) : path_(dir + "/KWNX.KVB") {
    std::uint8_t h[qv::isam::kFileHeaderSize] = {};
    std::ifstream in(path_, std::ios::binary);
    in.seekg(kMemberHeader);
    in.read(reinterpret_cast<char*>(h), sizeof h);
    EXPECT_TRUE(in.good()) << path_;
    EXPECT_EQ(qv::get_le16(h + qv::isam::hdr::kMemberNumber), 1u);
    EXPECT_EQ(qv::get_le16(h + qv::isam::hdr::kKeyLength), 2u);
    root_ = qv::get_le32(h + qv::isam::hdr::kRoot);
  }
  void Damage() { Write(0xFFFFF000u); }
  void Mend() { Write(root_); }

 private:
  static constexpr std::streamoff kMemberHeader = qv::isam::kFileHeaderSize;
  void Write(std::uint32_t root) {
    std::uint8_t b[4];
    qv::put_le32(b, root);
    std::fstream out(path_, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(kMemberHeader + static_cast<std::streamoff>(qv::isam::hdr::kRoot));
    out.write(reinterpret_cast<const char*>(b), sizeof b);
    EXPECT_TRUE(out.good()) << path_;
  }
  std::string path_;
  std::uint32_t root_ = 0;
};

struct AddCase {
  const char* what;
  bool listed;                // the three resources, else an empty list
  bool unreadable;            // the list cannot be read by sequence at the first try
  std::int16_t sequence, id;  // what the resource added takes
};

class AddingAResource : public ListCommands, public ::testing::WithParamInterface<AddCase> {};

// A new resource takes the sequence after the highest stored. When that
// cannot be read, the addition stops with the read's error and says why,
// nothing stored changes, and once the list reads again the same resource
// takes the same place.
TEST_P(AddingAResource, TakesTheNextStoredSequenceOrStopsWithNothingChanged) {
  const AddCase& c = GetParam();
  Install(c.listed ? Three() : Contents{});
  ASSERT_TRUE(Open());
  const std::vector<Stored> volumes = Volumes();
  const std::vector<StoredTs> services = Services();
  if (c.unreadable) {
    const std::int16_t highest = doc_->GetHighestSequence();
    SequenceKeyRoot root(dir_);
    root.Damage();
    const Codes failed = Add("PC2.Workstation Agent", "PC2", "C");
    ASSERT_GE(failed.size(), 2u) << c.what;
    EXPECT_NE(failed.front(), DB_ERR_NOT_FOUND) << c.what;
    EXPECT_EQ(failed.back(), RESMGR_ERR_LIST_UNREADABLE) << c.what;
    EXPECT_EQ(Volumes(), volumes) << c.what;
    EXPECT_EQ(Services(), services) << c.what;
    EXPECT_FALSE(fs::exists(HistoryDir(c.id))) << c.what;
    EXPECT_EQ(doc_->GetHighestSequence(), highest) << c.what;
    root.Mend();
  }
  ASSERT_EQ(Add("PC2.Workstation Agent", "PC2", "C"), Codes{}) << c.what;
  const std::vector<Stored> now = Volumes();
  ASSERT_EQ(now.size(), volumes.size() + 1) << c.what;
  const auto added = std::find_if(now.begin(), now.end(), [&](const Stored& s) {
    return std::none_of(volumes.begin(), volumes.end(),
                        [&](const Stored& before) { return before.id == s.id; });
  });
  ASSERT_NE(added, now.end()) << c.what;
  EXPECT_EQ(added->name, "C") << c.what;
  EXPECT_EQ(added->sequence, c.sequence) << c.what;
  EXPECT_EQ(added->id, c.id) << c.what;
  EXPECT_EQ(added->location, HistoryText(c.id)) << c.what;
  EXPECT_EQ(doc_->GetHighestSequence(), c.sequence) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, AddingAResource,
                         ::testing::Values(AddCase{"an empty list", false, false, 1, 1},
                                           AddCase{"resources listed", true, false, 6, 13},
                                           AddCase{"a list that cannot be read", true, true, 6,
                                                   13}));

TEST_F(ListCommands, ANameLongerThanItsFieldKeepsWhatTheFieldHolds) {
  Install(Three());
  ASSERT_TRUE(Open());
  const std::string name(40, 'R');
  ASSERT_EQ(Add("FS1.NetWare File System", "FS1", name.c_str()), Codes{});
  EXPECT_EQ(Listed()[6], std::string(30, 'R'));
}

TEST_F(ListCommands, RemovingWithTheHistoryRemovesOnlyItsOwnFiles) {
  Install(Three());
  ASSERT_TRUE(Open());
  ASSERT_EQ(Add("PC2.Workstation Agent", "PC2", "C"), Codes{});
  ASSERT_EQ(Add("PC2.Workstation Agent", "PC2", "D"), Codes{});
  ASSERT_TRUE(fs::exists(HistoryDir(13)));
  ASSERT_TRUE(fs::exists(HistoryDir(14)));
  // A file of the operator's beside the database of 14.
  std::ofstream(HistoryDir(14) + "/notes.txt") << "mine";

  ASSERT_EQ(codes(doc_->RemoveResourceNode(NodeOf(13), 1)), Codes{});
  EXPECT_FALSE(fs::exists(HistoryDir(13)));
  EXPECT_TRUE(fs::exists(HistoryDir(14) + "/KHNX.KVB")) << "another resource's database";
  EXPECT_TRUE(fs::exists(dir_ + "/DB")) << "not empty";

  ASSERT_EQ(codes(doc_->RemoveResourceNode(NodeOf(14), 1)), Codes{});
  EXPECT_FALSE(fs::exists(HistoryDir(14) + "/KHNX.KVB"));
  // What was not the database's stays where it was.
  std::vector<std::string> kept;
  for (const auto& entry : fs::recursive_directory_iterator(dir_ + "/DB"))
    if (entry.is_regular_file()) kept.push_back(entry.path().lexically_relative(dir_).string());
  EXPECT_EQ(kept, std::vector<std::string>{"DB/14/notes.txt"});
  EXPECT_EQ(host_.reported, Codes{});
  EXPECT_EQ(Listed().size(), 3u);
}

// A failure on the way leaves the resource either listed with its whole
// database or gone from the list: a directory that cannot be set aside
// keeps the database (the removal goes on without it, and says so); files
// that cannot be removed once the resource left the list are named.
TEST_F(ListCommands, ARemovalThatFailsHalfWayLeavesRecordsAndFilesConsistent) {
  Install(Three());
  ASSERT_TRUE(Open());
  ASSERT_EQ(Add("PC2.Workstation Agent", "PC2", "C"), Codes{});
  ASSERT_EQ(Add("PC2.Workstation Agent", "PC2", "D"), Codes{});
  const std::string aside_suffix = ".removed-" + std::to_string(::getpid());

  // The place to set it aside is taken: nothing of the database goes.
  fs::create_directories(HistoryDir(13) + aside_suffix + "/taken");
  ASSERT_EQ(codes(doc_->RemoveResourceNode(NodeOf(13), 1)), Codes{});
  EXPECT_EQ(host_.reported.size(), 1u);
  EXPECT_TRUE(fs::exists(HistoryDir(13) + "/KHNX.KVB"));
  EXPECT_TRUE(fs::exists(HistoryDir(13) + "/KHFS.KVB"));
  EXPECT_EQ(Listed().size(), 4u);

  // A table file that cannot be removed: the resource is gone, the rest
  // of its database lies in the directory the report names, and adding it
  // again starts a new database in its own directory.
  host_.reported.clear();
  fs::remove(HistoryDir(14) + "/KHFS.KVB");
  fs::create_directories(HistoryDir(14) + "/KHFS.KVB/stuck");
  ASSERT_EQ(codes(doc_->RemoveResourceNode(NodeOf(14), 1)), Codes{});
  EXPECT_EQ(host_.reported, Codes{RESMGR_ERR_HISTORY_LEFT});
  EXPECT_FALSE(fs::exists(HistoryDir(14)));
  EXPECT_TRUE(fs::exists(HistoryDir(14) + aside_suffix + "/KHFS.KVB/stuck"));
  EXPECT_EQ(Listed().size(), 3u);
  ASSERT_EQ(Add("PC2.Workstation Agent", "PC2", "D"), Codes{});
  EXPECT_TRUE(fs::exists(HistoryDir(14) + "/KHNX.KVB"));
  EXPECT_TRUE(host_.asked.empty()) << "no old database in its place";
}

TEST_F(ListCommands, AHistoryLocationThisProgramDidNotMakeIsLeftAlone) {
  Contents c = Three();
  // SYS names the installation directory itself as its history location.
  c.resources[0].hdb_location = "";
  Install(c);
  ASSERT_TRUE(Open());
  ASSERT_EQ(Add("PC2.Workstation Agent", "PC2", "C"), Codes{});
  // Point the new resource's record at the installation directory.
  WithDatabase([&](CDB* db) {
    qv::RecordPtr<DBVOLUME> r(DBVOLUME_New(db, CDB_KEY_VOLUME_ID));
    qv::put_le16(r->current->data + dbvolume::kId, 13);
    ASSERT_EQ(EH_Consume(DBREC_Search(r.get(), DBKEY_Find, DBKEY_Next)), 0u);
    qv::put_record_text(r->current->data, dbvolume::kHdbLocation, dbvolume::kHdbLocationSize,
                        dir_.c_str());
    ASSERT_EQ(EH_Consume(DB_Lock(db)), 0u);
    EXPECT_EQ(EH_Consume(DBREC_Write(r.get())), 0u);
    EXPECT_EQ(EH_Consume(DB_Unlock(db)), 0u);
  });
  const auto before = std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
  ASSERT_TRUE(Open());
  ASSERT_EQ(codes(doc_->RemoveResourceNode(NodeOf(13), 1)), Codes{});
  EXPECT_EQ(host_.reported, Codes{RESMGR_ERR_FOREIGN_HISTORY_DIRECTORY});
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), before);
  EXPECT_EQ(Listed().size(), 3u) << "the resource is removed all the same";
}

TEST_F(ListCommands, ChangingTheSequenceReordersAndSetsTheIncludedFlag) {
  Install(Three());
  ASSERT_TRUE(Open());
  ASSERT_EQ(codes(doc_->OpenDatabases(1)), Codes{});
  std::vector<ZQResSequenceEntry> list;
  ASSERT_EQ(codes(doc_->ReadSequenceList(&list)), Codes{});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, 10);
  EXPECT_EQ(list[2].sequence, 3);
  std::swap(list[0].sequence, list[2].sequence);
  list[1].included = 0;
  ASSERT_EQ(codes(doc_->ApplySequence(list)), Codes{});
  ASSERT_EQ(codes(doc_->CloseDatabases()), Codes{});
  EXPECT_EQ(Listed(), (std::map<std::int16_t, std::string>{{1, "C"}, {2, "DATA"}, {3, "SYS"}}));
}

// Two programs adding to one installation at once: every change is made
// under the installation's write lock, so none is lost and no identifier or
// sequence is given twice.
TEST_F(ListCommands, TwoProcessesAddingAtOnceLoseNothing) {
  Install(Three());
  const std::string program = program_, dir = dir_;
  auto adder = [program, dir](const char* agent, int count) {
    return [program, dir, agent, count]() -> int {
      CurrentCatalog catalog(dir);
      ZQConnectionTable table;
      ZQInstallationManager manager(&table);
      ZQPath idb;
      idb.SetText(program.c_str());
      if (EH_Consume(manager.OpenInstallationDatabase(idb))) return 10;
      ZQDatabasePool pool(&table, &manager, nullptr);
      Host host;
      host.pool = &pool;
      host.manager = &manager;
      ZQResDoc doc(&host);
      if (!doc.OnNewDocument()) return 11;
      for (int i = 0; i < count; ++i) {
        const std::string resource = "R" + std::to_string(i);
        ERRREC* chain = doc.OpenDatabases(1);
        if (!chain) chain = doc.AddResource(agent, "T", resource.c_str(), "", "", nullptr);
        EH_Append(&chain, doc.CloseDatabases());
        if (chain) return 12 + static_cast<int>(EH_Consume(chain) != 0);
      }
      return 0;
    };
  };
  constexpr int kEach = 12;
  qv::testing::ChildProcess one = qv::testing::ChildProcess::fork(adder("A1.QVTSA", kEach));
  qv::testing::ChildProcess two = qv::testing::ChildProcess::fork(adder("A2.QVTSA", kEach));
  ASSERT_TRUE(one.started());
  ASSERT_TRUE(two.started());
  EXPECT_EQ(one.exit_code(std::chrono::seconds(120)), 0);
  EXPECT_EQ(two.exit_code(std::chrono::seconds(120)), 0);

  std::vector<Stored> v = Volumes();
  ASSERT_EQ(v.size(), 3u + 2 * kEach);
  std::set<std::int16_t> ids, sequences;
  for (const Stored& s : v) {
    ids.insert(s.id);
    if (s.sequence > 0) sequences.insert(s.sequence);
  }
  EXPECT_EQ(ids.size(), v.size()) << "an identifier given twice";
  EXPECT_EQ(sequences.size(), v.size()) << "a sequence given twice";
  EXPECT_EQ(*sequences.rbegin(), static_cast<std::int16_t>(5 + 2 * kEach));
  std::vector<StoredTs> ts = Services();
  EXPECT_EQ(ts.size(), 4u) << "one target service record per agent";
  for (const Stored& s : v) {
    if (s.id <= 12) continue;
    EXPECT_TRUE(fs::exists(HistoryDir(s.id) + "/KHNX.KVB")) << s.id;
  }
}

// The migration monitor on a thread of its own, as a separate program
// would be: greeting or not, answering or not.
class MonitorThread {
 public:
  MonitorThread(bool greet, bool mute) {
    std::promise<std::string> address;
    std::future<std::string> ready = address.get_future();
    thread_ = std::thread([this, greet, mute, &address] {
      qv::migmonitor::MigrationMonitor monitor;
      monitor.SetGreeting(greet);
      monitor.SetMute(mute);
      if (ERRREC* err = monitor.Open()) {
        EH_Delete(err);
        address.set_value("");
        return;
      }
      address.set_value(monitor.AddressText());
      while (!stop_) {
        monitor.Step(5);
        changes_ = monitor.ListChanges();
        malformed_ = monitor.MalformedListChanges();
      }
      monitor.Close();
    });
    address_ = ready.get();
  }
  ~MonitorThread() {
    stop_ = true;
    thread_.join();
  }
  const std::string& Address() const { return address_; }
  std::size_t Changes() const { return changes_; }
  std::size_t Malformed() const { return malformed_; }

 private:
  std::thread thread_;
  std::string address_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> changes_{0}, malformed_{0};
};

struct MonitorCase {
  const char* what;
  bool running, greet, mute;
  std::size_t changes;
  std::uint32_t error;
};

class TellingTheMonitor : public ListCommands, public ::testing::WithParamInterface<MonitorCase> {};

TEST_P(TellingTheMonitor, SendsTheBareHeaderOnceAndBoundsEachWait) {
  const MonitorCase& c = GetParam();
  Install(Three());
  ASSERT_TRUE(Open());
  doc_->SetMonitorWait(std::chrono::milliseconds(300));
  std::unique_ptr<MonitorThread> monitor;
  std::string address;
  if (c.running) {
    monitor = std::make_unique<MonitorThread>(c.greet, c.mute);
    address = monitor->Address();
    ASSERT_FALSE(address.empty());
  }
  JOBQ* queue = JOBQ_NewQueue();
  ZQPath location;
  location.SetText(dir_.c_str());
  ASSERT_EQ(EH_Consume(JOBQ_OpenQueue(queue, location.GetPath())), 0u);
  ASSERT_EQ(EH_Consume(qv::jobq_set_client_record(queue, nullptr, address.c_str())), 0u);
  JOBQ_FreeQueue(queue);

  const Codes got = codes(doc_->NotifyHsmServer());
  if (c.error) {
    EXPECT_NE(std::find(got.begin(), got.end(), c.error), got.end())
        << c.what << ": " << ::testing::PrintToString(got);
  } else {
    EXPECT_EQ(got, Codes{}) << c.what;
  }
  if (!monitor) return;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (monitor->Changes() < c.changes && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(monitor->Changes(), c.changes) << c.what;
  EXPECT_EQ(monitor->Malformed(), 0u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TellingTheMonitor,
    ::testing::Values(
        MonitorCase{"a monitor that greets and answers", true, true, false, 1, 0},
        MonitorCase{"no monitor named in the queue", false, false, false, 0, 0},
        // The request still goes after a greeting that never came.
        MonitorCase{"one that does not greet", true, false, false, 1, RESMGR_ERR_MONITOR_SILENT},
        MonitorCase{"one that takes nothing", true, true, true, 0, RESMGR_ERR_MONITOR_SILENT}));

// Managers > File: on a resource the file manager (program 1) is asked to
// open it (1204 bytes: the installation's name in bytes 0-1023, the
// resource's display text from 1024); on any other node it is only
// started. Whether it came is the messaging's to show.
TEST_F(ListCommands, ManagersFileAsksTheFileManagerForTheCurrentResource) {
  Install(Three());
  ASSERT_TRUE(Open());
  doc_->SetCurrentNode(NodeOf(11));
  doc_->OnManagersFile();
  doc_->SetCurrentNode(nullptr);
  doc_->OnManagersFile();
  ASSERT_EQ(host_.sent.size(), 2u);
  const auto& open = host_.sent[0];
  EXPECT_EQ(open.program, 1);
  EXPECT_EQ(open.code, APPMSG_OPEN_RESOURCE);
  ASSERT_EQ(open.data.size(), 1204u);
  EXPECT_EQ(std::string(open.data.c_str()), "Accounting");
  EXPECT_EQ(open.data[1023], '\0');
  EXPECT_EQ(std::string(open.data.c_str() + 1024), "FS1/DATA");
  EXPECT_EQ(host_.sent[1].program, 1);
  EXPECT_EQ(host_.sent[1].code, APPMSG_ACTIVATE);
  EXPECT_TRUE(host_.sent[1].data.empty());
  EXPECT_EQ(host_.reported, Codes{});
}

}  // namespace
