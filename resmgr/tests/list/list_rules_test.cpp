// The list dialogs' and detail panes' rules as tables: the sequence moves
// and buttons, the migration parameter dialog's states and what its OK
// writes, and the texts of the panes.
#include "resmgr/list_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "database/device_records.h"
#include "database/volume_records.h"
#include "platform/byte_codec.h"

namespace {

using qv::reslist::SequenceItem;

// Makes n lines with matching names, numbers and ids: items(3) gives A, B, C with sequences 1 to 3
// and ids 101 to 103. Since name and number agree at the start, any move shows up as a letter
// beside a different number. The included flag keeps its default.
std::vector<SequenceItem> items(int n) {
  std::vector<SequenceItem> v;
  for (int i = 1; i <= n; ++i) {
    SequenceItem it;
    it.name = std::string(1, static_cast<char>('A' + i - 1));
    it.sequence = static_cast<std::int16_t>(i);
    it.id = static_cast<std::int16_t>(100 + i);
    v.push_back(it);
  }
  return v;
}

// The lines as "name:sequence", in list order.
std::string lines(const std::vector<SequenceItem>& v) {
  // An excluded line gets an "x" after its number and each entry ends with a space, so the
  // expected texts need their trailing space too: "A:1 B:2 C:3x ".
  std::string out;
  for (const SequenceItem& it : v)
    out += it.name + ":" + std::to_string(it.sequence) + (it.included ? "" : "x") + " ";
  return out;
}

// The move is held as a function pointer, so one test body serves all four moves. Selections are
// indexes from 0, with -1 for none, while the sequence numbers in after start at 1.
struct MoveCase {
  const char* what;
  int count, selected;
  int (*move)(std::vector<SequenceItem>*, int);
  const char* after;
  int now_selected;
};

class SequenceMoves : public ::testing::TestWithParam<MoveCase> {};

TEST_P(SequenceMoves, RenumberTheLinesWithoutGaps) {
  const MoveCase& c = GetParam();
  std::vector<SequenceItem> v = items(c.count);
  // A move changes the list in place and returns the index where the selected line now stands, so
  // the dialog can keep it selected. A move that cannot be made returns the selection it was
  // given, -1 included.
  EXPECT_EQ(c.move(&v, c.selected), c.now_selected) << c.what;
  EXPECT_EQ(lines(v), c.after) << c.what;
}

// Top on index 3 takes D to the front, shifts A, B and C down by one and leaves E at 5: the lines
// between the old and the new place are renumbered, not just the moved one.
INSTANTIATE_TEST_SUITE_P(
    Table, SequenceMoves,
    ::testing::Values(
        MoveCase{"top on the fourth of five", 5, 3, qv::reslist::sequence_top,
                 "D:1 A:2 B:3 C:4 E:5 ", 0},
        MoveCase{"bottom on the first of three", 3, 0, qv::reslist::sequence_bottom, "B:1 C:2 A:3 ",
                 2},
        MoveCase{"up on the second", 3, 1, qv::reslist::sequence_up, "B:1 A:2 C:3 ", 0},
        MoveCase{"down on the second", 3, 1, qv::reslist::sequence_down, "A:1 C:2 B:3 ", 2},
        MoveCase{"up on the first does nothing", 3, 0, qv::reslist::sequence_up, "A:1 B:2 C:3 ", 0},
        MoveCase{"down on the last does nothing", 3, 2, qv::reslist::sequence_down, "A:1 B:2 C:3 ",
                 2},
        MoveCase{"nothing selected", 3, -1, qv::reslist::sequence_top, "A:1 B:2 C:3 ", -1}));

TEST(SequenceButtons, FollowThePlaceAndTheStatusOfTheSelectedLine) {
  using B = qv::reslist::SequenceButtons;
  // A single line is first and last at once, so the four moves are off and Exclude, the last flag,
  // is the one button left.
  std::vector<SequenceItem> one = items(1);
  EXPECT_EQ(qv::reslist::sequence_buttons(one, 0), (B{false, false, false, false, false, true}));
  std::vector<SequenceItem> three = items(3);
  // The first two flags are the moves towards the top and the next two those towards the end. The
  // middle line of three has all four.
  EXPECT_EQ(qv::reslist::sequence_buttons(three, 1), (B{true, true, true, true, false, true}));
  EXPECT_EQ(qv::reslist::sequence_buttons(three, -1), B{});
  // Excluding keeps the place and offers Include.
  EXPECT_EQ(qv::reslist::sequence_set_included(&three, 2, false), 2);
  EXPECT_EQ(lines(three), "A:1 B:2 C:3x ");
  // Being excluded does not stop a line from moving: the moves are off here just towards the end,
  // because C is the last line. Include and Exclude have swapped.
  EXPECT_EQ(qv::reslist::sequence_buttons(three, 2), (B{true, true, false, false, true, false}));
  // The number is padded to three digits and the fields are separated by tabs. The status text
  // names the line's present state, so an excluded line reads "Exclude" while its button offers
  // Include.
  EXPECT_EQ(qv::reslist::sequence_line(three[2], "Include", "Exclude"), "003\tExclude\tC");
}

// A volume record and the system settings.
struct Records {
  std::uint8_t volume[dbvolume::kSize] = {};
  std::uint8_t hsm[dbhsm::kSize] = {};
  Records(std::uint8_t uses_defaults, std::uint8_t monitored, std::uint8_t migrate,
          std::uint8_t demigrate, std::uint8_t low, std::uint8_t high) {
    volume[dbvolume::kIsVolume] = 1;
    volume[dbvolume::kUsesDefaults] = uses_defaults;
    volume[dbvolume::kMonitored] = monitored;
    volume[dbvolume::kMigrate] = migrate;
    volume[dbvolume::kDemigrate] = demigrate;
    volume[dbvolume::kLowWater] = low;
    volume[dbvolume::kHighWater] = high;
    // The system's values differ from those the opening test stores in the volume, apart from
    // monitoring, so a value taken from the wrong record is noticed: marks of 40 and 90 here
    // against 20 and 70 there.
    hsm[dbhsm::kDefaultMonitor] = 1;
    hsm[dbhsm::kDefaultMigrate] = 1;
    hsm[dbhsm::kDefaultDemigrate] = 0;
    hsm[dbhsm::kLowWater] = 40;
    hsm[dbhsm::kHighWater] = 90;
  }
};

struct OpenCase {
  const char* what;
  std::uint8_t uses_defaults;
  bool use_system, monitor, migrate, recall;
  int low, high;
  bool flags_enabled;
};

class MigrationOpening : public ::testing::TestWithParam<OpenCase> {};

TEST_P(MigrationOpening, ShowsTheSystemsOrTheResourcesOwnValues) {
  const OpenCase& c = GetParam();
  // The volume's own migrate 0 and recall 1 are the reverse of the system's 1 and 0. Monitoring is
  // 1 in both records and so does not tell which one was read.
  Records r(c.uses_defaults, 1, 0, 1, 20, 70);
  const qv::reslist::MigrationState s = qv::reslist::migration_initial(r.volume, r.hsm);
  EXPECT_EQ(s.use_system, c.use_system) << c.what;
  EXPECT_EQ(s.monitor, c.monitor) << c.what;
  EXPECT_EQ(s.migrate, c.migrate) << c.what;
  EXPECT_EQ(s.recall, c.recall) << c.what;
  EXPECT_EQ(s.low, c.low) << c.what;
  EXPECT_EQ(s.high, c.high) << c.what;
  EXPECT_EQ(s.flags_enabled, c.flags_enabled) << c.what;
  // From the opening on, each mark limits the other: the low one may go up to the high one, and
  // the high one down to the low one.
  EXPECT_EQ(s.low_max, s.high) << c.what;
  EXPECT_EQ(s.high_min, s.low) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MigrationOpening,
    ::testing::Values(OpenCase{"the system's", 1, true, true, true, false, 40, 90, false},
                      OpenCase{"its own", 0, false, true, false, true, 20, 70, true},
                      // Only 1 counts as using the system's parameters.
                      OpenCase{"a stored 2", 2, false, true, false, true, 20, 70, true}));

TEST(MigrationDialog, TheMarksKeepEachOtherInRange) {
  Records r(0, 1, 1, 1, 70, 80);
  qv::reslist::MigrationState s = qv::reslist::migration_initial(r.volume, r.hsm);
  // A high mark of 60 after a low one of 70: leaving the high edit makes
  // 60 the low mark's maximum, and the low mark stays within it.
  s.high = 60;
  qv::reslist::migration_high_left(&s);
  EXPECT_EQ(s.low_max, 60);
  EXPECT_LE(s.low, 60);
  s.low = 95;
  // Leaving the low edit first brings 95 down to the maximum of 60 set above, then makes that 60
  // the high mark's minimum. Taking the minimum before the cut would put it at 95, above the high
  // mark.
  qv::reslist::migration_low_left(&s);
  EXPECT_EQ(s.low, 60);
  EXPECT_EQ(s.high_min, 60);
}

TEST(MigrationDialog, MonitoringAndTheSystemSwitchEnableTheRest) {
  Records r(0, 1, 1, 0, 20, 70);
  qv::reslist::MigrationState s = qv::reslist::migration_initial(r.volume, r.hsm);
  s.monitor = false;
  // The handler reads the field, so the field has to be changed before the call. Switching
  // monitoring off also unchecks migrate, and the record's original 1 is not brought back when
  // monitoring returns.
  qv::reslist::migration_monitor_changed(&s);
  EXPECT_FALSE(s.migrate);
  EXPECT_FALSE(s.migrate_enabled);
  s.monitor = true;
  qv::reslist::migration_monitor_changed(&s);
  EXPECT_FALSE(s.migrate) << "enabled again, unchecked";
  EXPECT_TRUE(s.migrate_enabled);
  s.use_system = true;
  qv::reslist::migration_use_system_changed(&s);
  EXPECT_FALSE(s.flags_enabled);
  EXPECT_FALSE(s.migrate_enabled);
  // Both fields change but just the system switch's handler runs, so it must work out
  // migrate_enabled from the monitor field itself.
  s.use_system = false;
  s.monitor = false;
  qv::reslist::migration_use_system_changed(&s);
  EXPECT_TRUE(s.flags_enabled);
  EXPECT_FALSE(s.migrate_enabled) << "follows monitoring";
}

TEST(MigrationDialog, OkWithTheSystemsParametersWritesOnlyThatByte) {
  Records r(0, 1, 0, 1, 20, 70);
  qv::reslist::MigrationState s = qv::reslist::migration_initial(r.volume, r.hsm);
  s.use_system = true;
  // Marks and flag are changed on purpose although the system's parameters are chosen; none of
  // them may reach the record.
  s.low = 5;
  s.high = 6;
  s.monitor = false;
  std::uint8_t before[dbvolume::kSize];
  std::memcpy(before, r.volume, sizeof before);
  qv::reslist::migration_apply(s, r.volume);
  EXPECT_EQ(r.volume[dbvolume::kUsesDefaults], 1);
  // The one expected change is made in the copy too, and then the whole record is compared, so a
  // stray write to any other byte would be found.
  before[dbvolume::kUsesDefaults] = 1;
  EXPECT_EQ(std::memcmp(before, r.volume, sizeof before), 0) << "its own marks and flags stay";
  // Cleared again later: its own values come back, and OK writes them.
  s = qv::reslist::migration_initial(r.volume, r.hsm);
  s.use_system = false;
  s.low = 33;
  s.high = 66;
  qv::reslist::migration_apply(s, r.volume);
  EXPECT_EQ(r.volume[dbvolume::kUsesDefaults], 0);
  EXPECT_EQ(r.volume[dbvolume::kLowWater], 33);
  EXPECT_EQ(r.volume[dbvolume::kHighWater], 66);
}

struct SizeCase {
  std::int32_t megabytes;
  std::uint8_t volume;
  const char* text;
};

class ResourceSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ResourceSizes, AreByteCountsOfAVolume) {
  const SizeCase& c = GetParam();
  std::uint8_t v[dbvolume::kSize] = {};
  v[dbvolume::kIsVolume] = c.volume;
  // The size is stored as a little-endian 32-bit count of megabytes, and a megabyte here is
  // 1,000,000 bytes, as 5 giving "5,000,000" shows.
  qv::put_le32(v + dbvolume::kResourceSize, static_cast<std::uint32_t>(c.megabytes));
  EXPECT_EQ(qv::reslist::resource_size_text(v, "N/A"), c.text);
}

