/*
 * Carries SCSI requests from the port layer to emulated device objects and keeps a trace of them.
 * A request comes in through the small port and adapter wrappers, which add only the adapter
 * number, and reaches pass_through(), which records it, looks up the device, applies a matching
 * fault and otherwise lets the device execute it. One non-recursive mutex guards the adapters,
 * devices, faults and recorder, so a method that calls another public method must not hold it.
 * load_config() fills the same tables from text files: adapters first, then devices, then faults.
 */
#include "emulators/scsi/emulator.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "emulators/scsi/changer_config.h"
#include "platform/os/home.h"
#include "platform/scsiport/ini_text.h"

namespace qv::emul {

using qv::scsiport::DeviceInquiry;
using qv::scsiport::Outcome;
using qv::scsiport::PassThrough;
using qv::scsiport::Status;

namespace {

// The recorder keeps the newest commands and the head of each data-out
// transfer, so that a long-running daemon stays small.
constexpr std::size_t kMaxRecorded = 10000;
// Only the recorded copy is cut at this size; the device still gets the whole transfer. A
// 10000-byte write is recorded with data_length 10000 and 4096 bytes of data_out.
constexpr std::size_t kMaxRecordedData = 4096;

// What a device can reach of the emulator while it executes one command. It uses the clock and the
// fault table without locking, because pass_through() holds the mutex for as long as a Context
// exists.
class Context : public DeviceContext {
 public:
  Context(Clock& clock, FaultTable& faults, std::uint8_t a, std::uint8_t t, std::uint8_t l)
      : clock_(clock), faults_(faults), a_(a), t_(t), l_(l) {}
  Clock& clock() override { return clock_; }
  // The final true marks a lookup for a single block during execution; pass_through() passes false
  // for its lookup before the command starts.
  std::optional<Fault> block_fault(std::uint8_t opcode, std::uint64_t block) override {
    return faults_.take(a_, t_, l_, opcode, static_cast<std::int64_t>(block), true);
  }

 private:
  Clock& clock_;
  FaultTable& faults_;
  std::uint8_t a_, t_, l_;
};

// Binds an adapter number to the emulator and holds no other state, so several handles to one
// adapter can exist side by side. The emulator must outlive them.
class EmulatorAdapter : public qv::scsiport::ScsiAdapter {
 public:
  EmulatorAdapter(Emulator& e, int n) : e_(e), n_(n) {}
  Status describe(qv::scsiport::AdapterInfo& out) override { return e_.describe(n_, out); }
  Status inquiry_data(std::vector<DeviceInquiry>& out) override { return e_.inquiry_data(n_, out); }
  void pass_through(PassThrough& r) override { e_.pass_through(n_, r); }

 private:
  Emulator& e_;
  int n_;
};

class EmulatorPort : public qv::scsiport::ScsiPort {
 public:
  explicit EmulatorPort(Emulator& e) : e_(e) {}
  int adapter_count() override { return e_.adapter_count(); }
  std::unique_ptr<qv::scsiport::ScsiAdapter> open_adapter(int number, Status* status) override {
    // The number is checked here, so a caller learns of a missing adapter when opening it and not
    // at the first command. The status pointer may be null.
    if (number < 0 || number >= e_.adapter_count()) {
      if (status)
        *status = Status::failure(Outcome::kNoDevice, "no adapter " + std::to_string(number));
      return nullptr;
    }
    if (status) *status = Status{};
    return std::make_unique<EmulatorAdapter>(e_, number);
  }

