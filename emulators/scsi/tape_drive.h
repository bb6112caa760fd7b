// An emulated tape drive (peripheral type 1) of one model, with its medium
// kept as a tape file (tape_medium.h).
//
// What it does, by command:
//   TEST UNIT READY, REQUEST SENSE, INQUIRY, READ BLOCK LIMITS, REWIND, READ(6),
//   WRITE(6), WRITE FILEMARKS, SPACE (blocks, filemarks, end of data), ERASE,
//   LOAD UNLOAD, LOCATE, READ POSITION (short form), MODE SENSE(6) and
//   MODE SELECT(6) (block descriptor; pages 0x0F data compression for models
//   that have it, 0x10 device configuration, 0x11 medium partition), LOG SENSE
//   (pages 0x00, 0x02, 0x03, 0x31) and LOG SELECT, PREVENT ALLOW MEDIUM
//   REMOVAL, RESERVE, RELEASE. Anything else is Illegal Request 20/00.
// The 8200SX model also has its vendor positioning commands: 0x06 reads a
// 10-byte position (block number big-endian in bytes 0-3, the rest zero) and
// 0x07 locates to such a position sent as 10 bytes of data out.
// One partition per medium: a partition other than 0 is Illegal Request.
//
// Personalities by the model's drive object: the quarter-inch drives that
// seek have 0x0C (seek to the block in CDB bytes 2-4) and 0x02 (a 3-byte
// position); some switch a format mode with log page 0x32; the 8205 and 8505
// have the vendor mode page 0x22 (write counters) and their read and write
// log pages carry the byte count as a 5-byte number at page bytes 29-33;
// the half-inch 87 series carries it as an 8-byte number at 48-55, its
// compression ratios on log page 0x32, and what remains, in 4 KB units, in
// sense bytes 25-28. Log pages 0x30 (as 0x02), 0x33, 0x39 and 0x3E answer
// for every model.
//
// Sense (fixed format, 29 bytes). Device bytes:
//   14      bit 0 compression capable, bit 1 compression on
//   16-18   error counter of the current direction (recovered errors)
//   19      bit 1 cleaning requested      21  bit 3 cleaning requested
//   23-25   remaining capacity in KB (at most 0x7FFFFF)
// REQUEST SENSE with CDB byte 5 bit 7 clears the error counters.
//
// Positions count objects (blocks and filemarks) from 0 at the beginning.
// Early warning: once the records on the medium reach capacity minus the
// early-warning zone, every WRITE and WRITE FILEMARKS completes and then
// reports No Sense with EOM (00/02), information 0. A write that does not fit
// before the physical end writes what fits and reports Volume Overflow with EOM
// and the residue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "emulators/scsi/device.h"
#include "emulators/scsi/tape_medium.h"
#include "emulators/scsi/tape_models.h"

namespace qv::emul {

struct TapeDriveConfig {
  TapeModel model;
  std::uint32_t max_block = 256 * 1024;
  std::uint32_t min_block = 1;
  // Time a drive needs after a load until it is ready (Not Ready 04/01 until then).
  std::uint32_t ready_delay_ms = 0;
  // Options of a medium created on insertion when its file is missing.
  TapeMediumOptions blank;
};

class TapeDrive : public EmulatedDevice {
 public:
  explicit TapeDrive(TapeDriveConfig config);

  std::uint8_t peripheral_type() const override { return 1; }
  std::vector<std::uint8_t> inquiry_data() const override;
  void execute(qv::scsiport::PassThrough& r, DeviceContext& ctx) override;
  std::int64_t fault_position() const override;
  void reset() override;
  void remove_medium() override;
  void lose_position() override { position_known_ = false; }

  // Puts a cartridge into the drive and loads it (created blank when the file
  // is missing); the drive then reports medium changed (28/00). False with
  // *error when the file is not a tape.
  bool insert_medium(const std::string& path, Clock& clock, std::string* error);
  bool has_medium() const { return medium_ != nullptr; }
  std::uint64_t position() const { return pos_; }
  TapeMedium* medium() { return medium_.get(); }
  void set_cleaning_requested(bool on) { cleaning_ = on; }
  std::uint32_t block_length() const { return block_length_; }

 private:
  struct Counters {
    std::uint64_t bytes = 0;
    std::uint32_t corrected = 0;
    std::uint32_t uncorrected = 0;
  };

  std::optional<Sense> not_ready(Clock& clock) const;
  void check(qv::scsiport::PassThrough& r, const Sense& s, std::uint32_t moved = 0);
  bool in_early_warning() const;
  void device_bytes(std::uint8_t* out) const;

  void do_read(qv::scsiport::PassThrough& r, DeviceContext& ctx);
  void do_write(qv::scsiport::PassThrough& r, DeviceContext& ctx);
  void do_write_filemarks(qv::scsiport::PassThrough& r);
  void do_space(qv::scsiport::PassThrough& r);
  void do_locate(qv::scsiport::PassThrough& r);
  void do_read_position(qv::scsiport::PassThrough& r);
  void do_erase(qv::scsiport::PassThrough& r);
  void do_load_unload(qv::scsiport::PassThrough& r, Clock& clock);
  void do_request_sense(qv::scsiport::PassThrough& r);
  void do_mode_sense(qv::scsiport::PassThrough& r);
  void do_mode_select(qv::scsiport::PassThrough& r);
  void do_log_sense(qv::scsiport::PassThrough& r);
  void do_log_select(qv::scsiport::PassThrough& r);
  void do_block_limits(qv::scsiport::PassThrough& r);
  void do_vendor_position(qv::scsiport::PassThrough& r);
  std::vector<std::uint8_t> mode_page(std::uint8_t page) const;
  void report_write_end(qv::scsiport::PassThrough& r, std::uint32_t moved);

  TapeDriveConfig config_;
  std::unique_ptr<TapeMedium> medium_;
  bool loaded_ = false;
  std::uint64_t ready_at_ms_ = 0;
  std::uint64_t pos_ = 0;
  bool position_known_ = true;      // false: READ POSITION answers BPU
  std::uint32_t block_length_ = 0;  // 0: variable-block mode
  std::uint8_t density_ = 0;
  std::uint8_t buffered_mode_ = 1;
  bool compression_ = false;
  bool prevent_removal_ = false;
  bool cleaning_ = false;
  bool last_was_write_ = false;
  int format_mode_ = 2;  // the quarter-inch format mode of log page 0x32
  std::optional<std::uint16_t> unit_attention_;
  Counters read_, write_;
};

}  // namespace qv::emul
