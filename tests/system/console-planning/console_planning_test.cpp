// quendar under Xvfb on a Tower of Hanoi installation whose rotation is
// past due, with the HSM features on, driven through its menus by keyboard
// input through the X server (xdotool), against the real job server and
// the migration monitor: Status > Resource Monitor follows the monitor's
// resources as their states change and retries one; Status > Next Required
// Media shows the set's medium with its messages; Reports > Future Media
// Rotations fills twenty rotations and More twenty more; Operations >
// Verify Installation Database checks the installation's database, shows
// its progress window until the operator closes it, shows its outcome and
// leaves it in the installation's error log. The live database keeps its
// rotation, and the work copy of a console that ended with its windows open
// goes with the next copy made. (The verification's repairs are tested in
// console/tests/verify and, killed half-way, in verify_kill_test.cpp.)
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "consoledata/media_planner.h"
#include "database/device_records.h"
#include "database/volume_records.h"
#include "platform/byte_codec.h"
#include "tests/system/console/quendar_fixture.h"

namespace fs = std::filesystem;

namespace {

class ConsolePlanning : public qv::testing::QuendarInstallation {
 protected:
  void SetUp() override {
    QuendarInstallation::SetUp();
    ASSERT_FALSE(xdotool_.empty()) << "xdotool is missing (scripts/packages/console-planning.txt)";
    // Four sets rotating every day at 18:00; the last rotation was three
    // days ago, so the rotation is past due whenever the test runs.
    qv::testing::Plan plan;
    plan.active_sets = 4;
    write_plan(plan);
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    t.tm_mday -= 3;
    t.tm_hour = 18;
    t.tm_min = t.tm_sec = 0;
    t.tm_isdst = -1;
    const auto last = static_cast<std::uint32_t>(std::mktime(&t));
    add_set(1, last, "LIB:A", last);
    set_library(1, 101, last);
    for (std::uint16_t n = 1; n <= 4; ++n)
      add_medium(n, static_cast<std::uint16_t>(100 + n),
                 (std::string("LIB:") + char('A' + n - 1) + ":1").c_str());
    ASSERT_NO_FATAL_FAILURE(WriteSystemRecord());
    {
      // A fault the verifier repairs: resources numbered 1, 3.
      ASSERT_EQ(EH_Consume(DB_Lock(db_)), 0u);
      for (std::uint16_t i = 0; i < 2; ++i) {
        DBVOLUME* v = DBVOLUME_New(db_, CDB_KEY_VOLUME_ID);
        qv::put_le16(v->current->data + dbvolume::kId, static_cast<std::uint16_t>(10 + i));
        qv::put_le16(v->current->data + dbvolume::kSequence, static_cast<std::uint16_t>(1 + 2 * i));
        EXPECT_EQ(EH_Consume(DBREC_Write(v)), 0u);
        DBREC_Free(v);
      }
      ASSERT_EQ(EH_Consume(DB_Unlock(db_)), 0u);
    }
    {
      // The migration settings of the library.
      ASSERT_EQ(EH_Consume(DB_Lock(db_)), 0u);
      qv::CdbRecordPtr hsm(DBHSM_New(db_, CDB_KEY_LIBRARY));
      std::memcpy(hsm->current->data, "LIB", 3);
      EXPECT_EQ(EH_Consume(DBREC_Write(hsm.get())), 0u);
      ASSERT_EQ(EH_Consume(DB_Unlock(db_)), 0u);
    }
    // The catalog with the HSM features on and the texts of the migration
    // monitor's states (which the suite's monitor brings along).
    ASSERT_NO_FATAL_FAILURE(
        InstallProgram(BuildCatalog("1 0x800A2 text TRUE\n"
                                    "1 0x5C0010 text Migration failed\n"
                                    "1 0x5C0014 text Above the high water mark\n")));
    // The migration monitor with two resources, the first above its high
    // water mark; the job server names it in the queue's header.
    resources_ = home_.sub("resources.txt");
    std::ofstream(resources_) << "10 5C0014 0 85 40 low=60 high=80 VOL1\n"
                                 "11 0 0 30 5 low=60 high=80 VOL2\n";
    std::string line;
    ASSERT_TRUE(monitor_.Start({QV_MIGMONITOR, "--resources", resources_}));
    ASSERT_TRUE(monitor_.WaitForFirstLine(&line, std::chrono::seconds(30)));
    const std::string address = line.substr(line.rfind(' ') + 1);
    ASSERT_TRUE(server_.Start({QV_JOBSERVER, "--queue", inst_, "--migration-monitor", address}));
    ASSERT_TRUE(server_.WaitForFirstLine(&line, std::chrono::seconds(30)));
    ASSERT_NO_FATAL_FAILURE(StartDisplay("Alert Palette=0\n"));
  }
  void TearDown() override {
    console_.Stop(std::chrono::seconds(20));
    server_.Stop(std::chrono::seconds(20));
    monitor_.Stop(std::chrono::seconds(20));
    QuendarInstallation::TearDown();
  }

