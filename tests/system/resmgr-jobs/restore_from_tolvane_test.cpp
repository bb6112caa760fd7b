// A restore the way an operator runs it: the real tolvane on an X server of
// the test's own (Xvfb), an installation whose protected resource is served
// by the file agent's daemon (qv-tsa), a tape written by qv-mkmedia in the
// SCSI device emulator, and the job server emulator starting brastel for
// the queued job. Keyboard input through the X server (xdotool) tags the
// resource, chooses Operations, Restore, Full Resource and confirms the
// Restore Options dialog; the job enters the installation's queue with the
// parameters the dialog gave, the job server runs brastel for it, and
// tolvane opens the job's status window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jobnet/installation_manager.h"
#include "platform/settings/machine_settings.h"
#include "platform/testing/x_display.h"
#include "resmgr/testing/resource_installation.h"
#include "resmgr/testing/tolvane_program.h"
#include "restore/testing/catalog_records.h"
#include "restore/testing/history_records.h"
#include "tests/system/restore/restore_system_support.h"
#include "tools/qv-mkmedia/tree_session.h"

namespace {

using namespace qv::restore_system;
using Clock = std::chrono::steady_clock;

constexpr std::time_t kBackupTime = 1600000000;

class RestoreFromTolvane : public RestoreSystemBase {
 protected:
  void SetUp() override {
    xwininfo_ = qv::testing::find_program("xwininfo");
    xdotool_ = qv::testing::find_program("xdotool");
    ASSERT_FALSE(xwininfo_.empty()) << "xwininfo is missing (scripts/packages/gui.txt)";
    ASSERT_FALSE(xdotool_.empty()) << "xdotool is missing (scripts/packages/resmgr-jobs.txt)";
    // HOME's file history is kept on this machine; the new directory the
    // restore is redirected to is a protected resource of the same agent
    // with a history location of its own (a redirected history restore
    // goes there).
    hdb_ = home_.sub("hdb");
    ASSERT_NO_FATAL_FAILURE(SetUpInstallation(hdb_.c_str()));
    newdir_ = home_.sub("newdir");
    fs::create_directories(newdir_);
    fs::create_directories(home_.sub("machines/") + kService);
    ASSERT_TRUE(qv::settings::set_volume_root(kService, "NEWDIR", newdir_));
    {
      qv::resmgr_testing::Contents contents;
      qv::resmgr_testing::Resource r;
      r.sequence = 2;
      r.id = 2;
      r.name = "NEWDIR";
      r.ts_id = 1;
      // The machine's volume: the job reads the history there, the agent
      // writes it (the same directory).
      r.hdb_location = std::string(kService) + "/NEWDIR:hdb";
      contents.resources.push_back(r);
      // The process's account administers the installation.
      ASSERT_EQ(qv::resmgr_testing::write_contents(inst_, contents), 0u);
    }
    // The installation knows the tape, its two sessions of HOME, and names
    // it as HOME's last and history medium.
    ASSERT_EQ(qv::restore_testing::catalog_detail::change_database(
                  inst_,
                  [](CDB* db) {
                    std::uint32_t code = write_tape_records(db);
                    if (!code) {
                      // SV1 is the full backup of HOME.
                      qv::CdbRecordPtr session(DBSESSION_New(db, CDB_KEY_SESSION));
                      std::uint8_t* r = session->current->data;
                      std::memset(r, 0, dbsession::kSize);
                      qv::put_le16(r + dbsession::kId, 1);
                      qv::put_le16(r + dbsession::kMediaId, 7);
                      code = EH_Consume(DBREC_Search(session.get(), DBKEY_Find, qv::cdb_no_next));
                      qv::put_le16(r + dbsession::kOpCode, 0x1106);
                      qv::put_le32(r + dbsession::kStart, kBackupTime);
                      if (!code) code = EH_Consume(DBREC_Write(session.get()));
                    }
                    // Both resources' files are named as the agent names
                    // them (the NFS name space, 2), as their backups left it.
                    for (std::uint16_t sequence : {1, 2}) {
                      if (code) break;
                      qv::CdbRecordPtr volume(DBVOLUME_New(db, CDB_KEY_VOLUME_SEQUENCE));
                      std::uint8_t* v = volume->current->data;
                      std::memset(v, 0, dbvolume::kSize);
                      qv::put_le16(v + dbvolume::kSequence, sequence);
                      code = EH_Consume(DBREC_Search(volume.get(), DBKEY_Find, qv::cdb_no_next));
                      qv::put_le32(v + dbvolume::kNameSpace, 2);
                      if (!code) code = EH_Consume(DBREC_Write(volume.get()));
                    }
                    return code;
                  }),
              0u);
    program_ = home_.sub("program");
    fs::create_directories(program_);
    for (const char* f : {"WELKDAT.RSF", "WELKNDX.RSF"})
      fs::copy_file(fs::path(QV_CATALOG_DIR) / f, fs::path(program_) / f);
    ASSERT_EQ(qv::resmgr_testing::register_current_installation(program_, inst_, "Restores"), 0u);

    // The tree of the last backup, on the tape.
    tree_ = home_.sub("tree");
    write_backup_tree(tree_);
    for (const char* file : {"/docs/a.txt", "/docs/deep/z", "/top.txt"}) {
      struct timespec times[2] = {{kBackupTime, 0}, {kBackupTime, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, (tree_ + file).c_str(), times, 0), 0);
    }
    // HOME's file history as that backup left it, and saved after it.
    ASSERT_NO_FATAL_FAILURE(BuildHistory(hdb_));
    {
      std::unique_ptr<qv::mkmedia::MediumFile> medium;
      ASSERT_EQ(EH_Consume(qv::mkmedia::open_medium_file(EmulatorState() + "/media/tape1.qvtape",
                                                         {}, &medium)),
                0u);
      for (const auto& [source, name] : {std::pair{tree_, "SV1"}, std::pair{hdb_, "DH2"}}) {
        qv::mkmedia::TreeSessionOptions s;
        s.source = source;
        s.session_name = name;
        ASSERT_EQ(EH_Consume(qv::mkmedia::write_tree_session(medium->medium, s, nullptr)), 0u);
      }
    }
    ASSERT_EQ(run({QV_TSA_PROGRAM, "--add-resource", "NEWDIR", newdir_}), 0);
    ASSERT_NO_FATAL_FAILURE(StartServices());
    // tolvane's trace log on: its job window writes the job's end there.
    std::ofstream(home_.sub("config/ZOR.INI")) << "[Debug]\nTrace Log=On\n";
    ASSERT_TRUE(xserver_.Start()) << xserver_.error();
  }
  void TearDown() override {
    tolvane_.stop();
    xserver_.Stop();
    RestoreSystemBase::TearDown();
  }
  void StartTolvane() {
    out_ = home_.sub("tolvane.out");
    tolvane_ = qv::resmgr_testing::start_tolvane(QV_TOLVANE, program_, out_,
                                                 xserver_.ProgramEnv(QV_LSAN_SUPPRESSIONS));
    ASSERT_TRUE(tolvane_.started());
  }
  // HOME's history database in dir: the tree's files, each saved by the
  // backup (session 1 of medium 7).
  void BuildHistory(const std::string& dir) {
    fs::create_directories(dir);
    using qv::restore_testing::HistoryFile;
    const std::vector<HistoryFile> files = {{"docs", "a.txt", {{1, kBackupTime}}},
                                            {"docs/deep", "z", {{1, kBackupTime}}},
                                            {"", "top.txt", {{1, kBackupTime}}}};
    ASSERT_EQ(qv::restore_testing::write_file_history(dir, kResource, 7, files), 0u);
  }
  // tolvane's trace log.
  std::string Trace() { return read_file(program_ + "/ZOR.LOG"); }
  // Waits for the text in the trace, the job server working meanwhile.
  bool WaitForTrace(const std::string& text, int seconds = 60) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      if (Trace().find(text) != std::string::npos) return true;
      if (tolvane_.wait_for(std::chrono::milliseconds(0))) break;
      server_->Step(100);
    }
    return Trace().find(text) != std::string::npos;
  }
  // A program on the test's X server, run to its end; its output.
  std::string X(const std::vector<std::string>& args) { return xserver_.RunClient(args); }
  std::string Windows() { return X({xwininfo_, "-root", "-tree"}); }
  // Waits for a window whose name holds the text, the job server working
  // meanwhile.
  bool WaitForWindow(const std::string& text, int seconds = 60) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      if (Windows().find(text) != std::string::npos) return true;
      if (tolvane_.wait_for(std::chrono::milliseconds(0))) return false;
      server_->Step(100);
    }
    return false;
  }
  // A click at a point of the window of that whole name.
  void Click(const std::string& window, int x, int y) {
    ASSERT_TRUE(xserver_.Click(window, x, y)) << window << " is not on the screen\n"
                                              << read_file(out_) << Windows();
  }
  // A click on a control of Restore Options (its box in dialog units of the
  // 270 x 136 template).
  void ClickRestoreOption(int x, int y, int w, int h) {
    ASSERT_TRUE(xserver_.ClickControl("Restore Options", x, y, w, h, 270, 136))
        << read_file(out_) << Windows();
  }
  // Keys to the window of that whole name once it has the focus.
  void Keys(const std::string& window, const std::vector<std::string>& keys) {
    ASSERT_TRUE(xserver_.SendKeys(window, keys)) << window << " never had the focus\n"
                                                 << read_file(out_) << Windows();
  }
  bool WaitForNoWindow(const std::string& name, int seconds = 30) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      if (xserver_.VisibleWindows(name).empty()) return true;
      if (tolvane_.wait_for(std::chrono::milliseconds(0))) return false;
      server_->Step(100);
    }
    return false;
  }
  // The program's windows on the screen (by their class: a dropped-down
  // list's window has no name of its own).
  std::vector<std::string> ProgramWindows() {
    std::vector<std::string> ids;
    std::stringstream lines(X({xdotool_, "search", "--onlyvisible", "--class", "^tolvane$"}));
    for (std::string id; std::getline(lines, id);)
      if (!id.empty()) ids.push_back(id);
    return ids;
  }
  // A list dropped down: a window of the program on the screen that is
  // neither one of `known_`, the Target dialog nor `*popup`, which becomes it.
  bool WaitForPopup(std::string* popup, int seconds = 30) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      const std::vector<std::string> target = xserver_.VisibleWindows("Target");
      for (const std::string& id : ProgramWindows()) {
        if (id != *popup && std::find(known_.begin(), known_.end(), id) == known_.end() &&
            std::find(target.begin(), target.end(), id) == target.end()) {
          *popup = id;
          return true;
        }
      }
      if (tolvane_.wait_for(std::chrono::milliseconds(0))) return false;
      server_->Step(100);
    }
    return false;
  }

  std::string xwininfo_, xdotool_, program_, tree_, out_, newdir_, hdb_;
  std::vector<std::string> known_;  // the program's own windows before a list drops down
  qv::testing::XDisplay xserver_;
  qv::testing::ChildProcess tolvane_;
};

