// The SCSI device emulator: host adapters with emulated devices at their
// targets and LUNs, a fault table, a command recorder, and an injectable
// clock. It serves the SCSI port layer in-process (port()) and, through
// emulator_server.h, over a Unix socket to other processes.
//
// Configuration (load_config) is the state directory
// $QUORVANDEL_HOME/emulators/scsi/ with:
//   devices.ini   [adapter N]: driver = qvemul, initiator_id = 7
//                 [tape A:T:L]: model = <tape_models.h name>, medium = <file
//                 under media/, created blank when missing; empty: no
//                 cartridge>, capacity_mb, early_warning_kb, write_protected =
//                 yes|no, density, medium_type, ready_delay_ms, max_block
//                 [changer A:T:L], [disk A:T:L]: see changer_config.h
//   faults.ini    one fault per line (faults.h)
//   media/        the tape files (tape_medium.h)
// Adapters are numbered 0, 1, ... without gaps.
//
// Threads: every public call takes the emulator's lock; commands to all
// devices are carried out one at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "emulators/scsi/clock.h"
#include "emulators/scsi/device.h"
#include "emulators/scsi/faults.h"
#include "emulators/scsi/tape_drive.h"
#include "platform/scsiport/scsi_port.h"

namespace qv::emul {

// One command as the emulator received it.
struct RecordedCommand {
  std::uint8_t adapter = 0, path = 0, target = 0, lun = 0;
  std::vector<std::uint8_t> cdb;
  qv::scsiport::Direction direction = qv::scsiport::Direction::kNone;
  std::uint32_t data_length = 0;
  std::vector<std::uint8_t> data_out;  // the bytes of a data-out transfer
  std::uint32_t timeout_seconds = 0;
};

// "adapter:target:lun" of a devices.ini section name; false when malformed.
bool parse_device_address(const std::string& s, std::uint8_t& a, std::uint8_t& t, std::uint8_t& l);

class Emulator {
 public:
  explicit Emulator(Clock& clock) : clock_(clock) {}

  // Adds adapter `number` (the next one) with its driver name and own id.
  void add_adapter(std::string driver = "qvemul", std::uint8_t initiator_id = 7);
  // Adds a device; false when the address is taken or the adapter is missing.
  bool add_device(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun,
                  std::unique_ptr<EmulatedDevice> device);
  TapeDrive* add_tape(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun,
                      TapeDriveConfig config);
  // Reads devices.ini and faults.ini from the state directory (default
  // $QUORVANDEL_HOME/emulators/scsi); false with *error.
  bool load_config(const std::string& state_dir, std::string* error);
  static std::string default_state_dir();

  void add_fault(const Fault& f);
  void clear_faults();
  std::vector<RecordedCommand> recorded() const;
  void clear_recorded();

  // Runs f(device) under the emulator's lock; false when no device is there.
  template <class F>
  bool with_device(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun, F f) {
    std::lock_guard<std::mutex> lock(mutex_);
    EmulatedDevice* d = find(adapter, target, lun);
    if (!d) return false;
    f(*d);
    return true;
  }
  // Puts a cartridge into a tape drive (see TapeDrive::insert_medium).
  bool insert_tape(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun,
                   const std::string& path, std::string* error);

  // The port layer's calls.
  int adapter_count() const;
  qv::scsiport::Status describe(int adapter, qv::scsiport::AdapterInfo& out) const;
  qv::scsiport::Status inquiry_data(int adapter, std::vector<qv::scsiport::DeviceInquiry>& out);
  void pass_through(int adapter, qv::scsiport::PassThrough& r);

  // A port over this emulator for in-process use; the emulator must outlive it.
  std::shared_ptr<qv::scsiport::ScsiPort> port();

  Clock& clock() { return clock_; }

 private:
  using Address = std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>;
  struct AdapterEntry {
    std::string driver;
    std::uint8_t initiator_id;
  };
  EmulatedDevice* find(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun);
  bool target_present(std::uint8_t adapter, std::uint8_t target) const;

  Clock& clock_;
  mutable std::mutex mutex_;
  std::vector<AdapterEntry> adapters_;
  std::map<Address, std::unique_ptr<EmulatedDevice>> devices_;
  FaultTable faults_;
  std::vector<RecordedCommand> recorded_;
};

}  // namespace qv::emul
