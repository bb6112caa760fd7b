// A new installation filled from nothing through tolvane alone, the way an
// operator does it: the real program on an X server of the test's own
// (Xvfb), two file agents' daemons (qv-tsa) on loopback ports, each with
// its own roots and users (one on this machine, one listed in the agents'
// settings as another machine), and the migration monitor emulator named
// in the job queue's header. Keyboard input through the X server (xdotool)
// adds the resources of both agents through the server chooser and the
// agent, target and resource choosers (giving each target its login when
// it refuses the default ones), excludes one from automatic operations in
// its attributes, moves one to the end of the sequence, and removes one
// with its history database. Then the System Control Database's records,
// the history databases' files and the requests the monitor received are
// checked, and no secret stands in the clear anywhere the test can read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "database/system_control.h"
#include "database/testing/db_testing.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "jobnet/installation_manager.h"
#include "jobnet/job_queue.h"
#include "platform/byte_codec.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_home.h"
#include "platform/testing/x_display.h"
#include "resmgr/testing/resource_installation.h"
#include "resmgr/testing/stored_records.h"
#include "resmgr/testing/tolvane_program.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kMainTitle = "Quorvandel Resource Manager";
// The main window with the installation open.
constexpr const char* kMainOpen = "Quorvandel Resource Manager - [Protected]";
constexpr const char* kAlphaSecret = "alpha-secret-1";
constexpr const char* kBravoSecret = "bravo-secret-2";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using Volume = qv::resmgr_testing::StoredVolume;
using Service = qv::resmgr_testing::StoredService;