 private:
  Emulator& e_;
};

// Reads an optional number from a section. A missing key counts as success and leaves out
// untouched, so the caller's initial value is the default. Base 0 lets the text choose its radix:
// "0x10" is 16 and "010" is 8.
bool parse_u64(const std::map<std::string, std::string>& v, const char* key, std::uint64_t lo,
               std::uint64_t hi, std::uint64_t& out, std::string* error) {
  auto it = v.find(key);
  if (it == v.end()) return true;
  errno = 0;
  char* end = nullptr;
  unsigned long long n = std::strtoull(it->second.c_str(), &end, 0);
  // strtoull reports overflow only through errno, which is why it is cleared beforehand. "64k"
  // fails because the scan stops at the k, and "-1" wraps to the largest value and fails the upper
  // bound.
  if (it->second.empty() || errno || *end || n < lo || n > hi) {
    if (error) *error = std::string("bad ") + key + " \"" + it->second + "\"";
    return false;
  }
  out = n;
  return true;
}

}  // namespace

// The three outputs are written only on success, so a caller must not read them after false.
bool parse_device_address(const std::string& s, std::uint8_t& a, std::uint8_t& t, std::uint8_t& l) {
  unsigned x = 0, y = 0, z = 0;
  char tail = 0;
  // The extra %c catches trailing text: "0:3:0" converts three items, "0:3:0x" four. A trailing
  // blank counts as well, so load_config() trims the address first.
  if (std::sscanf(s.c_str(), "%u:%u:%u%c", &x, &y, &z, &tail) != 3 || x > 255 || y > 255 || z > 255)
    return false;
  a = static_cast<std::uint8_t>(x);
  t = static_cast<std::uint8_t>(y);
  l = static_cast<std::uint8_t>(z);
  return true;
}

std::string Emulator::default_state_dir() { return qv::os::home_dir() + "/emulators/scsi"; }

void Emulator::add_adapter(std::string driver, std::uint8_t initiator_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An adapter's number is its position in this vector, so the order of the calls decides the
  // numbering.
  adapters_.push_back(AdapterEntry{std::move(driver), initiator_id});
}

bool Emulator::add_device(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun,
                          std::unique_ptr<EmulatedDevice> device) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The adapter itself occupies its initiator id on the bus, so no device can be placed there.
  if (adapter >= adapters_.size() || target == adapters_[adapter].initiator_id) return false;
  // emplace does not replace an existing entry; on a duplicate address the old device stays and
  // the new one is destroyed.
  return devices_.emplace(Address{adapter, target, lun}, std::move(device)).second;
}

// The returned pointer is borrowed: the device map owns the drive. No lock is taken here because
// add_device() takes it.
TapeDrive* Emulator::add_tape(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun,
                              TapeDriveConfig config) {
  auto drive = std::make_unique<TapeDrive>(std::move(config));
  TapeDrive* raw = drive.get();
  return add_device(adapter, target, lun, std::move(drive)) ? raw : nullptr;
}

bool Emulator::insert_tape(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun,
                           const std::string& path, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A dynamic_cast of a null pointer gives null, so an empty address and a device that is not a
  // tape drive end in the same error.
  auto* tape = dynamic_cast<TapeDrive*>(find(adapter, target, lun));
  if (!tape) {
    if (error) *error = "no tape drive there";
    return false;
  }
  return tape->insert_medium(path, clock_, error);
}

