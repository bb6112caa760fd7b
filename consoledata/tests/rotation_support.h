// Test support for the rotation engine, the media classification and the
// planner: a System Control Database of its own per test with one active
// library "LIB" (first media set id 100) and its rotation plan, the words of
// the GFS labels in the current catalog, an error manager that records the
// codes it is given, and the zone of the test's choice.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "consoledata/rotation_engine.h"
#include "database/system_control.h"
#include "foundation/tests/scoped_tz.h"
#include "platform/testing/scoped_home.h"

struct EHMGR;
struct RSC;

namespace qv::testing {

struct Plan {
  std::uint8_t type = RM_TOWER_OF_HANOI;
  std::uint8_t planned = 4;
  std::uint8_t on_site = 2;
  std::uint8_t days = 0x7F;
  std::uint8_t hour = 18;
  std::uint8_t minute = 0;
  std::uint8_t weeks = 0, months = 0, quarters = 0, years = 0;
  std::uint8_t monthly_day = 0, quarter_month = 0, quarter_day = 0;
  std::uint16_t yearly_day = 0;
  std::uint8_t change_daily = 0;
  std::uint32_t days_kept = 0;
  std::uint32_t vault_lead = 0;
  std::uint8_t active_sets = 0;
};

class RotationDb : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void use_zone(const char* tz);
  // A local time of the test's zone (daylight saving found by mktime).
  static PTM local(int year, int month, int day, int hour, int minute, int second = 0);
  static std::string text(const PTM& t);  // "%m/%d/%Y %H:%M"

  void write_plan(const Plan& plan);
  // Plants a media set record of a set number.
  void add_set(int number, std::uint32_t last_rotation, const char* label = "",
               std::uint32_t last_automatic = 0);
  // Plants a medium of a set with 100 MiB free of 1 GiB, appendable, last
  // updated at 1000000000 + id; edit changes the record before it is
  // written. Returns its id.
  std::uint16_t add_medium(std::uint16_t id, std::uint16_t set_id, const char* label,
                           const std::function<void(std::uint8_t*)>& edit = {});
  void set_library(std::uint32_t state, std::uint16_t current, std::uint32_t last_rotation,
                   std::uint8_t completed = 1, std::uint8_t rotated = 0);

  RMSCHED* load();
  // Starts at the reference time (again from the next rotation time when
  // none is due there).
  void start(RMSCHED* s, const PTM& reference);
  // Runs count rotations from the reference time: (time, set label) each.
  std::vector<std::pair<std::string, std::string>> simulate(RMSCHED* s, const PTM& reference,
                                                            int count);
  std::string set_label(std::uint16_t id);
  // The label the schedule gives a set of a number.
  std::string label_of(RMSCHED* s, int number, std::uint32_t* error = nullptr);

  // The previous TZ comes back after the test; use_zone changes it within.
  ScopedTz zone_{"UTC"};
  ScopedHome home_;
  CDB* db_ = nullptr;
  RSC* catalog_ = nullptr;
  EHMGR* manager_ = nullptr;
  std::vector<std::uint32_t> reports_;  // first codes of the chains reported
};

}  // namespace qv::testing
