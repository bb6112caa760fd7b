// The rules of the protected-resource list's dialogs and detail panes,
// free of the widget toolkit (library resmgr_list_core): what the sequence
// dialog's buttons do, what the migration parameter dialog shows, enables
// and writes, and the texts the detail panes show for a record.
//
// Records are given as their bytes (DBVOLUME, DBTS, DBHSM layouts of
// database/volume_records.h and database/device_records.h).
//
// Threads: any; nothing here keeps state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::reslist {

// ---- the sequence dialog ----

struct SequenceItem {
  std::string name;
  std::int16_t sequence = 0;
  std::int16_t id = 0;
  std::int32_t size = 0;
  std::uint8_t included = 1;
};

// "%03d", a tab, the status text, a tab, the name.
std::string sequence_line(const SequenceItem& item, const std::string& include_text,
                          const std::string& exclude_text);

struct SequenceButtons {
  bool top = false, up = false, down = false, bottom = false, include = false, exclude = false;
  bool operator==(const SequenceButtons&) const = default;
};
// items: the lines in list order; selected: the selected line or -1.
SequenceButtons sequence_buttons(const std::vector<SequenceItem>& items, int selected);

// The moves; items stay in list (sequence) order. Each returns the line now
// selected (the moved or changed one), or the given one when nothing moved.
int sequence_up(std::vector<SequenceItem>* items, int selected);
int sequence_down(std::vector<SequenceItem>* items, int selected);
int sequence_top(std::vector<SequenceItem>* items, int selected);
int sequence_bottom(std::vector<SequenceItem>* items, int selected);
int sequence_set_included(std::vector<SequenceItem>* items, int selected, bool included);

// ---- the migration parameter dialog ----

struct MigrationState {
  bool use_system = false, monitor = false, migrate = false, recall = false;
  int high = 0, low = 0;
  // Enabled: the monitor and recall boxes, the marks (edits and spins),
  // and the automatic-migration box.
  bool flags_enabled = true, migrate_enabled = true;
  // The range each edit keeps its value in.
  int low_min = 0, low_max = 100, high_min = 0, high_max = 100;
  bool operator==(const MigrationState&) const = default;
};

// The dialog as it opens on the volume's record and the system's settings.
MigrationState migration_initial(const std::uint8_t* volume, const std::uint8_t* hsm);
// The two range rules, high first (as on opening and on leaving an edit).
void migration_high_left(MigrationState* s);
void migration_low_left(MigrationState* s);
// "Monitor Resource Capacity" clicked (its new value in s->monitor).
void migration_monitor_changed(MigrationState* s);
// "Use System Migration Parameters" clicked (its new value in s->use_system).
void migration_use_system_changed(MigrationState* s);
// What OK writes into the volume's record.
void migration_apply(const MigrationState& s, std::uint8_t* volume);

// ---- the detail panes ----

// The Resource page's size: a volume's megabytes as a byte count
// (NUM_FormatByteCount in 20 characters, leading blanks removed); na for
// any other resource.
std::string resource_size_text(const std::uint8_t* volume, const std::string& na);
// The agent page's login: the default-login text, the stored user, or
// "????" for an empty one.
std::string login_user_text(const std::uint8_t* ts, const std::string& default_text);

struct MonitorPage {
  bool use_system = false, monitor = false, migrate = false, recall = false;
  std::string high, low;
  bool edit_enabled = false;
  bool operator==(const MonitorPage&) const = default;
};
// hsm: the system's settings, or null when there are none.
MonitorPage monitor_page(const std::uint8_t* volume, const std::uint8_t* hsm,
                         const std::string& na);

// ---- the resource chooser ----

// The entries a target lists that can be offered: not already protected
// unless list_all, in list order. protected_: whether a resource name is
// in the list already.
template <typename Protected>
std::vector<std::string> offered_resources(const std::vector<std::string>& listed, bool list_all,
                                           Protected protected_) {
  std::vector<std::string> out;
  for (const std::string& r : listed)
    if (list_all || !protected_(r)) out.push_back(r);
  return out;
}

}  // namespace qv::reslist
