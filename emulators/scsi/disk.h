// An emulated direct-access device (peripheral type 0, a disk, or 7, a
// rewritable optical drive) whose medium is a plain file of block_count
// blocks of block_length bytes.
//
// What it does, by command:
//   TEST UNIT READY, REQUEST SENSE, INQUIRY, FORMAT UNIT (the file is made
//   anew, all zeros), READ(6), READ(10), WRITE(6), WRITE(10), ERASE(10)
//   (the blocks become zeros), READ CAPACITY, MODE SENSE(6) (the 4-byte
//   header with the medium type and bit 7 of byte 2 for write protection,
//   and an 8-byte block descriptor unless DBD is set), START STOP UNIT,
//   PREVENT ALLOW MEDIUM REMOVAL, RESERVE, RELEASE. Anything else is Illegal
//   Request 20/00.
//
// States: a medium that was never formatted (its file missing) answers
// reads, writes and READ CAPACITY with Medium Error 31/00; a stopped unit
// Not Ready 04/02; an ejected medium Not Ready 3A/00 until START STOP UNIT
// loads it again. A block beyond the medium is Illegal Request 21/00, a
// write to a protected medium Data Protect 27/00. Power on / reset (29/00)
// after start and reset().
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "emulators/scsi/device.h"

namespace qv::emul {

struct DiskConfig {
  std::string path;  // the medium file
  std::uint32_t block_length = 512;
  std::uint32_t block_count = 2048;
  std::uint8_t type = 0;         // peripheral type: 0 disk, 7 optical
  std::uint8_t medium_type = 0;  // mode parameter header byte 1
  bool removable = false;
  bool write_protected = false;
  std::string vendor = "QVEMUL", product = "DISK", revision = "0100";
};

class Disk : public EmulatedDevice {
 public:
  explicit Disk(DiskConfig config);

  std::uint8_t peripheral_type() const override { return config_.type; }
  std::vector<std::uint8_t> inquiry_data() const override;
  void execute(qv::scsiport::PassThrough& r, DeviceContext& ctx) override;
  void reset() override { unit_attention_ = 0x2900; }
  void remove_medium() override { present_ = false; }

 private:
  void check(qv::scsiport::PassThrough& r, const Sense& s);
  void transfer(qv::scsiport::PassThrough& r, std::uint64_t block, std::uint32_t count, bool write);
  bool formatted() const;

  DiskConfig config_;
  bool present_ = true;
  bool started_ = true;
  std::optional<std::uint16_t> unit_attention_;
  Sense last_sense_;
};

}  // namespace qv::emul
