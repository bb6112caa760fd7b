// The planner windows' lines over a month of simulated days: a Tower of
// Hanoi and a grandfather-father-son installation whose automatic backup
// runs every evening (the rotation engine records it on the live database
// as the job program does), asked each day before the backup what the
// Next Required Media, Off-Site Media Advisor and Future Media Rotations
// windows show. The device server is the emulated one in this process; the
// clock is the test's.
#include "console/planner_plans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "console/tests/test_session.h"
#include "consoledata/job_schedule.h"
#include "consoledata/rotation_engine.h"
#include "consoledata/tests/rotation_support.h"
#include "database/system_records.h"
#include "emulators/devserver/device_server.h"
#include "foundation/collection.h"
#include "foundation/path.h"
#include "foundation/tests/fake_time.h"
#include "jobnet/job_queue.h"
#include "jobnet/session_access.h"
#include "platform/byte_codec.h"
#include "platform/net/net_settings.h"
#include "services/date_format.h"

namespace {

using qv::testing::Plan;

using qv::testing::TestSession;

class PlannerWindows : public qv::testing::RotationDb {
 protected:
  void SetUp() override {
    RotationDb::SetUp();
    DATEFMT_DefaultCountry();
    clock_ = std::make_unique<qv::testing::FakeTime>(std::uint64_t{at(1, 12).time} * 1000);
    // The device server answers while the plan waits for it.
    clock_->on_sleep([this](std::uint32_t) { dev_.Step(0); });
    inst_ = home_.sub("inst");
    ASSERT_EQ(EH_Consume(dev_.Open()), 0u);
    queue_ = qv::testing::make_console_queue(inst_, dev_.AddressText(), "");
    ASSERT_NE(queue_, nullptr);
    session_ = std::make_unique<TestSession>(db_, inst_);
    std::strcpy(db_->currentMediaLibrary, "LIB");
  }
  void TearDown() override {
    dev_.Close();
    JOBQ_FreeQueue(queue_);
    session_.reset();
    clock_.reset();
    RotationDb::TearDown();
  }
  // A day of March 2027 at an hour.
  static PTM at(int day, int hour, int minute = 0) {
    return local(2027, 3 + (day - 1) / 31, 1 + (day - 1) % 31, hour, minute);
  }
  void set_clock(const PTM& t) { clock_->advance(std::uint64_t{t.time} * 1000 - clock_->now()); }
  // The evening's automatic backup, as the job program records it.
  void run_automatic(const PTM& when) {
    set_clock(when);
    RMSCHED* s = load();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(EH_Consume(RM_Start(s, &when, RM_OP_ROTATION, 0, 0, "")), 0u);
    ASSERT_EQ(EH_Consume(s->BeginOperation(nullptr, RM_CurrentMediaSet(s))), 0u);
    ASSERT_EQ(EH_Consume(RM_RecordAutoResult(s, 1)), 0u);
    RM_Delete(s);
  }
  // Future Media Rotations opened at noon on the 1st and filled sixteen
  // steps: 32 lines.
  void FutureLinesOnTheFirst(std::vector<std::string>* lines) {
    set_clock(at(1, 12));
    qv::console::FutureRotationsPlan future(session_.get());
    ASSERT_EQ(EH_Consume(future.Open()), 0u);
    for (int step = 0; step < 16; ++step) ASSERT_EQ(EH_Consume(future.Step()), 0u);
    *lines = future.Lines();
    ASSERT_EQ(lines->size(), 32u);
  }
  std::vector<std::string> inst_files() {
    std::vector<std::string> out;
    for (const auto& f : std::filesystem::directory_iterator(inst_))
      out.push_back(f.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::unique_ptr<qv::testing::FakeTime> clock_;
  std::string inst_;
  JOBQ* queue_ = nullptr;
  qv::devserver::FixedSource devices_;
  qv::devserver::DeviceServer dev_{&devices_};
  std::unique_ptr<TestSession> session_;
};

// Tower of Hanoi over four sets, rotating every day at 18:00 (A and B on
// site); the last rotation was onto A on 28 February. Each day at 18:30,
// before the evening's backup, the next operation's media and the windows'
// messages; set B's medium sits in the drive all month.
TEST_F(PlannerWindows, TowerOfHanoiNextRequiredMediaOverAMonth) {
  Plan plan;
  plan.active_sets = 4;
  write_plan(plan);
  add_set(1, local(2027, 2, 28, 18, 0).time, "LIB:A", local(2027, 2, 28, 18, 0).time);
  set_library(1, 101, local(2027, 2, 28, 18, 0).time);
  for (std::uint16_t n = 1; n <= 4; ++n)
    add_medium(n, static_cast<std::uint16_t>(100 + n),
               (std::string("LIB:") + char('A' + n - 1) + ":1").c_str());
  devices_.inventory.media = {{false, "LIB:B:1", "Drive 2", "EXABYTE EXB-8505"}};
  // The sets the ruler of Tower of Hanoi gives, day by day.
  const std::string sets = "BACABADABACABADABACABADABACABAD";
  const std::string mounted_line = "LIB:B:1\tEXABYTE EXB-8505\t";
  for (int day = 1; day <= 31; ++day) {
    SCOPED_TRACE("March " + std::to_string(day));
    set_clock(at(day, 18, 30));
    qv::console::NextMediaPlan plan_now(session_.get());
    ASSERT_EQ(EH_Consume(plan_now.Open()), 0u);
    ASSERT_TRUE(plan_now.HasDeviceChannel());
    ERRREC* no_job = nullptr;
    ASSERT_EQ(EH_Consume(plan_now.Refresh(&no_job)), 0u);
    EXPECT_EQ(EH_Consume(no_job), DB_ERR_NO_AUTO_JOB);
    const char set = sets[static_cast<std::size_t>(day - 1)];
    const std::string medium = std::string("LIB:") + set + ":1";
    const std::vector<std::string> lines = plan_now.Lines(0);
    const std::string expected_line = set == 'B' ? mounted_line : medium + "\tNot Mounted\t";
    // The set's own medium, then a blank medium that would take its label.
    EXPECT_EQ(lines, (std::vector<std::string>{expected_line,
                                               "BLANK to become " + medium + "\tNot Mounted\t"}));
    EXPECT_EQ(plan_now.PreferredText(0), medium);
    // With no automatic job the operation is planned for now; the rotation
    // time passed at 18:00, so the rotation shows now too.
    EXPECT_EQ(plan_now.TimeText(0), plan_now.TimeText(1));
    EXPECT_EQ(plan_now.Lines(1), lines);
    std::vector<std::string> warnings;
    if (set != 'B')
      warnings.emplace_back("Media needed for the next scheduled operation is NOT mounted!");
    warnings.emplace_back("Rotation is DUE!");
    EXPECT_EQ(plan_now.Warnings(), warnings);
    run_automatic(at(day, 19));
  }
  // One evening without its backup: the rotation is past due the next day.
  set_clock(at(33, 18, 30));
  qv::console::NextMediaPlan late(session_.get());
  ASSERT_EQ(EH_Consume(late.Open()), 0u);
  ASSERT_EQ(EH_Consume(late.Refresh(nullptr)), 0u);
  EXPECT_EQ(late.Warnings(), (std::vector<std::string>{
                                 "Media needed for the next scheduled operation is NOT mounted!",
                                 "Rotation is PAST DUE!"}));
  // The planner windows only read the live database.
  EXPECT_EQ(session_->activations, session_->releases);
}

TEST_F(PlannerWindows, TimesAreLongDatesOnTheTwelveHourClock) {
  const struct {
    PTM time;
    bool seconds;
    const char* text;
  } cases[] = {
      {local(2027, 3, 1, 18, 30, 5), true, "Monday March 01, 27 06:30:05pm"},
      {local(2027, 3, 1, 18, 30, 5), false, "Monday March 01, 27 06:30pm"},
      {local(2027, 12, 31, 0, 5), false, "Friday December 31, 27 12:05am"},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::console::LongTimeText(c.time.time, c.seconds), c.text);
  EXPECT_EQ(qv::console::LongTimeText(0, true), "");
}

// Grandfather-father-son with four weekly sets on Mondays (the lowest day
// of the plan's days) and daily sets on the other days; the last rotation
// was onto Sunday's set on 28 February. Each day at 18:30, before the
// evening's backup, the medium the next operation prefers.
TEST_F(PlannerWindows, GrandfatherFatherSonNextRequiredMediaOverAMonth) {
  Plan plan;
  plan.type = RM_GFS;
  plan.days = 0x3E;  // Monday to Friday: the weekly day is Monday
  plan.weeks = 4;
  plan.on_site = 7;
  write_plan(plan);
  add_set(1, local(2027, 2, 28, 18, 0).time, "LIB:Sunday", local(2027, 2, 28, 18, 0).time);
  set_library(1, 101, local(2027, 2, 28, 18, 0).time);
  // Sets 1-7 are the days (Sunday first), 8-11 the weeks; one medium each.
  for (std::uint16_t n = 1; n <= 11; ++n)
    add_medium(n, static_cast<std::uint16_t>(100 + n), ("GFS-" + std::to_string(n)).c_str());
  int mondays = 0;
  for (int day = 1; day <= 31; ++day) {
    SCOPED_TRACE("March " + std::to_string(day));
    set_clock(at(day, 18, 30));
    const int weekday = at(day, 12).wday;
    // Mondays take the least recently used weekly set, in turn.
    const int set = weekday == 1 ? 8 + (mondays++ % 4) : weekday + 1;
    qv::console::NextMediaPlan plan_now(session_.get());
    ASSERT_EQ(EH_Consume(plan_now.Open()), 0u);
    ASSERT_EQ(EH_Consume(plan_now.Refresh(nullptr)), 0u);
    EXPECT_EQ(plan_now.PreferredText(0), "GFS-" + std::to_string(set));
    ASSERT_FALSE(plan_now.Lines(0).empty());
    EXPECT_EQ(plan_now.Lines(0).front(), "GFS-" + std::to_string(set) + "\tNot Mounted\t");
    EXPECT_EQ(
        plan_now.Warnings(),
        (std::vector<std::string>{"Media needed for the next scheduled operation is NOT mounted!",
                                  "Rotation is DUE!"}));
    run_automatic(at(day, 19));
  }
  EXPECT_EQ(mondays, 5);
}

// The same Tower of Hanoi month in the windows that run the rotation
// forward: on the 1st, Future Media Rotations lists the ruler's sets at
// 18:00 each day; the Off-Site Media Advisor's lists on each day.
TEST_F(PlannerWindows, TowerOfHanoiFutureRotationsAndVaultListsOverAMonth) {
  Plan plan;
  plan.active_sets = 4;
  plan.vault_lead = 2 * 86400;
  write_plan(plan);
  add_set(1, local(2027, 2, 28, 18, 0).time, "LIB:A", local(2027, 2, 28, 18, 0).time);
  set_library(1, 101, local(2027, 2, 28, 18, 0).time);
  for (std::uint16_t n = 1; n <= 4; ++n)
    add_medium(n, static_cast<std::uint16_t>(100 + n),
               (std::string("LIB:") + char('A' + n - 1) + ":1").c_str());
  const std::string sets = "BACABADABACABADABACABADABACABAD";
  {
    std::vector<std::string> lines;
    ASSERT_NO_FATAL_FAILURE(FutureLinesOnTheFirst(&lines));
    for (int day = 1; day <= 31; ++day) {
      EXPECT_EQ(lines[static_cast<std::size_t>(day - 1)],
                std::string("LIB:") + sets[static_cast<std::size_t>(day - 1)] + "\t" +
                    qv::console::LongTimeText(at(day, 18).time, false))
          << day;
    }
  }
  // C and D are off-site sets (two sets on site). Each day before the
  // backup: what should be off site is every off-site set used before and
  // not scheduled; what comes back is the off-site set of the rotation within
  // the two days' lead (tonight's and tomorrow's).
  std::string used;  // the sets rotated so far
  for (int day = 1; day <= 31; ++day) {
    SCOPED_TRACE("March " + std::to_string(day));
    set_clock(at(day, 17));
    qv::console::VaultPlan vault(session_.get());
    ASSERT_EQ(EH_Consume(vault.Open()), 0u);
    ASSERT_EQ(EH_Consume(vault.Refresh()), 0u);
    const char scheduled = day == 1 ? 'A' : sets[static_cast<std::size_t>(day - 2)];
    std::vector<std::string> off;
    for (char s : {'C', 'D'})
      if (used.find(s) != std::string::npos && s != scheduled)
        off.push_back(std::string("LIB:") + s + ":1\tNo\t");
    EXPECT_EQ(vault.Lines(qv::console::VaultPlan::kShouldBeOffSite), off);
    std::vector<std::string> back;
    for (int ahead = 0; ahead < 2; ++ahead) {
      const char s = sets[static_cast<std::size_t>(day - 1 + ahead)];
      const std::string line = std::string("LIB:") + s + ":1\tNo\t";
      if ((s == 'C' || s == 'D') && used.find(s) != std::string::npos && s != scheduled &&
          std::find(back.begin(), back.end(), line) == back.end())
        back.push_back(line);
    }
    EXPECT_EQ(vault.Lines(qv::console::VaultPlan::kRetrieve), back);
    run_automatic(at(day, 19));
    used += sets[static_cast<std::size_t>(day - 1)];
  }
}

// The grandfather-father-son month of Next Required Media in the windows
// that run the rotation forward. The daily sets (1-7) stay on site, the
// four weekly sets (8-11, Mondays) go off site; two days' lead. On the 1st,
// Future Media Rotations lists each day's set at 18:00, the weekly sets in
// turn; each day before the backup, the Off-Site Media Advisor's four lists.
TEST_F(PlannerWindows, GrandfatherFatherSonFutureRotationsAndVaultListsOverAMonth) {
  Plan plan;
  plan.type = RM_GFS;
  plan.days = 0x3E;  // the weekly day is Monday
  plan.weeks = 4;
  plan.on_site = 7;
  plan.vault_lead = 2 * 86400;
  write_plan(plan);
  add_set(1, local(2027, 2, 28, 18, 0).time, "LIB:Sunday", local(2027, 2, 28, 18, 0).time);
  set_library(1, 101, local(2027, 2, 28, 18, 0).time);
  for (std::uint16_t n = 1; n <= 11; ++n)
    add_medium(n, static_cast<std::uint16_t>(100 + n), ("GFS-" + std::to_string(n)).c_str());
  // The set of each day from the 1st (a Monday) to 1 April; day 0 is the
  // last rotation's.
  const char* const days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                              "Thursday", "Friday", "Saturday"};
  std::vector<int> set_of(33);
  set_of[0] = 1;
  for (int day = 1, mondays = 0; day <= 32; ++day) {
    const int weekday = at(day, 12).wday;
    set_of[static_cast<std::size_t>(day)] = weekday == 1 ? 8 + (mondays++ % 4) : weekday + 1;
  }
  auto label = [&](int n) {
    return std::string("LIB:") + (n <= 7 ? days[n - 1] : "Week" + std::to_string(n - 7));
  };
  {
    std::vector<std::string> lines;
    ASSERT_NO_FATAL_FAILURE(FutureLinesOnTheFirst(&lines));
    for (int day = 1; day <= 32; ++day)
      EXPECT_EQ(lines[static_cast<std::size_t>(day - 1)],
                label(set_of[static_cast<std::size_t>(day)]) + "\t" +
                    qv::console::LongTimeText(at(day, 18).time, false))
          << day;
  }
  std::vector<bool> rotated(12);
  rotated[1] = true;
  for (int day = 1; day <= 31; ++day) {
    SCOPED_TRACE("March " + std::to_string(day));
    set_clock(at(day, 17));
    qv::console::VaultPlan vault(session_.get());
    ASSERT_EQ(EH_Consume(vault.Open()), 0u);
    ASSERT_EQ(EH_Consume(vault.Refresh()), 0u);
    const int scheduled = set_of[static_cast<std::size_t>(day - 1)];
    auto line = [](int n) { return "GFS-" + std::to_string(n) + "\tNo\t"; };
    auto off_site = [](int n) { return n > 7; };
    std::vector<std::string> on, off, take, back;
    for (int n = 1; n <= 11; ++n) {
      if (!rotated[static_cast<std::size_t>(n)]) continue;
      if (n == scheduled || !off_site(n)) on.push_back(line(n));
      if (n != scheduled && off_site(n)) off.push_back(line(n));
    }
    // Taken off site: the set used the night before last, once the last
    // night's set (the scheduled one) has taken over.
    if (day >= 2) {
      const int n = set_of[static_cast<std::size_t>(day - 2)];
      if (off_site(n) && n != scheduled) take.push_back(line(n));
    }
    // Brought back: the used off-site sets of tonight's and tomorrow's
    // rotation.
    for (int ahead = 0; ahead < 2; ++ahead) {
      const int n = set_of[static_cast<std::size_t>(day + ahead)];
      if (off_site(n) && rotated[static_cast<std::size_t>(n)] && n != scheduled &&
          std::find(back.begin(), back.end(), line(n)) == back.end())
        back.push_back(line(n));
    }
    EXPECT_EQ(vault.Lines(qv::console::VaultPlan::kShouldBeOnSite), on);
    EXPECT_EQ(vault.Lines(qv::console::VaultPlan::kShouldBeOffSite), off);
    EXPECT_EQ(vault.Lines(qv::console::VaultPlan::kTakeOffSite), take);
    EXPECT_EQ(vault.Lines(qv::console::VaultPlan::kRetrieve), back);
    run_automatic(at(day, 19));
    rotated[static_cast<std::size_t>(set_of[static_cast<std::size_t>(day)])] = true;
  }
}

}  // namespace