class FillList : public ::testing::Test {
 protected:
  void SetUp() override {
    xdotool_ = qv::testing::find_program("xdotool");
    ASSERT_FALSE(qv::testing::find_program("xwininfo").empty())
        << "xwininfo is missing (scripts/packages/gui.txt)";
    ASSERT_FALSE(xdotool_.empty()) << "xdotool is missing (scripts/packages/resmgr-jobs.txt)";
    inst_ = home_.sub("inst");
    // An installation with the migration features: its migration settings.
    qv::resmgr_testing::Contents contents;
    contents.hsm = true;
    ASSERT_EQ(qv::resmgr_testing::make_resource_installation(inst_, QV_CATALOG_DIR, contents,
                                                             "Protected"),
              0u);
    // The program's catalog with the HSM features on.
    program_ = home_.sub("program");
    fs::create_directories(program_);
    const std::string hsm = home_.sub("hsm.cat");
    std::ofstream(hsm) << "1 0x800A2 text TRUE\n";
    std::vector<std::string> build = {QV_CATALOG_BUILD, program_};
    std::stringstream sources(QV_CATALOG_SOURCES);
    for (std::string s; std::getline(sources, s, '|');) build.push_back(s);
    build.push_back(hsm);
    const qv::testing::Captured built = qv::testing::run_captured(build);
    ASSERT_EQ(built.code, 0) << built.out << built.err;
    ASSERT_EQ(qv::resmgr_testing::register_current_installation(program_, inst_, "Protected"), 0u);

    // The migration monitor, named in the queue's header.
    ASSERT_TRUE(monitor_.Start({QV_MIGMONITOR, "--greet"}));
    std::string line;
    ASSERT_TRUE(monitor_.WaitForFirstLine(&line, std::chrono::seconds(20)));
    const std::string address = line.substr(line.rfind(' ') + 1);
    {
      JOBQ* queue = JOBQ_NewQueue();
      PATH* dir = qv::testing::dir_path(inst_);
      ASSERT_EQ(EH_Consume(JOBQ_OpenQueue(queue, dir)), 0u);
      ASSERT_EQ(EH_Consume(qv::jobq_set_client_record(queue, nullptr, address.c_str())), 0u);
      JOBQ_FreeQueue(queue);
      PATH_Delete(dir);
    }

    // ALPHA: this machine's agent, two resources, the user "backup".
    for (const char* r : {"HOME", "WORK"}) {
      const std::string root = home_.sub(std::string("alpha/") + r);
      fs::create_directories(root + "/docs");
      std::ofstream(root + "/docs/a.txt") << r;
      ASSERT_EQ(run({QV_TSA_PROGRAM, "--add-resource", r, root}), 0);
    }
    ASSERT_EQ(run({QV_TSA_PROGRAM, "--names", "ALPHA.QVTSA", "ALPHA"}), 0);
    ASSERT_EQ(run({QV_TSA_PROGRAM, "--add-user", "backup"}, std::string(kAlphaSecret) + "\n"), 0);
    ASSERT_TRUE(alpha_.Start({QV_TSA_PROGRAM})) << alpha_.firstLine;
    // BRAVO: another machine's agent with settings of its own, reached at
    // the port it prints.
    const std::string bravo_home = home_.sub("bravo-home");
    fs::create_directories(bravo_home);
    qv::testing::ChildProcess::Io bravo_io;
    bravo_io.env = {"QUORVANDEL_HOME=" + bravo_home};
    const std::string data = home_.sub("bravo/DATA");
    fs::create_directories(data);
    std::ofstream(data + "/b.txt") << "bravo";
    for (const auto& args :
         std::vector<std::vector<std::string>>{{QV_TSA_PROGRAM, "--add-resource", "DATA", data},
                                               {QV_TSA_PROGRAM, "--names", "BRAVO.QVTSA", "BRAVO"}})
      ASSERT_EQ(qv::testing::run_captured(args, "", bravo_io).code, 0);
    ASSERT_EQ(qv::testing::run_captured({QV_TSA_PROGRAM, "--add-user", "operator"},
                                        std::string(kBravoSecret) + "\n", bravo_io)
                  .code,
              0);
    ASSERT_TRUE(bravo_.Start({QV_TSA_PROGRAM}, bravo_io));
    ASSERT_TRUE(bravo_.WaitForFirstLine(&line, std::chrono::seconds(20)));
    std::smatch port;
    ASSERT_TRUE(std::regex_search(line, port, std::regex("port ([0-9]+)"))) << line;
    fs::create_directories(home_.sub("config"));
    std::ofstream(home_.sub("config/AGENTS.INI"))
        << "[BRAVO.QVTSA]\nmachine = BRAVO\naddress = 127.0.0.1\nport = " << port[1] << "\n";
    // The machines the server chooser offers.
    for (const char* m : {"ALPHA", "BRAVO"})
      fs::create_directories(home_.sub(std::string("machines/") + m));

    ASSERT_TRUE(xserver_.Start()) << xserver_.error();
  }
  void TearDown() override {
    tolvane_.stop();
    xserver_.Stop();
  }
  static int run(const std::vector<std::string>& args, const std::string& input = "") {
    return qv::testing::run_program(args, input);
  }
  void StartTolvane() {
    out_ = home_.sub("tolvane.out");
    tolvane_ = qv::resmgr_testing::start_tolvane(QV_TOLVANE, program_, out_,
                                                 xserver_.ProgramEnv(QV_LSAN_SUPPRESSIONS));
    ASSERT_TRUE(tolvane_.started());
  }
  std::string X(const std::vector<std::string>& args) { return xserver_.RunClient(args); }
  bool WaitForWindow(const std::string& text, int seconds = 30) {
    // Between two looks: a short wait for tolvane, which ends the wait when
    // it has gone.
    return xserver_.WaitForWindow(text, std::chrono::seconds(seconds), [this] {
      return !tolvane_.wait_for(std::chrono::milliseconds(50));
    });
  }
  bool WaitForNoWindow(const std::string& text, int seconds = 30) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      if (xserver_.Windows().find(text) == std::string::npos) return true;
      if (tolvane_.wait_for(std::chrono::milliseconds(50))) return false;
    }
    return false;
  }
  // Keys to the window of that whole name, once it is on the screen and has
  // the keyboard focus.
  void Keys(const std::string& window, const std::vector<std::string>& keys) {
    ASSERT_TRUE(xserver_.SendKeys(window, keys)) << window << " never had the focus\n"
                                                 << Diagnostics();
  }
  void Type(const std::string& window, const std::string& text) {
    ASSERT_TRUE(xserver_.TypeText(window, text)) << window << " never had the focus\n"
                                                 << Diagnostics();
  }
  void Click(const std::string& window, int x, int y) {
    ASSERT_TRUE(xserver_.Click(window, x, y)) << window << " is not on the screen\n"
                                              << Diagnostics();
  }
  // A click on a dialog's control (its box in dialog units, the template's
  // size).
  void ClickControl(const std::string& window, int x, int y, int w, int h, int dw, int dh) {
    ASSERT_TRUE(xserver_.ClickControl(window, x, y, w, h, dw, dh))
        << window << " is not on the screen\n"
        << Diagnostics();
  }
  std::string Diagnostics() { return read_file(out_) + "\n" + xserver_.Windows(); }

  // Add Resource from the installation: the machine, its agent, its target
  // (given the login when it refuses), every resource.
  void AddAll(int machine_row, const std::string& user, const std::string& secret,
              std::size_t listed_after) {
    Keys(kMainOpen, {"Home", "alt+o", "d"});
    ASSERT_TRUE(WaitForWindow("Select Server")) << Diagnostics();
    // The machines in name order: ALPHA first.
    std::vector<std::string> keys(static_cast<std::size_t>(machine_row), "Down");
    keys.push_back("Return");
    Keys("Select Server", keys);
    ASSERT_TRUE(WaitForWindow("Choose an Agent")) << Diagnostics();
    Keys("Choose an Agent", {"Return"});
    ASSERT_TRUE(WaitForWindow("Choose a Target")) << Diagnostics();
    Keys("Choose a Target", {"Return"});
    // The target refuses the default logins: the report, then the login.
    ASSERT_TRUE(WaitForWindow("Application Exception")) << Diagnostics();
    Keys("Application Exception", {"Return"});
    ASSERT_TRUE(WaitForWindow("Configure Login for Target Service")) << Diagnostics();
    Keys("Configure Login for Target Service", {"Tab"});
    Type("Configure Login for Target Service", user);
    Keys("Configure Login for Target Service", {"Tab"});
    Type("Configure Login for Target Service", secret);
    Keys("Configure Login for Target Service", {"Return"});
    ASSERT_TRUE(WaitForWindow("Choose a Resource(s)")) << Diagnostics();
    Keys("Choose a Resource(s)", {"alt+a", "Return"});
    ASSERT_TRUE(WaitForNoWindow("Choose a Resource(s)")) << Diagnostics();
    ASSERT_TRUE(WaitForListed(listed_after)) << Diagnostics();
  }
  // The Operations command of that letter on the resource `downs` lines
  // below the root, until the window it opens is there. The tree is rebuilt
  // after each change of the list, and a rebuild that comes after the keys
  // leaves the installation current, where a resource's command is greyed
  // and the menu stays open: then the menu is closed and the resource
  // chosen again (a click first gives the tree the focus).
  bool OnResource(int downs, const std::string& letter, const std::string& window) {
    std::vector<std::string> keys = {"Home"};
    keys.insert(keys.end(), static_cast<std::size_t>(downs), "Down");
    keys.insert(keys.end(), {"alt+o", letter});
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (attempt > 0 && !xserver_.SendKeys(kMainOpen, {"Escape", "Escape"})) return false;
      if (!xserver_.Click(kMainOpen, 60, 110) || !xserver_.SendKeys(kMainOpen, keys)) return false;
      if (WaitForWindow(window, 20)) return true;
    }
    return false;
  }
  // Waits until that many resources are in the list.
  bool WaitForListed(std::size_t count) {
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end) {
      std::size_t listed = 0;
      for (const Volume& v : Volumes()) listed += v.sequence > 0 ? 1 : 0;
      if (listed == count) return true;
      if (tolvane_.wait_for(std::chrono::milliseconds(100))) return false;
    }
    return false;
  }

  std::vector<Volume> Volumes() {
    std::vector<Volume> out;
    EXPECT_EQ(qv::resmgr_testing::read_volumes(inst_, &out), 0u);
    return out;
  }
  std::vector<Service> Services() {
    std::vector<Service> out;
    EXPECT_EQ(qv::resmgr_testing::read_services(inst_, &out), 0u);
    return out;
  }
  std::map<std::string, Volume> ByName() {
    std::map<std::string, Volume> out;
    for (const Volume& v : Volumes()) out[v.name] = v;
    return out;
  }

  qv::testing::ScopedHome home_;
  std::string xdotool_, inst_, program_, out_;
  qv::testing::XDisplay xserver_;
  qv::testing::PipedChild monitor_, bravo_;
  qv::testing::Daemon alpha_;
  qv::testing::ChildProcess tolvane_;
};

