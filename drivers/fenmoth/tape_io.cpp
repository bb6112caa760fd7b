/*
 * Turns record, file mark and spacing calls into commands of a kestrin tape device and sorts the
 * device's codes into outcomes (a ReadResult, a flag) and error records. Reading and writing go
 * through variable_mode first, which sends block size 0 once and remembers it in variable_. ready
 * and unload clear that flag, so the setting is sent again after a reset or a change of medium.
 * File marks, spacing and rewinding do not depend on the block mode and skip it.
 */
#include "drivers/fenmoth/tape_io.h"

#include "drivers/fenmoth/media_format.h"
#include "foundation/error_record.h"
#include "scsi/tape_drive.h"

namespace qv::fenmoth {

ERRREC* kestrin_error(std::uint32_t code) {
  if (code == 0) return nullptr;
  return EH_New(code, nullptr, "");
}

namespace {

bool attention(std::uint32_t code) {
  return code == SD_ERR_UNIT_ATTENTION || code == SD_ERR_POWER_ON_RESET;
}

}  // namespace

ERRREC* KestrinTapeIo::ready() {
  // A loaded or changed medium answers its unit attention first; after a
  // reset the drive may also have forgotten its block mode.
  std::uint32_t code = 0;
  // Each attention answer clears variable_ and asks again, at most four times; a fourth one stays
  // in code and is returned as the error.
  for (int i = 0; i < 4; ++i) {
    code = SDEV_IsReady(drive_);
    if (!attention(code)) break;
    variable_ = false;
  }
  if (code != 0) return kestrin_error(code);
  return variable_mode();
}

ERRREC* KestrinTapeIo::variable_mode() {
  if (variable_) return nullptr;
  (void)drive_->PrepareMedia();
  if (std::uint32_t code = drive_->SetBlockSize(0)) return kestrin_error(code);
  // Set only after the device accepted the size, so a failed attempt is repeated by the next call.
  variable_ = true;
  return nullptr;
}

ERRREC* KestrinTapeIo::read_record(std::uint8_t* buffer, std::uint32_t room, std::uint32_t* length,
                                   ReadResult* what) {
  *length = 0;
  *what = ReadResult::kRecord;
  if (ERRREC* e = variable_mode()) return e;
  std::uint32_t code = drive_->Read(buffer, room);
  switch (code) {
    case 0:
      *length = room;
      return nullptr;
    case TD_ERR_FILEMARK:
      *what = ReadResult::kFilemark;
      return nullptr;
    case TD_ERR_BLANK_CHECK:
      *what = ReadResult::kEndOfData;
      return nullptr;
    // A record that differs from room in length is no failure here. With room 65,536 and a
    // 4,096-byte record the residue is 61,440, which gives length 4,096; a negative residue means
    // the record was longer than room.
    case TD_ERR_ILLEGAL_LENGTH: {
      std::int32_t residue = 0;
      if (std::uint32_t c = TDRV_ResidualCount(drive_, &residue)) return kestrin_error(c);
      if (residue < 0) {
        *what = ReadResult::kTooLong;
        *length = room;
      } else {
        *length = room - static_cast<std::uint32_t>(residue);
      }
      return nullptr;
    }
    default:
      return kestrin_error(code);
  }
}

ERRREC* KestrinTapeIo::write_record(const std::uint8_t* data, std::uint32_t length) {
  if (ERRREC* e = variable_mode()) return e;
  std::uint32_t code = drive_->Write(data, length);
  if (code == TD_ERR_EARLY_WARNING || code == TD_ERR_VOLUME_OVERFLOW)
    return EH_New(MD_ERR_END_OF_MEDIUM, nullptr, "");
  return kestrin_error(code);
}

ERRREC* KestrinTapeIo::write_filemark() {
  std::uint32_t code = TDRV_WriteFileMark(drive_, 1);
  if (code == TD_ERR_EARLY_WARNING || code == TD_ERR_VOLUME_OVERFLOW)
    return EH_New(MD_ERR_END_OF_MEDIUM, nullptr, "");
  return kestrin_error(code);
}

ERRREC* KestrinTapeIo::rewind() { return kestrin_error(drive_->Rewind(0)); }

ERRREC* KestrinTapeIo::space_filemarks(std::int32_t count, bool* end_of_data) {
  *end_of_data = false;
  if (count == 0) return nullptr;
  std::uint32_t code = TDRV_SpaceFileMark(drive_, count);
  if (code == TD_ERR_BLANK_CHECK) {
    *end_of_data = true;
    return nullptr;
  }
  return kestrin_error(code);
}

ERRREC* KestrinTapeIo::space_records(std::int32_t count, bool* stopped) {
  *stopped = false;
  if (count == 0) return nullptr;
  std::uint32_t code = drive_->SpaceBlocks(count);
  // A file mark ends the move early, so the caller must check *stopped even when the result is
  // null.
  if (code == TD_ERR_BLANK_CHECK || code == TD_ERR_FILEMARK) {
    *stopped = true;
    return nullptr;
  }
  return kestrin_error(code);
}

ERRREC* KestrinTapeIo::unload() {
  // Cleared before the eject, so the mode is set again even if the eject fails.
  variable_ = false;
  return kestrin_error(TDRV_EjectTape(drive_, 1));
}

bool KestrinTapeIo::capacity_kb(std::uint32_t* total, std::uint32_t* remaining) {
  return drive_->GetCapacity(0, total) == 0 && drive_->GetRemainingCapacity(0, remaining) == 0;
}

}  // namespace qv::fenmoth
