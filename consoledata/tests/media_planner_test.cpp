// The media planner on the live database and on its work copies: the next
// required media with their mounted state, future rotations that never reach
// the live records, the vault lists, and the copies' names and removal.
#include "consoledata/media_planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "consoledata/job_schedule.h"
#include "consoledata/rotation_record.h"
#include "consoledata/tests/rotation_support.h"
#include "database/device_records.h"
#include "database/system_records.h"
#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "foundation/tests/fake_time.h"
#include "platform/byte_codec.h"
#include "platform/settings/machine_settings.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace m = dbmedia;
using qv::testing::Plan;

// The console's session as the planner sees it.
class FakeSession : public qv::PlannerSession {
 public:
  explicit FakeSession(CDB* db) : db_(db) {}
  ERRREC* Activate() override {
    ++activations;
    return nullptr;
  }
  ERRREC* Deactivate() override {
    ++deactivations;
    return nullptr;
  }
  CDB* GetControlDatabase() override { return db_; }
  int activations = 0;
  int deactivations = 0;

 private:
  CDB* db_;
};

class MediaPlanner : public qv::testing::RotationDb {
 protected:
  void SetUp() override {
    RotationDb::SetUp();
    clock_ = std::make_unique<qv::testing::FakeTime>(std::uint64_t{local(2027, 1, 5, 19, 0).time} *
                                                     1000);
    session_ = std::make_unique<FakeSession>(db_);
    devices_ = CL_New(255, 4, PLANNER_DEVICE_ENTRY_SIZE);
  }
  void TearDown() override {
    CL_Delete(devices_);
    clock_.reset();
    RotationDb::TearDown();
  }
  void device(const char* label, bool blank = false, const char* where = "Slot 3") {
    std::uint8_t e[PLANNER_DEVICE_ENTRY_SIZE] = {};
    e[24] = blank ? 1 : 0;
    qv::put_record_text(e, 27, 84, label);
    qv::put_record_text(e, 111, 40, where);
    qv::put_record_text(e, 151, 37, "Changer 1");
    ASSERT_EQ(EH_Consume(CL_Append(devices_, e)), 0u);
  }
  void medium(std::uint16_t id, std::uint16_t set, const char* label,
              const std::function<void(std::uint8_t*)>& edit = {}) {
    add_medium(id, set, label, edit);
  }
  static std::vector<std::string> labels(CL* list) {
    std::vector<std::string> out;
    PLANNER_ENTRY e;
    for (std::uint32_t i = 0; i < list->count; ++i) {
      EXPECT_EQ(EH_Consume(CL_Get(list, i, &e)), 0u);
      out.emplace_back(e.label);
    }
    return out;
  }
  static PLANNER_ENTRY entry(CL* list, std::uint32_t i) {
    PLANNER_ENTRY e{};
    EXPECT_EQ(EH_Consume(CL_Get(list, i, &e)), 0u);
    return e;
  }
  std::vector<std::string> files() {
    std::vector<std::string> out;
    for (const auto& f : std::filesystem::directory_iterator(home_.sub("inst"))) {
      out.push_back(f.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::unique_ptr<qv::testing::FakeTime> clock_;
  std::unique_ptr<FakeSession> session_;
  CL* devices_ = nullptr;
};

TEST_F(MediaPlanner, NextMediaWithoutAnAutomaticJobArePlannedForNow) {
  write_plan(Plan{});
  add_set(1, local(2027, 1, 4, 18, 0).time, "LIB:A");
  set_library(1, 101, local(2027, 1, 4, 18, 0).time);
  medium(1, 102, "LIB:B:1");
  medium(2, 102, "LIB:B:12");
  device("LIB:B:12");  // another medium whose label begins with the same text
  ZQMediaPlanner planner;
  ASSERT_EQ(EH_Consume(planner.OpenLive(session_.get(), devices_)), 0u);
  EXPECT_EQ(EH_Consume(planner.CheckNextAutomaticJob()), DB_ERR_NO_AUTO_JOB);
  ASSERT_EQ(EH_Consume(planner.PlanNextMedia()), 0u);
  EXPECT_EQ(text(*planner.GetNextOperationTime()), "01/05/2027 19:00");
  // 4 January 18:00 was the last rotation; 5 January 18:00 has passed: B.
  EXPECT_EQ(labels(planner.GetNextOperationMedia()),
            (std::vector<std::string>{"LIB:B:1", "LIB:B:12", "LIB:B:1"}));
  const PLANNER_ENTRY first = entry(planner.GetNextOperationMedia(), 0);
  const PLANNER_ENTRY second = entry(planner.GetNextOperationMedia(), 1);
  const PLANNER_ENTRY blank = entry(planner.GetNextOperationMedia(), 2);
  // Whole labels: "LIB:B:1" is not mounted because "LIB:B:12" is.
  EXPECT_EQ(first.mounted, 0u);
  EXPECT_EQ(first.time, 1000000001u);
  EXPECT_EQ(second.mounted, 1u);
  EXPECT_STREQ(second.location1, "Slot 3");
  EXPECT_STREQ(second.location2, "Changer 1");
  EXPECT_EQ(blank.blank, 1u);
  EXPECT_EQ(blank.mounted, 0u);
  EXPECT_EQ(blank.time, 0u);
  EXPECT_TRUE(planner.NeededMediaMounted());
  // The rotation due since 5 January 18:00 is shown at the next operation's
  // time, the later one; it uses B as well.
  EXPECT_EQ(text(*planner.GetNextRotationTime()), "01/05/2027 19:00");
  EXPECT_EQ(labels(planner.GetNextRotationMedia()), labels(planner.GetNextOperationMedia()));
  EXPECT_EQ(session_->activations, session_->deactivations + 2);  // two nested collections
}

TEST_F(MediaPlanner, AnUnusableFirstCandidateGivesAnEmptyListAndABlankIsMountedByAnyBlank) {
  write_plan(Plan{});
  add_set(1, local(2027, 1, 4, 18, 0).time, "LIB:A");
  set_library(1, 101, local(2027, 1, 4, 18, 0).time);
  medium(1, 102, "LIB:B:1", [](std::uint8_t* d) { d[m::kSuspect] = 1; });
  {
    ZQMediaPlanner planner;
    ASSERT_EQ(EH_Consume(planner.OpenLive(session_.get(), devices_)), 0u);
    ASSERT_EQ(EH_Consume(planner.PlanNextOperationMedia()), 0u);
    // The blank candidate (flag 1) comes first and is usable.
    EXPECT_EQ(labels(planner.GetNextOperationMedia()), std::vector<std::string>{"LIB:B:1"});
    EXPECT_FALSE(planner.NeededMediaMounted());
  }
  device("anything", /*blank=*/true);
  ZQMediaPlanner planner;
  ASSERT_EQ(EH_Consume(planner.OpenLive(session_.get(), devices_)), 0u);
  ASSERT_EQ(EH_Consume(planner.PlanNextOperationMedia()), 0u);
  EXPECT_EQ(entry(planner.GetNextOperationMedia(), 0).mounted, 1u);
  EXPECT_TRUE(planner.NeededMediaMounted());

  // An exported medium of the set is not usable and ends the list at once.
  medium(2, 102, "LIB:B:2",
         [](std::uint8_t* d) { qv::put_record_text(d, m::kPrefix, m::kPrefixSize, "{XPORT}"); });
  medium(3, 102, "LIB:B:3", [](std::uint8_t* d) { d[m::kRetired] = 1; });
  ZQMediaPlanner again;
  ASSERT_EQ(EH_Consume(again.OpenLive(session_.get(), nullptr)), 0u);
  ASSERT_EQ(EH_Consume(again.PlanNextOperationMedia()), 0u);
  EXPECT_EQ(labels(again.GetNextOperationMedia()), std::vector<std::string>{"LIB:B:1"});
}

TEST_F(MediaPlanner, FutureRotationsRunOnAPrivateCopyThatGoesWithThePlanner) {
  write_plan(Plan{});
  add_set(1, local(2027, 1, 5, 18, 0).time, "LIB:A");
  set_library(1, 101, local(2027, 1, 5, 18, 0).time);
  const std::vector<std::string> before = files();
  {
    ZQMediaPlanner planner;
    ASSERT_EQ(EH_Consume(planner.OpenRotationCopy(session_.get())), 0u);
    ASSERT_NE(planner.GetWorkCopy(), nullptr);
    // The copy's files carry this console's identity.
    const std::string identity = qv::planner_identity();
    int copies = 0;
    for (const std::string& f : files()) {
      if (f.find(identity) != std::string::npos && f.size() > 4 &&
          f.compare(f.size() - 4, 4, ".WHT") == 0) {
        ++copies;
      }
    }
    EXPECT_EQ(copies, 6);
    ASSERT_EQ(EH_Consume(planner.PlanFutureRotations(3)), 0u);
    ASSERT_EQ(EH_Consume(planner.PlanFutureRotations(2)), 0u);
    EXPECT_EQ(labels(planner.GetFutureRotations()),
              (std::vector<std::string>{"LIB:B", "LIB:A", "LIB:C", "LIB:A", "LIB:B"}));
    EXPECT_EQ(entry(planner.GetFutureRotations(), 0).time, local(2027, 1, 6, 18, 0).time);
    EXPECT_EQ(entry(planner.GetFutureRotations(), 4).time, local(2027, 1, 10, 18, 0).time);
    // A second planner of the same console makes a copy of its own.
    ZQMediaPlanner other;
    ASSERT_EQ(EH_Consume(other.OpenRotationCopy(session_.get())), 0u);
    ASSERT_EQ(EH_Consume(other.PlanFutureRotations(1)), 0u);
    EXPECT_EQ(labels(other.GetFutureRotations()), std::vector<std::string>{"LIB:B"});
  }
  // The live records never moved, and no copy stays behind.
  qv::RecordPtr<DBMEDIA_LIB> library(DBMEDIA_LIB_New(db_, CDB_KEY_LIBRARY));
  ASSERT_EQ(EH_Consume(DBREC_Search(library.get(), DBKEY_First, DBKEY_Next)), 0u);
  EXPECT_EQ(qv::get_le32(library->current->data + dbmedia_lib::kRotationState), 1u);
  EXPECT_EQ(qv::get_le16(library->current->data + dbmedia_lib::kCurrentSet), 101);
  EXPECT_EQ(files(), before);
  EXPECT_EQ(CDB_GetCurrent(), db_);
}

TEST_F(MediaPlanner, ALivePlannerRemovesNothing) {
  write_plan(Plan{});
  const std::vector<std::string> before = files();
  {
    ZQMediaPlanner planner;
    ASSERT_EQ(EH_Consume(planner.OpenLive(session_.get(), nullptr)), 0u);
    EXPECT_EQ(planner.GetWorkCopy(), nullptr);
  }
  EXPECT_EQ(files(), before);
}

TEST_F(MediaPlanner, VaultListsNameEachSetWhereItBelongs) {
  // Four sets, A and B stay on site. The last rotation was onto A (state 1)
  // on 5 January; B, C and D were used before it. Lead time: eleven days.
  Plan plan;
  plan.vault_lead = 11 * 86400;
  plan.active_sets = 4;
  write_plan(plan);
  add_set(1, local(2027, 1, 5, 18, 0).time, "LIB:A", local(2027, 1, 5, 18, 0).time);
  add_set(2, local(2027, 1, 4, 18, 0).time, "LIB:B", local(2027, 1, 4, 18, 0).time);
  add_set(3, local(2027, 1, 3, 18, 0).time, "LIB:C", local(2027, 1, 3, 18, 0).time);
  add_set(4, local(2026, 12, 20, 18, 0).time, "LIB:D", local(2026, 12, 20, 18, 0).time);
  set_library(1, 101, local(2027, 1, 5, 18, 0).time);
  medium(1, 101, "LIB:A:1");
  medium(2, 102, "LIB:B:1");
  medium(3, 103, "LIB:C:1");
  medium(4, 104, "LIB:D:1");
  medium(5, 102, "LIB:B:2", [](std::uint8_t* d) { d[m::kRetired] = 1; });
  device("LIB:C:1");
  ZQMediaPlanner planner;
  ASSERT_EQ(EH_Consume(planner.OpenVaultCopy(session_.get(), devices_)), 0u);
  ASSERT_EQ(EH_Consume(planner.PlanVaultMoves()), 0u);
  // Off site: the rotated off-site sets C and D, and the retired medium.
  EXPECT_EQ(labels(planner.GetShouldBeOffSite()),
            (std::vector<std::string>{"LIB:B:2", "LIB:C:1", "LIB:D:1"}));
  EXPECT_EQ(labels(planner.GetShouldBeOnSite()), (std::vector<std::string>{"LIB:A:1", "LIB:B:1"}));
  // Used within the lead time and off site: C (3 January); D is older.
  EXPECT_EQ(labels(planner.GetTakeOffSite()), std::vector<std::string>{"LIB:C:1"});
  EXPECT_TRUE(planner.OffSiteMediumMounted());
  // The next eleven days rotate B A C A B A D A B A C: C and D are
  // retrieved, C once although it comes twice.
  EXPECT_EQ(labels(planner.GetRetrieve()), (std::vector<std::string>{"LIB:C:1", "LIB:D:1"}));
}

// The names of work copies as their owners are read from them.
TEST(PlannerCopyNames, TheOwnerIsReadFromTheNameAlone) {
  const struct {
    const char* name;
    bool copy;
    const char* machine;
    long pid;
  } cases[] = {
      {"CDB00001-HOST-123-1.VLT", true, "HOST", 123},
      {"CDB00001-HOST-123-17.WHT", true, "HOST", 123},
      {"A-B-HOST-9-2.WHT", true, "HOST", 9},
      {"CDB00001-HOST-123-1.KVB", false, "", 0},    // a live file
      {"CDB00001-HOST-123.VLT", false, "", 0},      // no counter
      {"CDB00001-HOST-12a-1.VLT", false, "", 0},    // no process
      {"HOST-123-1.VLT", false, "", 0},             // no machine part
      {"CDB-HOST-1234567890-1.VLT", false, "", 0},  // not a process number
      {"CDB-HOST--1.VLT", false, "", 0},
      {".WHT", false, "", 0},
  };
  for (const auto& c : cases) {
    std::string machine;
    long pid = 0;
    EXPECT_EQ(qv::planner_copy_owner(c.name, &machine, &pid), c.copy) << c.name;
    if (!c.copy) continue;
    EXPECT_EQ(machine, c.machine) << c.name;
    EXPECT_EQ(pid, c.pid) << c.name;
  }
}

TEST_F(MediaPlanner, CopiesLeftByADeadConsoleGoWhenTheNextCopyIsMade) {
  write_plan(Plan{});
  add_set(1, local(2027, 1, 5, 18, 0).time, "LIB:A");
  set_library(1, 101, local(2027, 1, 5, 18, 0).time);
  // A process that has ended: its number names no running console.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::string machine = qv::settings::local_machine_name();
  const std::string dead = "-" + machine + "-" + std::to_string(child);
  const std::string alive = "-" + machine + "-" + std::to_string(::getpid());
  const std::vector<std::string> stale = {"CDB00001" + dead + "-1.VLT",
                                          "CDB00002" + dead + "-3.WHT"};
  const std::vector<std::string> kept = {"CDB00001" + alive + "-999.WHT",
                                         "CDB00001-OTHERHOST-" + std::to_string(child) + "-1.VLT",
                                         "NOTES" + dead + "-1.TXT"};
  for (const auto& list : {stale, kept})
    for (const std::string& f : list) std::ofstream(home_.sub("inst") + "/" + f) << "old";
  {
    ZQMediaPlanner planner;
    ASSERT_EQ(EH_Consume(planner.OpenVaultCopy(session_.get(), nullptr)), 0u);
    const std::vector<std::string> now = files();
    for (const std::string& f : stale) EXPECT_EQ(std::count(now.begin(), now.end(), f), 0) << f;
    for (const std::string& f : kept) EXPECT_EQ(std::count(now.begin(), now.end(), f), 1) << f;
    // The copy's own files are new files of this process alone.
    int copies = 0;
    for (const std::string& f : now) {
      if (f.find(qv::planner_identity()) == std::string::npos ||
          f.find("-999.") != std::string::npos)
        continue;
      struct stat st {};
      ASSERT_EQ(::lstat((home_.sub("inst") + "/" + f).c_str(), &st), 0) << f;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << f;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
      ++copies;
    }
    EXPECT_GE(copies, 6);
  }
  // The window's copy went with it; the others' files stay.
  const std::vector<std::string> after = files();
  for (const std::string& f : after) {
    if (f.find(qv::planner_identity()) != std::string::npos) {
      EXPECT_NE(f.find("-999."), std::string::npos) << f;
    }
  }
}

}  // namespace
