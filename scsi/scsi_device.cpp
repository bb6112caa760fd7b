// kestrin: SCSI devices (contract in scsi_device.h).
#include "scsi/scsi_device.h"
#include "scsi/scsi_opcodes.h"

#include <cstring>

#include "foundation/clock.h"
#include "foundation/memory.h"
#include "scsi/kestrin_object.h"

namespace scsi_op = qv::kestrin::scsi_op;

namespace {

// Every command without a data phase is built here. It goes out through the virtual
// ExecuteCommand, so a derived class's command path sees it too. Only CDB bytes 1 and 4 can be
// chosen; the block lives on the stack for this one call.
std::uint32_t send_simple(SDEV* device, std::uint8_t opcode, std::uint8_t byte1 = 0,
                          std::uint8_t byte4 = 0) {
  SCMD block;
  SCMD_Init(&block, opcode, nullptr, 0);
  block.cdb()[1] = byte1;
  block.cdb()[4] = byte4;
  return device->ExecuteCommand(&block);
}

// Copies an INQUIRY text field and removes its trailing blanks; an all-blank
// field gives the empty text.
void copy_trimmed(char* out, const std::uint8_t* field, std::size_t n) {
  // Bytes are copied before trimming, so out needs room for n + 1 bytes, the last for the
  // terminator when nothing is trimmed.
  std::memcpy(out, field, n);
  std::size_t len = n;
  while (len > 0 && (out[len - 1] == ' ' || out[len - 1] == '\0')) --len;
  out[len] = '\0';
}

// Clears n + 1 bytes of out, then copies INQUIRY bytes at..at+n-1 into it.
std::uint32_t inquiry_field(SDEV* device, char* out, std::size_t at, std::size_t n, bool trim) {
  std::memset(out, 0, n + 1);
  std::uint8_t data[SDEV::kInquiryLength];
  const std::uint32_t result = SDEV_GetInquiryInfo(device, data);
  // On failure out is left as the empty text, because it was cleared before the inquiry.
  if (result != 0) return result;
  if (trim) {
    copy_trimmed(out, data + at, n);
  } else {
    std::memcpy(out, data + at, n);
  }
  return result;
}

std::uint32_t reserve_release(SDEV* device, std::uint8_t opcode, const SDEV* other) {
  std::uint8_t byte1 = 0;
  // Bit 4 marks a reservation on behalf of another device, whose SCSI id stands in bits 1-3:
  // target 3 gives 0x10 | 0x06 = 0x16. Without other, byte 1 stays 0 and the command concerns the
  // sender itself.
  if (other) byte1 = static_cast<std::uint8_t>(0x10 | (other->target << 1));
  return send_simple(device, opcode, byte1);
}

}  // namespace

std::uint32_t SDEV::ExecuteCommand(SCMD* block) { return SDEV_ExecuteCommand(this, block); }

SDEV* SDEV_New(int target, int lun, SHA* adapter) {
  SDEV* device = qv::kestrin::new_object<SDEV>();
  return SDEV_Init(device, target, lun, adapter);
}

// Owned pointers are overwritten here, not released, so a device already in use has to pass
// through SDEV_Cleanup first.
SDEV* SDEV_Init(SDEV* device, int target, int lun, SHA* adapter) {
  device->target = static_cast<std::uint8_t>(target);
  device->lun = static_cast<std::uint8_t>(lun);
  device->adapter = adapter;
  device->last_failed = nullptr;
  device->unit_attention = 0;
  device->unit_attention_code = 0;
  device->trace_level = 0;
  device->trace_text = nullptr;
  // A zero in inquiry[8] tells SDEV_GetInquiryInfo that nothing has been fetched yet.
  std::memset(device->inquiry, 0, sizeof device->inquiry);
  return device;
}

// Releases what the device owns but not the object itself. The pointers are set to null so that no
// later call can reach the freed memory.
SDEV* SDEV_Cleanup(SDEV* device) {
  SCMD_Delete(device->last_failed);
  device->last_failed = nullptr;
  MEM_Free(device->trace_text);
  device->trace_text = nullptr;
  return device;
}

void SDEV_Delete(SDEV* device) {
  if (!device) return;
  SDEV_Cleanup(device);
  qv::kestrin::free_object(device);
}