// 1500 megabytes are 1,500,000,000 bytes; divided by 1,073,741,824 that is 1.397, hence "1.397G".
// The same size on a resource that is no volume gives the caller's text.
INSTANTIATE_TEST_SUITE_P(Table, ResourceSizes,
                         ::testing::Values(SizeCase{5, 1, "5,000,000"}, SizeCase{1500, 1, "1.397G"},
                                           SizeCase{1500, 0, "N/A"}));

TEST(DetailTexts, TheLoginAndTheMonitorPage) {
  std::uint8_t t[dbts::kSize] = {};
  std::strcpy(reinterpret_cast<char*>(t + dbts::kUser), "backup");
  EXPECT_EQ(qv::reslist::login_user_text(t, ">>> Default Login User <<<"), "backup");
  // The default flag wins over the user name, which is still in the record.
  t[dbts::kUseDefault] = 1;
  EXPECT_EQ(qv::reslist::login_user_text(t, ">>> Default Login User <<<"),
            ">>> Default Login User <<<");
  t[dbts::kUseDefault] = 0;
  t[dbts::kUser] = 0;
  EXPECT_EQ(qv::reslist::login_user_text(t, "-"), "????");

  using P = qv::reslist::MonitorPage;
  // The volume's flags are all 0, so the 1s expected for monitoring and migration can come just
  // from the system's record. The page lists the high mark before the low one.
  Records r(1, 0, 0, 0, 20, 70);
  EXPECT_EQ(qv::reslist::monitor_page(r.volume, r.hsm, "N/A"),
            (P{true, true, true, false, "90%", "40%", true}))
      << "the system's marks, not its own";
  r.volume[dbvolume::kUsesDefaults] = 0;
  EXPECT_EQ(qv::reslist::monitor_page(r.volume, r.hsm, "N/A"),
            (P{false, false, false, false, "70%", "20%", true}));
  // For a resource that is no volume the marks turn into the caller's text and the last flag goes
  // off, though both marks are still stored.
  r.volume[dbvolume::kIsVolume] = 0;
  EXPECT_EQ(qv::reslist::monitor_page(r.volume, r.hsm, "N/A"),
            (P{false, false, false, false, "N/A", "N/A", false}));
}

}  // namespace