TEST_F(FillList, AnEmptyInstallationIsFilledReorderedAndTrimmedThroughTolvane) {
  ASSERT_NO_FATAL_FAILURE(StartTolvane());
  // The empty list: the offer to fill it from the machine is declined.
  ASSERT_TRUE(WaitForWindow("\"Quorvandel\"", 60))
      << Diagnostics() << "\nmonitor: " << monitor_.Output();
  Keys("Quorvandel", {"alt+n"});
  ASSERT_TRUE(WaitForWindow(std::string(kMainTitle) + " - [", 60)) << Diagnostics();
  // The tree takes keys once it has the focus: a click into it.
  Click(kMainOpen, 60, 110);

  // Each Add Resource ends by telling the migration monitor: then its
  // records and history databases are all written.
  ASSERT_NO_FATAL_FAILURE(AddAll(0, "backup", kAlphaSecret, 2));
  ASSERT_TRUE(monitor_.WaitFor("list changed 1 0", std::chrono::seconds(30))) << monitor_.Output();
  ASSERT_NO_FATAL_FAILURE(AddAll(1, "operator", kBravoSecret, 3));
  ASSERT_TRUE(monitor_.WaitFor("list changed 2 0", std::chrono::seconds(30))) << monitor_.Output();
  std::map<std::string, Volume> v = ByName();
  ASSERT_EQ(v.size(), 3u) << Diagnostics();
  for (const char* name : {"HOME", "WORK", "DATA"}) {
    ASSERT_TRUE(v.count(name)) << name;
    EXPECT_GT(v[name].sequence, 0) << name;
    EXPECT_TRUE(fs::exists(inst_ + "/DB/" + std::to_string(v[name].id) + "/KHNX.KVB")) << name;
  }
  std::vector<Service> ts = Services();
  ASSERT_EQ(ts.size(), 2u);
  std::map<std::string, Service> by_agent;
  for (const Service& s : ts) by_agent[s.tsa] = s;
  EXPECT_EQ(by_agent["ALPHA.QVTSA"].user, "backup");
  EXPECT_EQ(by_agent["BRAVO.QVTSA"].user, "operator");
  EXPECT_EQ(v["DATA"].ts, by_agent["BRAVO.QVTSA"].id);

  // The first resource leaves automatic operations (its attributes), then
  // goes to the end of the sequence.
  // The tree by target service: the root, ALPHA, HOME, WORK, BRAVO, DATA.
  ASSERT_TRUE(OnResource(2, "e", "Edit Protected Resource Attributes")) << Diagnostics();
  Keys("Edit Protected Resource Attributes", {"alt+i", "alt+c"});
  ASSERT_TRUE(WaitForNoWindow("Edit Protected Resource Attributes")) << Diagnostics();
  const std::map<std::string, Volume> edited = ByName();
  int excluded = 0;
  std::string moved;
  for (const auto& [name, vol] : edited) {
    if (!vol.active) {
      ++excluded;
      moved = name;
    }
  }
  ASSERT_EQ(excluded, 1) << Diagnostics();
  Keys(kMainOpen, {"alt+o", "c"});
  ASSERT_TRUE(WaitForWindow("Resource Sequence for Automatic Operations.")) << Diagnostics();
  // Its line: the lines stand in sequence order.
  std::vector<std::string> to_line = {"Home"};
  to_line.insert(to_line.end(), static_cast<std::size_t>(edited.at(moved).sequence - 1), "Down");
  Keys("Resource Sequence for Automatic Operations.", to_line);
  // "Bottom" (20201 at 238, 64, 50 x 14 of the 300 x 170 template).
  ClickControl("Resource Sequence for Automatic Operations.", 238, 64, 50, 14, 300, 170);
  Keys("Resource Sequence for Automatic Operations.", {"Return"});
  ASSERT_TRUE(WaitForNoWindow("Resource Sequence for Automatic Operations.")) << Diagnostics();
  EXPECT_EQ(ByName()[moved].sequence, 3) << "moved to the end";

  // The resource on the fourth line (WORK once the tree is rebuilt in name
  // order) goes with its history database. Which one the tree had there
  // when the keys came is read from the records: exactly one leaves the
  // list, with its own history only.
  const std::map<std::string, Volume> before = ByName();
  ASSERT_TRUE(OnResource(3, "s", "\"Quorvandel\"")) << Diagnostics();
  Keys("Quorvandel", {"alt+y"});
  // The removal ends with the list renumbered 1, 2 (the history goes
  // first): wait for that, then look at everything.
  std::string removed;
  const auto done = [&] {
    std::set<std::int16_t> sequences;
    removed.clear();
    for (const Volume& vol : Volumes()) {
      if (vol.sequence > 0) sequences.insert(vol.sequence);
      if (vol.sequence == 0) removed = vol.name;
    }
    return sequences == std::set<std::int16_t>{1, 2} && !removed.empty() &&
           !fs::exists(inst_ + "/DB/" + std::to_string(before.at(removed).id));
  };
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (!done() && Clock::now() < until)
    if (tolvane_.wait_for(std::chrono::milliseconds(100))) break;
  ASSERT_TRUE(done()) << Diagnostics();

  v = ByName();
  EXPECT_EQ(v[removed].sequence, 0) << "out of the list, its record kept";
  std::map<std::int16_t, std::string> listed;
  for (const auto& [name, vol] : v)
    if (vol.sequence > 0) listed[vol.sequence] = name;
  ASSERT_EQ(listed.size(), 2u) << Diagnostics();
  if (moved != removed) {
    EXPECT_EQ(listed.rbegin()->second, moved) << "the moved one is last";
  }
  for (const auto& [name, vol] : v) {
    if (name == removed) continue;
    EXPECT_TRUE(fs::exists(inst_ + "/DB/" + std::to_string(vol.id) + "/KHNX.KVB")) << name;
  }

  // The monitor heard of each list change: two additions and a removal,
  // each a well-formed request.
  EXPECT_TRUE(monitor_.WaitFor("list changed 3 0", std::chrono::seconds(20))) << monitor_.Output();
  EXPECT_FALSE(monitor_.Has("list changed 4")) << monitor_.Output();

  // No secret in the clear: not in the installation's files, not in
  // anything tolvane wrote.
  tolvane_.stop();
  for (const auto& entry : fs::recursive_directory_iterator(inst_)) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = read_file(entry.path().string());
    for (const char* secret : {kAlphaSecret, kBravoSecret})
      EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path() << " holds a secret";
  }
  const std::string output = read_file(out_);
  for (const char* secret : {kAlphaSecret, kBravoSecret})
    EXPECT_EQ(output.find(secret), std::string::npos) << "tolvane's output holds a secret";
}

}  // namespace