int SDEV_IsLocatedAt(const SDEV* device, int target, int lun, const SHA* adapter) {
  return device->target == target && device->lun == lun && device->adapter == adapter ? 1 : 0;
}

// Level 1 traces failed commands, level 2 blocks about to be sent again and level 3 every attempt
// after it ran; other values trace nothing.
void SDEV_SetTraceLevel(SDEV* device, int level, int dumpData, SDEV_TRACE_FN callback,
                        std::uintptr_t user) {
  device->trace_level = static_cast<std::uint32_t>(level);
  device->trace_data = static_cast<std::uint32_t>(dumpData);
  device->trace_callback = callback;
  device->trace_user = user;
}

void SDEV_TraceThisCommand(SDEV* device, const SCMD* block) {
  // The kept text is dropped before formatting, so at most one trace is held, and none after a
  // failed allocation.
  MEM_Free(device->trace_text);
  device->trace_text = nullptr;
  char* text = SCMD_FormatAsText(block, static_cast<int>(device->trace_data));
  if (!text) return;
  // With a callback the text is handed over and trace_text stays null; SDEV_MostRecentTrace then
  // has nothing to return.
  if (device->trace_callback) {
    device->trace_callback(device->trace_user, text, device);
  } else {
    device->trace_text = text;
  }
}

// Ownership moves to the caller, who frees the text; a second call returns null until another
// trace has been kept.
char* SDEV_MostRecentTrace(SDEV* device) {
  char* text = device->trace_text;
  device->trace_text = nullptr;
  return text;
}

// Sends the block, translates a failure and repeats only while the target is busy. With 30 waits
// of a second each, a block is sent at most 31 times before SD_ERR_BUSY reaches the caller. Other
// errors, SD_ERR_BECOMING_READY included, return at once.
std::uint32_t SDEV_ExecuteCommand(SDEV* device, SCMD* block) {
  int busy_waits = 0;
  for (;;) {
    // This runs before the send, so the trace shows the block as its previous execution left it.
    if (device->trace_level == 2 && block->execution_count() != 0)
      SDEV_TraceThisCommand(device, block);
    std::uint32_t result = SCMD_Execute(block, device->target, device->lun, device->adapter);
    if (result != 0) {
      // Traced ahead of translation; a busy target therefore yields one level 1 trace for each
      // refused attempt.
      if (device->trace_level == 1) SDEV_TraceThisCommand(device, block);
      result = SDEV_TranslateStatus(device, block, result);
    }
    if (device->trace_level == 3) SDEV_TraceThisCommand(device, block);
    if (result == SD_ERR_BUSY && busy_waits < SDEV_MAX_BUSY_WAITS) {
      ++busy_waits;
      qv::sleep_ms(1000);
      // Waiting for a busy target does not count as sending the block again.
      block->set_execution_count(block->execution_count() - 1);
      continue;
    }
    return result;
  }
}

// Called only for a nonzero result. A target status not listed here, such as good status after a
// selection timeout, leaves the adapter's result unchanged.
std::uint32_t SDEV_TranslateStatus(SDEV* device, const SCMD* block, std::uint32_t result) {
  switch (block->target_status()) {
    case SCMD_TS_CHECK_CONDITION:
      return SDEV_TranslateSense(device, block);
    case SCMD_TS_CONDITION_MET:
    case SCMD_TS_INTERMEDIATE:
    case SCMD_TS_INTERMEDIATE_MET:
      return SD_ERR_CONDITION_MET;
    case SCMD_TS_BUSY:
      return SD_ERR_BUSY;
    case SCMD_TS_RESERVATION_CONFLICT:
      return SD_ERR_RESERVATION_CONFLICT;
    default:
      return result;
  }
}

