// kestrin: direct-access devices (contract in direct_access.h).
#include "scsi/direct_access.h"

#include <cstring>

#include "scsi/kestrin_object.h"
#include "scsi/scsi_opcodes.h"

namespace scsi_op = qv::kestrin::scsi_op;

namespace {

// Twelve bytes hold the 4-byte MODE SENSE(6) parameter header and one 8-byte block descriptor; the
// callers here read only bytes 1 and 2.
constexpr std::uint32_t kModeHeaderLength = 12;

// Bit 0 of byte4 starts the unit and bit 1 asks for load or eject, so 0x02, with the start bit
// clear, stops the unit and ejects the medium.
std::uint32_t start_stop(DAD* dad, std::uint8_t byte4) {
  SCMD block;
  SCMD_Init(&block, scsi_op::kStartStopUnit, nullptr, 0);
  block.cdb()[4] = byte4;
  return dad->ExecuteCommand(&block);
}

// The mode parameter header of page 0 (block descriptors allowed).
std::uint32_t mode_header(DAD* dad, std::uint8_t* data) {
  std::memset(data, 0, kModeHeaderLength);
  return SDEV_ModeSense(dad, 1, 0, data, kModeHeaderLength);
}

// The table's constructor slot needs a function that returns SDEV*, and DAD_New's DAD* return type
// does not fit that pointer type.
SDEV* construct_dad(int target, int lun, SHA* adapter) { return DAD_New(target, lun, adapter); }

// Both prefixes have length 0 and there is no revision test, so SHA_c_MatchDevice accepts its
// first row for any INQUIRY data. The end row must stay last, because it alone stops that search.
constexpr SUPPORTED_DEVICE kDirectAccessDevices[] = {
    qv::kestrin::device_row("", "", nullptr, construct_dad),
    qv::kestrin::end_row(),
};

}  // namespace

std::uint32_t DAD::Format() {
  SCMD block;
  SCMD_Init(&block, scsi_op::kFormatUnit, nullptr, 0);
  return ExecuteCommand(&block);
}

std::uint32_t DAD::GetMediumType(std::uint32_t* type) {
  *type = 0;
  // The ready test comes first so that its code, not that of a failed MODE SENSE, reaches the
  // caller.
  std::uint32_t result = SDEV_IsReady(this);
  if (result != 0) return result;
  std::uint8_t data[kModeHeaderLength];
  result = mode_header(this, data);
  if (result == 0) *type = data[1];
  return result;
}

std::uint32_t DAD::Read(void* buffer, std::uint32_t length, std::uint32_t block_address,
                        std::uint32_t count) {
  SCMD block;
  SCMD_Init(&block, scsi_op::kRead6, buffer, length);
  // The mask keeps the address out of the top three bits of CDB byte 1: 0x200005 goes out as
  // 0x000005.
  SCMD_LoadCdbWithValue(&block, block_address & 0x1FFFFF, 1, 3);
  // A count of 256 is stored as 0, which READ(6) takes to mean 256 blocks; 257 would be stored as
  // 1.
  block.cdb()[4] = static_cast<std::uint8_t>(count);
  return ExecuteCommand(&block);
}

std::uint32_t DAD::Write(const void* buffer, std::uint32_t length, std::uint32_t block_address,
                         std::uint32_t count, int ten_byte) {
  SCMD block;
  // The block only reads from the buffer on a data-out command.
  void* data = const_cast<void*>(buffer);
  if (ten_byte) {
    SCMD_Init(&block, scsi_op::kWrite10, data, length);
    SCMD_LoadCdbWithValue(&block, block_address, 2, 4);
    // The count field has two bytes here, and 0 writes nothing, whereas in WRITE(6) below 0 means
    // 256 blocks.
    SCMD_LoadCdbWithValue(&block, count, 7, 2);
  } else {
    SCMD_Init(&block, scsi_op::kWrite6, data, length);
    SCMD_LoadCdbWithValue(&block, block_address & 0x1FFFFF, 1, 3);
    block.cdb()[4] = static_cast<std::uint8_t>(count);
  }
  return ExecuteCommand(&block);
}

DAD* DAD_New(int target, int lun, SHA* adapter) {
  DAD* dad = qv::kestrin::new_object<DAD>();
  return DAD_Init(dad, target, lun, adapter);
}

DAD* DAD_Init(DAD* dad, int target, int lun, SHA* adapter) {
  SDEV_Init(dad, target, lun, adapter);
  return dad;
}

DAD* DAD_Cleanup(DAD* dad) {
  SDEV_Cleanup(dad);
  return dad;
}

// Accepts null. The object must come from DAD_New, since free_object is the counterpart of
// new_object.
void DAD_Delete(DAD* dad) {
  if (!dad) return;
  DAD_Cleanup(dad);
  qv::kestrin::free_object(dad);
}

// The first value is an address, not a count: 00 03 FF FF 00 00 02 00 gives 262143 and 512, thus
// 262144 blocks or 128 MiB.
std::uint32_t DAD_Capacity(DAD* dad, std::uint32_t* last_block, std::uint32_t* block_length) {
  std::uint8_t data[8] = {};
  SCMD block;
  SCMD_Init(&block, scsi_op::kReadCapacity, data, sizeof data);
  const std::uint32_t result = dad->ExecuteCommand(&block);
  *last_block = qv::get_be32(data);
  *block_length = qv::get_be32(data + 4);
  return result;
}

std::uint32_t DAD_Erase(DAD* dad, std::uint32_t start, std::uint32_t count) {
  SCMD block;
  SCMD_Init(&block, scsi_op::kErase10, nullptr, 0);
  SCMD_LoadCdbWithValue(&block, start, 2, 4);
  SCMD_LoadCdbWithValue(&block, count, 7, 2);
  return dad->ExecuteCommand(&block);
}

std::uint32_t DAD_IsWriteProtected(DAD* dad, std::uint32_t* flag) {
  std::uint8_t data[kModeHeaderLength];
  const std::uint32_t result = mode_header(dad, data);
  // Bit 7 of byte 2 is the write-protect bit. When the command fails, *flag keeps the caller's old
  // value, so the result must be checked first.
  if (result == 0) *flag = (data[2] & 0x80) ? 1 : 0;
  return result;
}

std::uint32_t DAD_Start(DAD* dad) { return start_stop(dad, 0x01); }

std::uint32_t DAD_Stop(DAD* dad, int eject) { return start_stop(dad, eject ? 0x02 : 0x00); }

std::uint32_t DAD_EjectMedia(DAD* dad, int wait) { return SDEV_EjectMedia(dad, wait, 0); }

const SUPPORTED_DEVICE* DAD_c_SupportedDrives() { return kDirectAccessDevices; }
