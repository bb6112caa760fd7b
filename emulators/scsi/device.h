// The emulated SCSI device: what every emulated kind (tape drive now, media
// changer and disk later) offers the emulator. A device is called by one
// thread at a time (the emulator holds its lock around every call).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "emulators/scsi/clock.h"
#include "emulators/scsi/faults.h"
#include "emulators/scsi/sense.h"
#include "platform/scsiport/scsi_port.h"

namespace qv::emul {

// What the emulator offers a device while it executes one command.
class DeviceContext {
 public:
  virtual ~DeviceContext() = default;
  virtual Clock& clock() = 0;
  // A fault tied to the block the device is about to transfer: consumed and
  // returned when one matches (this device, the command's opcode, the block).
  virtual std::optional<Fault> block_fault(std::uint8_t opcode, std::uint64_t block) = 0;
};

class EmulatedDevice {
 public:
  virtual ~EmulatedDevice() = default;
  virtual std::uint8_t peripheral_type() const = 0;
  // The standard INQUIRY data (at least 36 bytes).
  virtual std::vector<std::uint8_t> inquiry_data() const = 0;
  // Executes a validated request and fills its result (finish_completed).
  virtual void execute(qv::scsiport::PassThrough& r, DeviceContext& ctx) = 0;
  // The position that faults without a data block compare with (-1: none).
  virtual std::int64_t fault_position() const { return -1; }
  // A bus or device reset: the device reports power on / reset next.
  virtual void reset() = 0;
  // The medium goes away (a fault, or an operator).
  virtual void remove_medium() = 0;
  // A failed positioning left the device not knowing where it is (tapes).
  virtual void lose_position() {}
};

// Completes r with Check Condition and the sense (29 bytes, device bytes from
// `device_bytes` at sense bytes 14-28 when given); `moved` data bytes went.
void respond_check(qv::scsiport::PassThrough& r, const Sense& s, std::uint32_t moved = 0,
                   const std::uint8_t* device_bytes = nullptr);
// Completes r with Good, copying min(answer size, data length) bytes in.
void respond_data(qv::scsiport::PassThrough& r, const std::vector<std::uint8_t>& answer);
void respond_good(qv::scsiport::PassThrough& r, std::uint32_t moved = 0);

// Standard INQUIRY data: type, removable flag and the blank-padded names.
std::vector<std::uint8_t> build_inquiry(std::uint8_t type, bool removable,
                                        const std::string& vendor, const std::string& product,
                                        const std::string& revision);

}  // namespace qv::emul