std::uint32_t SDEV_TranslateSense(SDEV* device, const SCMD* block) {
  // The old copy is deleted first, so block must not be last_failed itself.
  SCMD_Delete(device->last_failed);
  device->last_failed = SCMD_ShallowCopy(block);
  // The sense key is the low half of byte 2; the upper bits are separate flags. A byte of 0x86
  // gives key 6, unit attention.
  const std::uint8_t key = SCMD_SenseData(block)[2] & 0x0F;
  // The additional sense code is the high byte and its qualifier the low one: 0x0401 is 04/01,
  // becoming ready.
  const std::uint32_t asc_ascq = SCMD_SenseCodeQual(block);
  switch (key) {
    case 0x0:
      return SD_ERR_NO_SENSE;
    case 0x1:
      return SD_ERR_RECOVERED;
    case 0x2:
      return asc_ascq == 0x0401 ? SD_ERR_BECOMING_READY : SD_ERR_NOT_READY;
    case 0x3:
      return asc_ascq == 0x7020 ? SD_ERR_MEDIUM_7020 : SD_ERR_MEDIUM;
    case 0x4:
      return SD_ERR_HARDWARE;
    case 0x5:
      return SD_ERR_ILLEGAL_REQUEST;
    case 0x6:
      // The flag and code outlast this command, so a later successful command does not hide the
      // event.
      device->unit_attention = 1;
      device->unit_attention_code = asc_ascq;
      return asc_ascq == 0x2900 ? SD_ERR_POWER_ON_RESET : SD_ERR_UNIT_ATTENTION;
    case 0x7:
      return SD_ERR_DATA_PROTECT;
    case 0x8:
      return SD_ERR_BLANK_CHECK;
    case 0xB:
      return SD_ERR_ABORTED_COMMAND;
    case 0xD:
      return SD_ERR_VOLUME_OVERFLOW;
    default:  // 0x9, 0xA, 0xC, 0xE, 0xF
      return SD_ERR_CONDITION_MET;
  }
}

// Fetches the inquiry data once into the device and serves later calls from there. The buffer must
// hold 66 bytes and is filled even on failure, so callers must check the result before trusting
// it.
std::uint32_t SDEV_GetInquiryInfo(SDEV* device, std::uint8_t* buffer) {
  std::uint32_t result = 0;
  // Byte 8 is the first character of the vendor name, so nonzero means the data is present.
  if (device->inquiry[8] == 0) {
    SCMD block;
    SCMD_Init(&block, scsi_op::kInquiry, device->inquiry, SDEV::kInquiryLength);
    block.cdb()[4] = SDEV::kInquiryLength;
    result = device->ExecuteCommand(&block);
  }
  std::memcpy(buffer, device->inquiry, SDEV::kInquiryLength);
  return result;
}

// A failed inquiry also answers 0, so 0 does not prove that the medium is fixed.
int SDEV_IsMediaRemoveable(SDEV* device) {
  std::uint8_t data[SDEV::kInquiryLength];
  if (SDEV_GetInquiryInfo(device, data) != 0) return 0;
  return (data[1] & 0x80) ? 1 : 0;
}

// Keeps the low five bits of byte 0 and drops the qualifier above them. The type is written even
// when the inquiry failed.
std::uint32_t SDEV_PeripheralType(SDEV* device, int* type) {
  std::uint8_t data[SDEV::kInquiryLength];
  const std::uint32_t result = SDEV_GetInquiryInfo(device, data);
  *type = data[0] & 0x1F;
  return result;
}

// The buffer needs 9 bytes: 8 for the name and the terminator.
std::uint32_t SDEV_VendorName(SDEV* device, char* buffer) {
  return inquiry_field(device, buffer, 8, 8, true);
}

// The buffer needs 17 bytes.
std::uint32_t SDEV_ProductName(SDEV* device, char* buffer) {
  return inquiry_field(device, buffer, 16, 16, true);
}

// The buffer needs 5 bytes; trailing blanks are kept here, unlike in the two names.
std::uint32_t SDEV_Version(SDEV* device, char* buffer) {
  return inquiry_field(device, buffer, 32, 4, false);
}

std::uint32_t SDEV_IsReady(SDEV* device) { return send_simple(device, scsi_op::kTestUnitReady); }

std::uint32_t SDEV_LockMedia(SDEV* device) {
  return send_simple(device, scsi_op::kPreventAllow, 0, 1);
}

std::uint32_t SDEV_UnlockMedia(SDEV* device) {
  return send_simple(device, scsi_op::kPreventAllow, 0, 0);
}

// With wait 0 the immediate bit is set and the target may answer before the movement ends. Mode 1
// leaves the load/eject bit clear, so the unit is stopped without ejecting.
std::uint32_t SDEV_EjectMedia(SDEV* device, int wait, int mode) {
  return send_simple(device, scsi_op::kStartStopUnit, wait == 0 ? 0x01 : 0x00,
                     mode == 1 ? 0x00 : 0x02);
}

