/*
 * Turns volume, system and login records into the values and texts the list dialogs show, and puts
 * edits back. The sequence functions reorder the caller's vector in place, keep the numbers in
 * step with the positions and return the index of the affected item, so the caller can select it
 * again. The migration functions share one MigrationState: migration_initial fills it from the
 * records, the left and changed functions restore its limits and enabled flags after an edit, and
 * migration_apply writes it to the record bytes.
 */
#include "resmgr/list_rules.h"

#include <algorithm>
#include <cstdio>

#include "database/device_records.h"
#include "database/system_control.h"
#include "database/volume_records.h"
#include "foundation/text_util.h"
#include "platform/byte_codec.h"

namespace qv::reslist {

// Tabs separate the three columns; an included item with sequence 7 gives "007", the include text,
// then the name.
std::string sequence_line(const SequenceItem& item, const std::string& include_text,
                          const std::string& exclude_text) {
  char number[16];
  std::snprintf(number, sizeof number, "%03d", item.sequence);
  return std::string(number) + "\t" + (item.included ? include_text : exclude_text) + "\t" +
         item.name;
}

// Without a valid selection the buttons keep their default state. In a list of three, index 0 can
// only move down and index 2 only up; a single item can't move.
SequenceButtons sequence_buttons(const std::vector<SequenceItem>& items, int selected) {
  SequenceButtons b;
  const int n = static_cast<int>(items.size());
  if (selected < 0 || selected >= n) return b;
  b.top = b.up = selected > 0;
  b.down = b.bottom = selected < n - 1;
  b.include = items[static_cast<std::size_t>(selected)].included == 0;
  b.exclude = !b.include;
  return b;
}

namespace {

bool valid(const std::vector<SequenceItem>* items, int selected) {
  return selected >= 0 && selected < static_cast<int>(items->size());
}

}  // namespace

// Adjusts both numbers by one before the swap, so neighbours must be numbered consecutively. With
// A1 B2 C3 and s = 2, C becomes 2 and B 3, giving A1 C2 B3 and a result of 1.
int sequence_up(std::vector<SequenceItem>* items, int s) {
  if (!valid(items, s) || s == 0) return s;
  auto& v = *items;
  const auto i = static_cast<std::size_t>(s);
  --v[i].sequence;
  ++v[i - 1].sequence;
  std::swap(v[i], v[i - 1]);
  return s - 1;
}

int sequence_down(std::vector<SequenceItem>* items, int s) {
  if (!valid(items, s) || s == static_cast<int>(items->size()) - 1) return s;
  auto& v = *items;
  const auto i = static_cast<std::size_t>(s);
  ++v[i].sequence;
  --v[i + 1].sequence;
  std::swap(v[i], v[i + 1]);
  return s + 1;
}

int sequence_top(std::vector<SequenceItem>* items, int s) {
  if (!valid(items, s) || s == 0) return s;
  auto& v = *items;
  // A copy is needed because the erase destroys the element.
  SequenceItem moved = v[static_cast<std::size_t>(s)];
  v.erase(v.begin() + s);
  for (int i = s - 1; i >= 0; --i) ++v[static_cast<std::size_t>(i)].sequence;
  moved.sequence = 1;
  v.insert(v.begin(), moved);
  return 0;
}

int sequence_bottom(std::vector<SequenceItem>* items, int s) {
  if (!valid(items, s) || s == static_cast<int>(items->size()) - 1) return s;
  auto& v = *items;
  SequenceItem moved = v[static_cast<std::size_t>(s)];
  v.erase(v.begin() + s);
  // After the erase, index s holds the first item that followed the moved one; those items close
  // the gap.
  for (std::size_t i = static_cast<std::size_t>(s); i < v.size(); ++i) --v[i].sequence;
  // The vector is one short here, so size + 1 is the full count.
  moved.sequence = static_cast<std::int16_t>(v.size() + 1);
  v.push_back(moved);
  return static_cast<int>(v.size()) - 1;
}

int sequence_set_included(std::vector<SequenceItem>* items, int s, bool included) {
  if (!valid(items, s)) return s;
  (*items)[static_cast<std::size_t>(s)].included = included ? 1 : 0;
  return s;
}

// A null hsm is allowed and leaves the state's default marks and flags in place.
MigrationState migration_initial(const std::uint8_t* v, const std::uint8_t* hsm) {
  MigrationState s;
  s.use_system = v[dbvolume::kUsesDefaults] == 1;
  if (s.use_system) {
    if (hsm) {
      s.monitor = hsm[dbhsm::kDefaultMonitor] != 0;
      s.migrate = hsm[dbhsm::kDefaultMigrate] != 0;
      s.recall = hsm[dbhsm::kDefaultDemigrate] != 0;
      s.high = hsm[dbhsm::kHighWater];
      s.low = hsm[dbhsm::kLowWater];
    }
    s.flags_enabled = false;
    s.migrate_enabled = false;
  } else {
    s.monitor = v[dbvolume::kMonitored] == 1;
    s.migrate = v[dbvolume::kMigrate] == 1;
    s.recall = v[dbvolume::kDemigrate] == 1;
    s.high = v[dbvolume::kHighWater];
    s.low = v[dbvolume::kLowWater];
  }
  s.high = std::clamp(s.high, 0, 100);
  s.low = std::clamp(s.low, 0, 100);
  // The high mark goes first and so wins over a conflicting low one: stored high 60 and low 80
  // become 60 and 60.
  migration_high_left(&s);
  migration_low_left(&s);
  return s;
}

void migration_high_left(MigrationState* s) {
  // The value as typed: the low mark follows it down.
  s->high = std::clamp(s->high, 0, s->high_max);
  s->low_max = s->high;
  s->low = std::clamp(s->low, s->low_min, s->low_max);
}

// The low mark can't push the high one up, since low_max is the high mark last entered: with high
// 80, a typed 90 becomes 80.
void migration_low_left(MigrationState* s) {
  s->low = std::clamp(s->low, s->low_min, s->low_max);
  s->high_min = s->low;
  s->high = std::clamp(s->high, s->high_min, s->high_max);
}

// Switching monitoring back on only enables the migrate choice; it doesn't restore the earlier
// setting.
void migration_monitor_changed(MigrationState* s) {
  if (s->monitor) {
    s->migrate_enabled = true;
  } else {
    s->migrate = false;
    s->migrate_enabled = false;
  }
}

void migration_use_system_changed(MigrationState* s) {
  s->flags_enabled = !s->use_system;
  if (s->use_system)
    s->migrate_enabled = false;
  else if (s->monitor)
    s->migrate_enabled = true;
}

void migration_apply(const MigrationState& s, std::uint8_t* v) {
  v[dbvolume::kUsesDefaults] = s.use_system ? 1 : 0;
  // With system defaults in use, the volume's own flags and marks stay in the record untouched.
  if (s.use_system) return;
  v[dbvolume::kMonitored] = s.monitor ? 1 : 0;
  v[dbvolume::kMigrate] = s.migrate ? 1 : 0;
  v[dbvolume::kDemigrate] = s.recall ? 1 : 0;
  // Clamped before narrowing, as 256 would otherwise wrap to 0.
  v[dbvolume::kLowWater] = static_cast<std::uint8_t>(std::clamp(s.low, 0, 100));
  v[dbvolume::kHighWater] = static_cast<std::uint8_t>(std::clamp(s.high, 0, 100));
}

// The stored size counts units of 1,000,000 bytes, so 250 means 250,000,000; the product is a
// double because it can exceed 32 bits.
std::string resource_size_text(const std::uint8_t* v, const std::string& na) {
  if (!v[dbvolume::kIsVolume]) return na;
  const double bytes =
      static_cast<double>(static_cast<std::int32_t>(qv::get_le32(v + dbvolume::kResourceSize))) *
      1000000.0;
  char buffer[32] = {};
  NUM_FormatByteCount(&bytes, buffer, 20);
  std::string text = buffer;
  text.erase(0, text.find_first_not_of(' '));
  return text;
}

// The default flag takes precedence even when the record also holds a user name.
std::string login_user_text(const std::uint8_t* t, const std::string& default_text) {
  if (t[dbts::kUseDefault]) return default_text;
  const std::string user = qv::record_text(t, dbts::kUser, dbts::kUserSize);
  return user.empty() ? "????" : user;
}

// Marks are shown as stored, without the clamping of migration_initial. With system defaults but a
// null hsm, both read "0%".
MonitorPage monitor_page(const std::uint8_t* v, const std::uint8_t* hsm, const std::string& na) {
  MonitorPage p;
  if (!v[dbvolume::kIsVolume]) {
    p.high = p.low = na;
    return p;
  }
  p.use_system = v[dbvolume::kUsesDefaults] == 1;
  p.edit_enabled = true;
  int high = 0, low = 0;
  if (p.use_system) {
    if (hsm) {
      p.monitor = hsm[dbhsm::kDefaultMonitor] != 0;
      p.migrate = hsm[dbhsm::kDefaultMigrate] != 0;
      p.recall = hsm[dbhsm::kDefaultDemigrate] != 0;
      high = hsm[dbhsm::kHighWater];
      low = hsm[dbhsm::kLowWater];
    }
  } else {
    p.monitor = v[dbvolume::kMonitored] == 1;
    p.migrate = v[dbvolume::kMigrate] == 1;
    p.recall = v[dbvolume::kDemigrate] == 1;
    high = v[dbvolume::kHighWater];
    low = v[dbvolume::kLowWater];
  }
  p.high = std::to_string(high) + "%";
  p.low = std::to_string(low) + "%";
  return p;
}

}  // namespace qv::reslist