// Adds to what the emulator already holds. On failure, adapters and devices added before the error
// stay in place. The mutex is not held across the load, since the methods called here lock it
// themselves.
bool Emulator::load_config(const std::string& state_dir, std::string* error) {
  const std::string dir = state_dir.empty() ? default_state_dir() : state_dir;
  std::string text;
  if (!qv::scsiport::read_text_file(dir + "/devices.ini", text)) {
    if (error) *error = dir + "/devices.ini: cannot be read";
    return false;
  }
  std::vector<qv::scsiport::IniSection> sections;
  std::string why;
  if (!qv::scsiport::parse_ini(text, sections, &why)) {
    if (error) *error = "devices.ini: " + why;
    return false;
  }
  auto fail = [&](const std::string& section, const std::string& w) {
    if (error) *error = "devices.ini [" + section + "]: " + w;
    return false;
  };
  // Adapters first, in number order, so that devices can refer to any of them.
  std::map<unsigned, const qv::scsiport::IniSection*> adapter_sections;
  for (const auto& s : sections) {
    unsigned n = 0;
    char tail = 0;
    // Numbers stop at 255 because requests carry the adapter in one byte. A name that does not
    // match is passed over, as sections of other kinds are.
    if (std::sscanf(s.name.c_str(), "adapter %u%c", &n, &tail) == 1 && n < 256)
      adapter_sections[n] = &s;
  }
  // Stops at the first gap: with sections 0, 1 and 3 only 0 and 1 are added, and a tape on adapter
  // 3 is then refused by add_tape().
  for (unsigned n = 0; adapter_sections.count(n); ++n) {
    const auto& v = adapter_sections[n]->values;
    std::uint64_t id = 7;
    if (!parse_u64(v, "initiator_id", 0, 15, id, &why)) return fail(adapter_sections[n]->name, why);
    auto d = v.find("driver");
    add_adapter(d == v.end() ? "qvemul" : d->second, static_cast<std::uint8_t>(id));
  }
  // Must come before the tapes are loaded, because a missing medium file is created in this
  // directory.
  qv::os::make_dirs(dir + "/media");
  for (const auto& s : sections) {
    // rfind with position 0 is a prefix test; the five characters of the prefix are cut off below.
    if (s.name.rfind("tape ", 0) != 0) continue;
    std::uint8_t a, t, l;
    if (!parse_device_address(qv::scsiport::ini_trim(s.name.substr(5)), a, t, l))
      return fail(s.name, "address must be adapter:target:lun");
    TapeDriveConfig cfg;
    auto m = s.values.find("model");
    const TapeModel* model = m == s.values.end() ? nullptr : find_tape_model(m->second);
    if (!model) return fail(s.name, "unknown or missing model");
    cfg.model = *model;
    // These initial values are the defaults for missing keys; density follows the model and
    // max_block the drive configuration.
    std::uint64_t cap_mb = 64, ew_kb = 1024, density = model->density, type = 0, delay = 0,
                  max_block = cfg.max_block;
    // The chain stops at the first bad value, so the message names that key.
    if (!parse_u64(s.values, "capacity_mb", 1, 1u << 24, cap_mb, &why) ||
        !parse_u64(s.values, "early_warning_kb", 0, 1u << 30, ew_kb, &why) ||
        !parse_u64(s.values, "density", 0, 255, density, &why) ||
        !parse_u64(s.values, "medium_type", 0, 255, type, &why) ||
        !parse_u64(s.values, "ready_delay_ms", 0, 3600000, delay, &why) ||
        !parse_u64(s.values, "max_block", 1, 0xFFFFFF, max_block, &why))
      return fail(s.name, why);
    // Megabytes and kilobytes become bytes: 64 << 20 is 67108864 and 1024 << 10 is 1048576. The
    // largest accepted capacity, 2^24 MB, gives 2^44 and does not overflow 64 bits.
    cfg.blank.capacity = cap_mb << 20;
    cfg.blank.early_warning = ew_kb << 10;
    cfg.blank.density = static_cast<std::uint8_t>(density);
    cfg.blank.medium_type = static_cast<std::uint8_t>(type);
    auto wp = s.values.find("write_protected");
    cfg.blank.write_protected = wp != s.values.end() && wp->second == "yes";
    cfg.ready_delay_ms = static_cast<std::uint32_t>(delay);
    cfg.max_block = static_cast<std::uint32_t>(max_block);
    // The drive must be in the device map before insert_tape() can find it.
    if (!add_tape(a, t, l, cfg)) return fail(s.name, "no such adapter, or address taken");
    auto med = s.values.find("medium");
    if (med != s.values.end() && !med->second.empty()) {
      // Without a slash or a leading dot the name can only mean an entry directly in media/.
      if (med->second.find('/') != std::string::npos || med->second[0] == '.')
        return fail(s.name, "medium must be a file name in media/");
      if (!insert_tape(a, t, l, dir + "/media/" + med->second, &why)) return fail(s.name, why);
    }
  }
  if (!load_changers_and_disks(*this, sections, dir, error)) return false;
  // The fault file is optional. All of it is parsed before the first fault is added, so a bad line
  // leaves the fault table as it was.
  if (qv::scsiport::read_text_file(dir + "/faults.ini", text)) {
    std::vector<Fault> faults;
    if (!parse_faults(text, faults, &why)) {
      if (error) *error = "faults.ini: " + why;
      return false;
    }
    for (const Fault& f : faults) add_fault(f);
  }
  return true;
}

void Emulator::add_fault(const Fault& f) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.add(f);
}

void Emulator::clear_faults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
}

// Returns a copy, so the caller can walk it while further commands are being recorded.
std::vector<RecordedCommand> Emulator::recorded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return recorded_;
}

void Emulator::clear_recorded() {
  std::lock_guard<std::mutex> lock(mutex_);
  recorded_.clear();
}

int Emulator::adapter_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(adapters_.size());
}

// The caller must hold the mutex. The pointer stays owned by the map.
EmulatedDevice* Emulator::find(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun) {
  auto it = devices_.find(Address{adapter, target, lun});
  return it == devices_.end() ? nullptr : it->second.get();
}

// Addresses sort by adapter, target, then LUN, so the first entry at or after LUN 0 decides. With
// a device only at 0:3:2, target 3 is found through that entry, while target 4 reaches the end of
// the map.
bool Emulator::target_present(std::uint8_t adapter, std::uint8_t target) const {
  auto it = devices_.lower_bound(Address{adapter, target, 0});
  return it != devices_.end() && std::get<0>(it->first) == adapter &&
         std::get<1>(it->first) == target;
}

Status Emulator::describe(int adapter, qv::scsiport::AdapterInfo& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (adapter < 0 || adapter >= static_cast<int>(adapters_.size()))
    return Status::failure(Outcome::kNoDevice, "no adapter " + std::to_string(adapter));
  const AdapterEntry& a = adapters_[static_cast<std::size_t>(adapter)];
  out.number = static_cast<std::uint8_t>(adapter);
  out.driver = a.driver;
  out.buses = {qv::scsiport::BusInfo{0, a.initiator_id}};
  return {};
}