std::uint32_t SDEV_Reserve(SDEV* device, const SDEV* other) {
  return reserve_release(device, scsi_op::kReserve, other);
}

std::uint32_t SDEV_Release(SDEV* device, const SDEV* other) {
  return reserve_release(device, scsi_op::kRelease, other);
}

std::uint32_t SDEV_GetLogInfo(SDEV* device, int page, void* buffer, std::uint32_t length) {
  // Clearing first means a reply shorter than the buffer leaves zeros behind it, not old bytes.
  if (buffer && length) std::memset(buffer, 0, length);
  SCMD block;
  SCMD_Init(&block, scsi_op::kLogSense, buffer, length);
  // The byte is used whole, so the caller combines page code and page control: 0x2E with
  // SDEV_PC_CUMULATIVE is 0x6E.
  block.cdb()[2] = static_cast<std::uint8_t>(page);
  SCMD_LoadCdbWithValue(&block, length, 7, 2);
  return device->ExecuteCommand(&block);
}

// Returns the value of the first matching parameter. A result of 0 can mean either a zero value or
// no such parameter.
std::uint32_t SDEV_GetLogParmCode(const std::uint8_t* page, std::uint32_t length,
                                  std::uint32_t parameter_code) {
  // Each parameter: code (2 bytes), control byte, length L, L value bytes.
  // Only parameters that lie wholly inside the given length are read.
  std::uint32_t at = 4;
  while (at + 4 <= length) {
    const std::uint32_t code = qv::get_be16(page + at);
    const std::uint32_t n = page[at + 3];
    // For example, a parameter at 4 with n = 4 ends at 12: it is read when length is 12, but the
    // search stops when length is 11.
    if (at + 4 + n > length) break;
    if (code == parameter_code) return SCMD_c_ScsiNumToValue(page + at + 4, static_cast<int>(n));
    at += 4 + n;
  }
  return 0;
}

std::uint32_t SDEV_SetLogInfo(SDEV* device, int page_control, void* buffer, std::uint32_t length,
                              int reset) {
  SCMD block;
  SCMD_Init(&block, scsi_op::kLogSelect, buffer, length);
  // This bit asks the target to reset its log parameters.
  if (reset) block.cdb()[1] |= 0x02;
  // SDEV_PC_* values already stand in their CDB position, so they are not shifted.
  block.cdb()[2] |= static_cast<std::uint8_t>(page_control);
  SCMD_LoadCdbWithValue(&block, length, 7, 2);
  return device->ExecuteCommand(&block);
}

std::uint32_t SDEV_ModeSense(SDEV* device, int block_descriptors, int page, void* buffer,
                             std::uint32_t length) {
  SCMD block;
  SCMD_Init(&block, scsi_op::kModeSense6, buffer, length);
  // Sets the disable-block-descriptors bit, so the page follows the mode header directly.
  if (block_descriptors == 0) block.cdb()[1] |= 0x08;
  block.cdb()[2] = static_cast<std::uint8_t>(page);
  // The length has one CDB byte, so it must not exceed 255.
  block.cdb()[4] = static_cast<std::uint8_t>(length);
  return device->ExecuteCommand(&block);
}

namespace {
// ASC/ASCQ 24/00: invalid field in CDB.
constexpr std::uint32_t kInvalidFieldInCdb = 0x2400;
}  // namespace

std::uint32_t SDEV_ModeSelect(SDEV* device, void* buffer, std::uint32_t length, int pf) {
  SCMD block;
  SCMD_Init(&block, scsi_op::kModeSelect6, buffer, length);
  if (pf) block.cdb()[1] |= 0x10;
  block.cdb()[4] = static_cast<std::uint8_t>(length);
  const std::uint32_t result = device->ExecuteCommand(&block);
  // A target that keeps to the standard refuses a MODE SELECT without the
  // page-format bit (Illegal Request, invalid field in CDB): the same page
  // data once more, with the bit.
  if (pf || result != SD_ERR_ILLEGAL_REQUEST || SCMD_SenseCodeQual(&block) != kInvalidFieldInCdb)
    return result;
  // After a successful second try, last_failed still holds the refused first block.
  SCMD again;
  SCMD_Init(&again, scsi_op::kModeSelect6, buffer, length);
  again.cdb()[1] |= 0x10;
  again.cdb()[4] = static_cast<std::uint8_t>(length);
  return device->ExecuteCommand(&again);
}