// The file agent's daemon stopped while it lives, continued when it goes.
// The restore waits for it: its link's handshake up to 30 seconds, its
// answers without a limit (the drive's inquiries at the job's start would
// give up after ten seconds).
class HeldAgent {
 public:
  explicit HeldAgent(const qv::testing::ChildProcess& agent) : agent_(agent) {
    agent_.signal(SIGSTOP);
  }
  ~HeldAgent() { agent_.signal(SIGCONT); }
  HeldAgent(const HeldAgent&) = delete;
  HeldAgent& operator=(const HeldAgent&) = delete;

 private:
  const qv::testing::ChildProcess& agent_;
};

constexpr const char* kMainTitle = "Quorvandel Resource Manager";
// The main window with the installation open (named as its queue describes it).
constexpr const char* kMainOpen = "Quorvandel Resource Manager - [Job queue]";

// The tree as it is below dir (files and their contents), without its
// history location's directory.
std::vector<std::pair<std::string, std::string>> Files(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    if (e.is_regular_file() && rel.rfind("hdb/", 0) != 0)
      files.emplace_back(rel, read_file(e.path()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The parameters a full resource restore redirected to NEWDIR leaves in the
// queue (as tolvane's Restore Options and Target dialogs write them): the
// plan restores HOME's history into NEWDIR's history location, then the
// tree into NEWDIR, and the job ends with result 0.
TEST_F(RestoreFromTolvane, AFullResourceRestoreRedirectedToANewDirectoryRestoresTheTree) {
  Add(std::string("/OP=RRA\n/RR[") + kTsaName + "]" + kService + "/NEWDIR\n/PO\n\n" + kResource +
          "\n",
      "", true);
  StepUntilFinished();
  ASSERT_EQ(server_->Finished().size(), 1u);
  EXPECT_EQ(server_->Finished()[0].result.code, 0u) << read_file(inst_ + "/ZOR_LOG");
  EXPECT_TRUE(Files(newdir_) == Files(tree_)) << "the restored tree differs from the original\n"
                                              << read_file(inst_ + "/ZOR_LOG");
  EXPECT_TRUE(fs::exists(newdir_ + "/hdb/KHNX.KVB")) << "the history restored first";
}

TEST_F(RestoreFromTolvane, AFullResourceRestoreChosenInTolvaneRunsThroughTheJobServer) {
  ASSERT_NO_FATAL_FAILURE(StartTolvane());
  ASSERT_TRUE(WaitForWindow(std::string(kMainTitle) + " - [")) << read_file(out_) << Windows();
  // The tree: the installation, the agent, HOME on the third line; its
  // tag box sits at the left of the tree pane (fixed fonts on Xvfb).
  Click(kMainOpen, 11, 127);
  Keys(kMainOpen, {"alt+o", "r", "f"});
  ASSERT_TRUE(WaitForWindow("Restore Options", 30)) << read_file(out_) << Windows();
  Keys("Restore Options", {"Return"});
  StepUntilFinished();
  ASSERT_EQ(server_->Finished().size(), 1u) << read_file(out_);
  const auto& done = server_->Finished()[0];
  EXPECT_EQ(done.operation, 0x1209) << "a full resource restore";
  EXPECT_TRUE(done.answered) << "brastel ran the job to its result";
}

// The same restore chosen through the dialogs: Restore Options, Redirected
// To, the server chooser, the Target dialog's agent, target and resource
// lists (each dropped down as it is offered), OK in both; the job restores
// the tree into NEWDIR.
TEST_F(RestoreFromTolvane, AFullResourceRestoreRedirectedThroughTheTargetDialogRestoresTheTree) {
  ASSERT_NO_FATAL_FAILURE(StartTolvane());
  ASSERT_TRUE(WaitForWindow(std::string(kMainTitle) + " - [")) << read_file(out_) << Windows();
  Click(kMainOpen, 11, 127);
  Keys(kMainOpen, {"alt+o", "r", "f"});
  ASSERT_TRUE(WaitForWindow("Restore Options", 30)) << read_file(out_) << Windows();
  // Without questions (the job then asks nobody): "Prompt With Questions"
  // (20127 at 7, 118, 140 x 10) off; then Redirected To (20126 at 14, 47,
  // 64 x 10): the Target dialog asks for the connection manager first.
  ClickRestoreOption(7, 118, 140, 10);
  // The program's windows on the screen now: a list drops down in a window
  // of its own, which the waits below tell from these.
  known_ = ProgramWindows();
  ClickRestoreOption(14, 47, 64, 10);
  ASSERT_TRUE(WaitForWindow("Select Server", 30)) << read_file(out_) << Windows();
  Keys("Select Server", {"Return"});
  ASSERT_TRUE(WaitForWindow("Target", 30)) << read_file(out_) << Windows();
  // Each level drops its list down when it is offered: the agent, its
  // target (one each), then the resources, where the first letter picks
  // NEWDIR (the agent lists its resources in no set order).
  std::string popup;
  for (const std::vector<std::string>& keys : std::vector<std::vector<std::string>>{
           {"Down", "Return"}, {"Down", "Return"}, {"n", "Return"}}) {
    ASSERT_TRUE(WaitForPopup(&popup)) << "no list dropped down after " << popup << "\n"
                                      << read_file(out_) << Windows();
    Keys("Target", keys);
  }
  Keys("Target", {"Return"});
  ASSERT_TRUE(WaitForNoWindow("Target")) << "the Target dialog took no resource\n"
                                         << read_file(out_) << Windows();
  {
    // The agent holds the job until tolvane's job window follows it: the
    // window is opened for the queued job and takes over once the job
    // server says where the job listens, and the job would otherwise be
    // over before that.
    const HeldAgent held(agent_.process());
    Keys("Restore Options", {"Return"});
    // Within the handshake's bound, so that a slow window is told as such.
    ASSERT_TRUE(WaitForTrace(" following, ", 25)) << "tolvane's job window never followed the job\n"
                                                  << Trace() << read_file(out_);
  }
  StepUntilFinished();
  ASSERT_EQ(server_->Finished().size(), 1u) << read_file(out_);
  const auto& done = server_->Finished()[0];
  EXPECT_EQ(done.operation, 0x1209) << "a full resource restore";
  EXPECT_EQ(done.result.code, 0u) << read_file(inst_ + "/ZOR_LOG");
  // tolvane's job window showed the job's end and its result.
  EXPECT_TRUE(
      WaitForTrace("job window: job " + std::to_string(done.jobNumber) + " ended, result 0"))
      << Trace() << read_file(out_);
  EXPECT_TRUE(Files(newdir_) == Files(tree_)) << "the restored tree differs from the original\n"
                                              << read_file(inst_ + "/ZOR_LOG");
}

}  // namespace