  std::string resources_;
  qv::testing::PipedChild server_, monitor_;
};

constexpr const char* kMain = "^Quorvandel Hollowmere";
// The message boxes' caption.
constexpr const char* kBox = "^Quorvandel$";

TEST_F(ConsolePlanning, TheOperatorPlansMediaAndVerifiesTheInstallation) {
  ASSERT_NO_FATAL_FAILURE(StartConsole());
  ASSERT_TRUE(WaitForTrace("control panel: installation 1 open")) << ConsoleErrors();
  ASSERT_TRUE(WaitForWindow("Quorvandel Hollowmere")) << xserver_.Windows();

  // Status > Resource Monitor (the Control Panel's menu with the HSM
  // features on): the monitor's resources in order of arrival, the first
  // with its alert image; a state the monitor changes shows in place; Retry
  // asks the monitor about the selected (first) resource, which clears its
  // state.
  ASSERT_TRUE(MenuKeys(kMain, "alt+s", "r"));
  ASSERT_TRUE(WaitForTrace("resource monitor: line 0: 2VOL1\t85\t40\tAbove the high water mark\t"))
      << Trace();
  ASSERT_TRUE(WaitForTrace("resource monitor: line 1: 0VOL2\t30\t05\t\t")) << Trace();
  std::ofstream(resources_) << "10 5C0014 0 85 40 low=60 high=80 VOL1\n"
                               "11 5C0010 0 31 5 low=60 high=80 VOL2\n";
  ASSERT_TRUE(WaitForTrace("resource monitor: line 1: 3VOL2\t31\t05\tMigration failed\t"))
      << Trace();
  // Edit (from the list, which has the focus: Close, then Edit in the tab
  // order): the library's migration settings and the resource are there,
  // and their dialog is the resource manager's. Then Retry, the next.
  ASSERT_TRUE(Keys(kMain, {"Tab", "Tab", "space"}));
  ASSERT_TRUE(WaitForTrace(
      "message: The migration parameters are edited in the Resource Manager (tolvane)."))
      << Trace();
  ASSERT_TRUE(Keys(kBox, {"Return"}));
  ASSERT_TRUE(Keys(kMain, {"Tab", "space"}));
  ASSERT_TRUE(WaitForTrace("resource monitor: retry 10")) << Trace();
  ASSERT_TRUE(WaitForTrace("resource monitor: line 0: 0VOL1\t85\t40\t\t")) << Trace();
  EXPECT_EQ(TraceCount("resource monitor: line 2:"), 0) << Trace();
  // Close: the Control Panel is the active window again, with its menu.
  ASSERT_TRUE(Keys(kMain, {"alt+c"}));
  ASSERT_TRUE(WaitForTrace("resource monitor: closed")) << Trace();

  // Next Required Media: the ruler's next set is B; without a device server
  // nothing is mounted, and the rotation is past due.
  ASSERT_TRUE(MenuKeys(kMain, "alt+s", "n"));
  ASSERT_TRUE(WaitForTrace("next required media: LIB:B:1")) << Trace();
  ASSERT_TRUE(
      WaitForTrace("message: Media needed for the next scheduled operation is NOT mounted!"))
      << Trace();
  ASSERT_TRUE(Keys(kBox, {"Return"}));
  ASSERT_TRUE(WaitForTrace("message: Rotation is PAST DUE!")) << Trace();
  ASSERT_TRUE(Keys(kBox, {"Return"}));

  // Future Media Rotations: twenty at once, twenty more with More.
  ASSERT_TRUE(MenuKeys(kMain, "alt+r", "f"));
  ASSERT_TRUE(WaitForTrace("future media rotations: 20 lines")) << Trace();
  // More (alt+e). A press that reaches the program while its menu's own
  // key handling is still winding down can go to the menu bar, so More is
  // pressed again while no second fill has ended: a press while a fill
  // runs finds the button disabled and is ignored, and one after it only
  // adds twenty more.
  ASSERT_TRUE(Keys(kMain, {"alt+e"}));
  for (int i = 0; i < 10 && !WaitForTrace("future media rotations:", 6, 2); ++i)
    ASSERT_TRUE(Keys(kMain, {"alt+e"}));
  ASSERT_TRUE(WaitForTrace("future media rotations: 40 lines")) << Trace();

  // Verify Installation Database: the test's installation lacks record
  // types the verifier requires (its backup and archive settings), which no
  // repair can make: the verification fails (phase 9, 0x80038), says so,
  // and the window stays until the operator closes it.
  ASSERT_TRUE(MenuKeys(kMain, "alt+o", "v"));
  ASSERT_TRUE(WaitForWindow("Verify Installation Database")) << xserver_.Windows();
  ASSERT_TRUE(WaitForTrace("verify: phase 9", 120)) << Trace();
  ASSERT_TRUE(WaitForTrace("verify: outcome 80038")) << Trace();
  // The outcome shows in the error dialog; then the window stays until the
  // operator closes it.
  ASSERT_TRUE(Keys("^Application Exception$", {"Return"}));
  ASSERT_TRUE(Keys("^Verify Installation Database$", {"Escape"}));
  ASSERT_TRUE(WaitForTrace("verify: closed")) << Trace() << xserver_.Windows();
  EXPECT_NE(qv::testing::slurp(inst_ + "/ZOR_LOG").find("VERIFY"), std::string::npos);

  // The live rotation never moved; no work copy stays once the windows go.
  qv::CdbRecordPtr library(DBMEDIA_LIB_New(db_, CDB_KEY_LIBRARY));
  ASSERT_EQ(EH_Consume(DBREC_Search(library.get(), DBKEY_First, DBKEY_Next)), 0u);
  EXPECT_EQ(qv::get_le32(library->current->data + dbmedia_lib::kRotationState), 1u);
  // The console ends while its windows are open (as a crash would): its
  // work copy stays, and the next copy made on this machine removes it.
  console_.Stop(std::chrono::seconds(20));
  auto copies = [this] {
    int n = 0;
    for (const auto& f : fs::directory_iterator(inst_)) {
      const std::string name = f.path().filename().string();
      if (name.size() > 4 && name.substr(name.size() - 4) == ".WHT") ++n;
    }
    return n;
  };
  EXPECT_GT(copies(), 0);
  EXPECT_GT(qv::planner_remove_stale_copies(inst_), 0);
  EXPECT_EQ(copies(), 0);
}

}  // namespace