// Devices come out in map order, by target and then LUN. The list is emptied even when the adapter
// does not exist.
Status Emulator::inquiry_data(int adapter, std::vector<DeviceInquiry>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  out.clear();
  if (adapter < 0 || adapter >= static_cast<int>(adapters_.size()))
    return Status::failure(Outcome::kNoDevice, "no adapter " + std::to_string(adapter));
  for (const auto& [addr, dev] : devices_) {
    if (std::get<0>(addr) != adapter) continue;
    out.push_back(
        DeviceInquiry{0, std::get<1>(addr), std::get<2>(addr), false, dev->inquiry_data()});
  }
  return {};
}

// Carries out one request from start to finish under the mutex. The order matters: a malformed
// request is not recorded, whereas one that then meets an absent target or a fault is.
void Emulator::pass_through(int adapter, PassThrough& r) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (adapter < 0 || adapter >= static_cast<int>(adapters_.size()))
    return qv::scsiport::finish_failed(r, Outcome::kAdapterError,
                                       "no adapter " + std::to_string(adapter));
  if (!qv::scsiport::check_request(r)) return;
  const auto a = static_cast<std::uint8_t>(adapter);
  RecordedCommand rec;
  rec.adapter = a;
  rec.path = r.path;
  rec.target = r.target;
  rec.lun = r.lun;
  rec.cdb.assign(r.cdb, r.cdb + r.cdb_length);
  rec.direction = r.direction;
  rec.data_length = r.data_length;
  rec.timeout_seconds = r.timeout_seconds;
  if (r.direction == qv::scsiport::Direction::kOut)
    rec.data_out.assign(r.data, r.data + std::min<std::size_t>(r.data_length, kMaxRecordedData));
  // At the limit the older half goes at once: 10000 entries become 5000, so the costly shift
  // happens once in 5000 commands and not at each one.
  if (recorded_.size() >= kMaxRecorded)
    recorded_.erase(recorded_.begin(), recorded_.begin() + kMaxRecorded / 2);
  recorded_.push_back(std::move(rec));

  // Each adapter has the single bus 0, so any other path fails like an absent target.
  if (r.path != 0 || !target_present(a, r.target))
    return qv::scsiport::finish_failed(r, Outcome::kNoDevice, "selection time-out");
  const std::uint8_t op = r.cdb[0];
  EmulatedDevice* dev = find(a, r.target, r.lun);
  if (!dev) {
    // A target that is present answers INQUIRY even for a LUN it lacks, so that a scan can go on;
    // other commands get a check condition.
    if (op == 0x12) {
      std::vector<std::uint8_t> none(36, 0);
      none[0] = 0x7F;  // no device of any type at this LUN
      // The additional length counts the bytes after byte 4: 36 - 5 = 31.
      none[4] = 31;
      return respond_data(r, none);
    }
    return respond_check(r, Sense::of(key::kIllegalRequest, asc::kLunNotSupported));
  }
  // A fault acts before the device sees the command. Cases that return replace the command's
  // result; those that break change the conditions and let it run.
  if (auto f = faults_.take(a, r.target, r.lun, op, dev->fault_position(), false)) {
    switch (f->action) {
      // Busy (08) and reservation conflict (18) are bare status bytes without sense data, hence
      // the cleared length.
      case Fault::Action::kBusy:
        r.sense_length = 0;
        return qv::scsiport::finish_completed(r, 0x08, 0);
      case Fault::Action::kConflict:
        r.sense_length = 0;
        return qv::scsiport::finish_completed(r, 0x18, 0);
      case Fault::Action::kReset:
        dev->reset();
        return qv::scsiport::finish_failed(r, Outcome::kReset, "device reset");
      case Fault::Action::kTimeout:
        return qv::scsiport::finish_failed(r, Outcome::kTimedOut, "command timed out");
      // The device then answers in its own way, as with a medium that is really gone.
      case Fault::Action::kNoMedium:
        dev->remove_medium();
        break;
      case Fault::Action::kDelay:
        // The mutex stays locked during the delay, so commands to other devices wait too.
        clock_.sleep_ms(f->delay_ms);
        break;
      case Fault::Action::kLostPosition:
        dev->lose_position();
        return respond_check(r, f->sense_for(op));
      default:
        return respond_check(r, f->sense_for(op));
    }
  }
  Context ctx(clock_, faults_, a, r.target, r.lun);
  dev->execute(r, ctx);
}

std::shared_ptr<qv::scsiport::ScsiPort> Emulator::port() {
  return std::make_shared<EmulatorPort>(*this);
}

}  // namespace qv::emul
