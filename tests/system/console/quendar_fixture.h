// The set-up of quendar's system tests: an installation of the test's own
// (the rotation fixture's System Control Database with its queue and the
// message catalog), registered as "Main" in the installation database of a
// program directory that holds quendar, its resource module and the
// catalog; the console's profile; an X server of the test's own; the
// console started on it with its trace log read back; and keyboard input
// through the X server that only goes to a window once that window is
// shown and has the keyboard focus.
//
// A test target that includes it defines QV_QUENDAR, QV_VENMARCH,
// QV_CATALOG_DIR and QV_LSAN_SUPPRESSIONS, and for BuildCatalog
// QV_CATALOG_BUILD and QV_CATALOG_SOURCES (the catalog's sources, split by
// '|').
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "consoledata/tests/rotation_support.h"
#include "database/system_records.h"
#include "foundation/path.h"
#include "jobnet/installation_manager.h"
#include "jobnet/job_queue.h"
#include "jobnet/resource_login.h"
#include "platform/net/net_settings.h"
#include "platform/testing/child_process.h"
#include "platform/testing/x_display.h"

namespace qv::testing {

inline std::string slurp(const std::string& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class QuendarInstallation : public RotationDb {
 protected:
  void SetUp() override {
    RotationDb::SetUp();
    xdotool_ = find_program("xdotool");
    xprop_ = find_program("xprop");
    inst_ = home_.sub("inst");
    program_ = home_.sub("program");
    std::filesystem::create_directories(program_);
    std::filesystem::create_directories(home_.sub("config"));
  }
  void TearDown() override {
    console_.Stop(std::chrono::seconds(20));
    RotationDb::TearDown();
  }

  // The installation's system record (a verifier needs one).
  void WriteSystemRecord() {
    ASSERT_EQ(EH_Consume(DB_Lock(db_)), 0u);
    DBSYSTEM* system = DBSYSTEM_New(db_, CDB_KEY_TYPED);
    std::memset(system->current->data, 0, dbsystem::kSize);
    system->current->length = dbsystem::kSize;
    EXPECT_EQ(EH_Consume(DBREC_Write(system)), 0u);
    DBREC_Free(system);
    ASSERT_EQ(EH_Consume(DB_Unlock(db_)), 0u);
  }

#ifdef QV_CATALOG_BUILD
  // Builds a catalog of the shipped sources and the entries given (lines of
  // a catalog source) into a directory of the test's own, and returns it.
  std::string BuildCatalog(const std::string& entries) {
    const std::string dir = home_.sub("catalog");
    std::filesystem::create_directories(dir);
    const std::string extra = home_.sub("extra.cat");
    std::ofstream(extra) << entries;
    std::vector<std::string> build = {QV_CATALOG_BUILD, dir};
    std::stringstream sources(QV_CATALOG_SOURCES);
    for (std::string s; std::getline(sources, s, '|');) build.push_back(s);
    build.push_back(extra);
    const Captured built = run_captured(build);
    EXPECT_EQ(built.code, 0) << built.out << built.err;
    return dir;
  }
#endif

  // The program directory (quendar, venmarch and the catalog of
  // `catalog_dir`, by default the built one), the installation registered
  // in its installation database, and the installation's job queue.
  void InstallProgram(const std::string& catalog_dir = QV_CATALOG_DIR) {
    namespace fs = std::filesystem;
    for (const char* f : {"WELKDAT.RSF", "WELKNDX.RSF"}) {
      fs::copy_file(fs::path(catalog_dir) / f, fs::path(program_) / f,
                    fs::copy_options::overwrite_existing);
      fs::copy_file(fs::path(catalog_dir) / f, fs::path(inst_) / f,
                    fs::copy_options::overwrite_existing);
    }
    for (const char* f : {QV_QUENDAR, QV_VENMARCH}) {
      std::error_code ec;
      fs::create_hard_link(f, fs::path(program_) / fs::path(f).filename(), ec);
      if (ec) fs::copy_file(f, fs::path(program_) / fs::path(f).filename());
    }
    {
      ZQConnectionTable table;
      ZQInstallationManager manager(&table);
      ZQPath idb, location;
      idb.SetText(program_.c_str());
      location.SetText(inst_.c_str());
      ASSERT_EQ(EH_Consume(manager.OpenInstallationDatabase(idb)), 0u);
      std::uint32_t index = 0;
      ASSERT_EQ(EH_Consume(manager.AddInstallation(location, "Main", &index)), 0u);
    }
    PATH* dir = PATH_New(1024);
    PATH_SetText(dir, inst_.c_str());
    ERRREC* made = jobq_create_queue(dir, net::computer_name().c_str(), "Queue",
                                     JOBQ_CAN_ADD | JOBQ_CAN_SERVICE);
    PATH_Delete(dir);
    ASSERT_EQ(EH_Consume(made), 0u);
  }

  // The console's profile (no opening screen, the trace log on, and the
  // profile lines given) and the X server.
  void StartDisplay(const std::string& profile_lines = "") {
    std::ofstream(home_.sub("config/ZOR.INI")) << "[quendar:Profile]\nSplash Screen=0\n"
                                               << profile_lines << "\n[Debug]\nTrace Log=On\n";
    ASSERT_TRUE(xserver_.Start()) << xserver_.error();
  }

  void StartConsole() {
    ChildProcess::Io io;
    io.env = xserver_.ProgramEnv(QV_LSAN_SUPPRESSIONS);
    io.err_file = home_.sub("quendar.err");
    ASSERT_TRUE(console_.Start({program_ + "/quendar"}, io));
  }
  std::string ConsoleErrors() { return slurp(home_.sub("quendar.err")); }

  std::string Trace() { return slurp(program_ + "/ZOR.LOG"); }
  int TraceCount(const std::string& text) {
    const std::string t = Trace();
    int count = 0;
    for (auto at = t.find(text); at != std::string::npos; at = t.find(text, at + 1)) ++count;
    return count;
  }
  // Waits for the n-th occurrence of a text in the trace; gives up early
  // when the console has ended.
  bool WaitForTrace(const std::string& text, int seconds = 60, int n = 1) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (TraceCount(text) >= n) return true;
      if (!console_.Running()) return TraceCount(text) >= n;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool WaitForWindow(const std::string& text, int seconds = 60) {
    return xserver_.WaitForWindow(text, std::chrono::seconds(seconds),
                                  [this] { return console_.Running(); });
  }

  std::string X(const std::vector<std::string>& args) { return xserver_.RunClient(args); }
  static std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
  // The name of the window that has the keyboard focus.
  std::string FocusedName() { return FirstLine(X({xdotool_, "getwindowfocus", "getwindowname"})); }

  // Each key goes to the shown window whose name matches `pattern` (a
  // regular expression, as xdotool's search takes it) once that window has
  // the keyboard focus: the window is looked for, given the focus, and the
  // focused window read back before the key is sent. A menu's item key
  // goes through MenuKeys, which waits for the menu. A failure (the window
  // did not come or take the focus within the bound) says what the display
  // showed.
  ::testing::AssertionResult Keys(const std::string& pattern, const std::vector<std::string>& keys,
                                  int seconds = 60) {
    for (const std::string& key : keys) {
      if (!xserver_.SendKeysMatching(pattern, {key}, std::chrono::seconds(seconds)) ||
          !console_.Running()) {
        return ::testing::AssertionFailure() << "no focused window matching \"" << pattern
                                             << "\" (focused: " << FocusedName() << ")\n"
                                             << xserver_.Windows();
      }
    }
    return ::testing::AssertionSuccess();
  }

  // Opens a menu of the window matching `pattern` with its key (alt+s) and
  // chooses an item with its key once the menu is shown.
  ::testing::AssertionResult MenuKeys(const std::string& pattern, const std::string& menu_key,
                                      const std::string& item_key, int seconds = 60) {
    const std::vector<std::string> before = Menus();
    if (auto r = Keys(pattern, {menu_key}, seconds); !r) return r;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (true) {
      bool shown = false;
      for (const std::string& id : Menus())
        if (std::find(before.begin(), before.end(), id) == before.end()) shown = true;
      if (shown) break;
      if (std::chrono::steady_clock::now() > end || !console_.Running()) {
        std::string shown;
        for (const std::string& id : before) shown += " " + id;
        return ::testing::AssertionFailure()
               << "the menu of " << menu_key << " did not show (menus before:" << shown << ")\n"
               << X({xdotool_, "search", "--onlyvisible", "--class", "^quendar$"}) << "\n"
               << X({xprop_, "-id", "0x20010b"}) << "\n"
               << Trace() << xserver_.Windows();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    X({xdotool_, "key", item_key});
    return ::testing::AssertionSuccess();
  }

  std::string xdotool_, xprop_, inst_, program_;
  XDisplay xserver_;
  PipedChild console_;

 private:
  // The shown menus of the program: its windows without a title (the
  // menus' type is not always set on a menu shown again).
  std::vector<std::string> Menus() {
    std::vector<std::string> out;
    std::stringstream ids(X({xdotool_, "search", "--onlyvisible", "--class", "^quendar$"}));
    for (std::string id; std::getline(ids, id);) {
      if (id.empty()) continue;
      const std::string name = X({xprop_, "-id", id, "WM_NAME"});
      if (name.find("WM_NAME") != std::string::npos && name.find('"') == std::string::npos)
        out.push_back(id);
    }
    return out;
  }
};

}  // namespace qv::testing
