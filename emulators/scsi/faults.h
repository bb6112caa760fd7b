// Faults of the emulated devices, given as data: one line of key=value words
// per fault, from a file (faults.ini in the emulator's state directory, read
// at start), from the daemon's control message, or through Emulator::add_fault.
//
//   adapter=0 target=2 lun=0 opcode=0x08 block=5 after=0 times=1 action=medium-error
//
// adapter/target/lun/opcode/block absent: any. after=N lets N matches pass
// first (a fault in the middle of a job); times=N fires N times (-1: always).
// Actions:
//   medium-error      Check Condition, Medium Error (read 11/00, write 0C/00,
//                     positioning 15/01)
//   hardware-error    Check Condition, Hardware Error 44/00
//   recovered         the command succeeds and then reports Recovered Error 17/00
//   sense=K/AA/QQ     Check Condition with that sense key and ASC/ASCQ (hex)
//   busy              target status Busy
//   conflict          target status Reservation Conflict
//   reset             the command ends with a reset; the device then reports
//                     power on / reset (29/00)
//   no-medium         the medium goes away before the command runs
//   lost-position     Check Condition, Medium Error 15/01 (positioning error),
//                     and a tape drive no longer knows its block position:
//                     READ POSITION answers BPU until a rewind, a load or a
//                     LOCATE that succeeds
//   timeout           the command does not complete (outcome timed out)
//   delay=MS          the command takes MS milliseconds longer (emulator clock)
// (sense= and delay= may stand alone or after action=.)
// A fault with a block and a sense action (medium-error, hardware-error,
// recovered, sense) fires when a READ or WRITE transfers that block; every
// other fault fires at the start of a command, comparing block (when given)
// with the device's position then.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulators/scsi/sense.h"

namespace qv::emul {

struct Fault {
  enum class Action {
    kMediumError,
    kHardwareError,
    kRecovered,
    kSense,
    kBusy,
    kConflict,
    kReset,
    kNoMedium,
    kLostPosition,
    kTimeout,
    kDelay
  };
  int adapter = -1, target = -1, lun = -1;
  int opcode = -1;
  std::int64_t block = -1;
  int after = 0;
  int times = 1;
  Action action = Action::kMediumError;
  std::uint8_t sense_key = 0;
  std::uint16_t sense_code = 0;
  std::uint32_t delay_ms = 0;

  bool is_block_fault() const;
  // The sense this fault reports for a command with this opcode.
  Sense sense_for(std::uint8_t opcode) const;
};

// Parses one fault line; nullopt with *error set when it is malformed.
std::optional<Fault> parse_fault(const std::string& line, std::string* error);
// Parses a file's text: one fault per non-empty, non-comment line.
bool parse_faults(const std::string& text, std::vector<Fault>& out, std::string* error);

// The faults in force. Not thread-safe: the emulator guards it.
class FaultTable {
 public:
  void add(const Fault& f) { faults_.push_back(f); }
  void clear() { faults_.clear(); }
  std::size_t size() const { return faults_.size(); }
  // Consumes and returns the first fault that matches; block_faults selects
  // the per-block kind (block must then equal `block`) or the command-start
  // kind (block, when given, must equal `block`, which may be -1).
  std::optional<Fault> take(int adapter, int target, int lun, std::uint8_t opcode,
                            std::int64_t block, bool block_faults);

 private:
  std::vector<Fault> faults_;
};

}  // namespace qv::emul
