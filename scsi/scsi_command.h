// kestrin: SCSI command blocks.
//
// SCMD is the one request record of the device library. Every command a
// device object sends is built in an SCMD, handed to its host adapter
// (scsi/host_adapter.h) and afterwards read for its statuses and sense data.
// The record keeps the 136-byte layout of an execute-SCSI-command request
// block with an execution counter behind it:
//
//   byte  width  field
//   0     1      request code: 0 adapter inquiry, 2 execute, 3 abort, 4 reset device
//   1     1      request status (SCMD_SR_*)
//   2     1      host adapter number
//   3     1      request flags, the data direction (SCMD_FLAG_*)
//   4     4      reserved
//   8     1      target id (adapter inquiry: number of host adapters)
//   9     1      LUN (adapter inquiry: the adapter's own SCSI id)
//   10    4      data length in bytes, little-endian
//   14    1      sense allocation length, always 50
//   15    4      data buffer pointer slot (see below)
//   19    4      reserved
//   23    1      CDB length
//   24    1      host adapter status (SCMD_HA_*)
//   25    1      target status (SCMD_TS_*)
//   26    38     reserved (adapter work area)
//   64    n      CDB (n = CDB length)
//   64+n  50     sense data
//   130   2      unused
//   132   4      execution count, little-endian
//
// The data buffer belongs to the caller. A 4-byte slot cannot hold a pointer
// of this machine, so bytes 15-18 stay zero and the pointer is held in the
// `data` member beside the bytes; every other field keeps its offset.
//
// Threads: a block belongs to one caller at a time. Nothing here keeps
// shared state.
#pragma once

#include "scsi/kestrin_export.h"

#include <cstddef>
#include <cstdint>

#include "platform/byte_codec.h"

struct SHA;

struct QV_KESTRIN_API SCMD {
  static constexpr std::size_t kSize = 136;
  static constexpr std::size_t kCdbOffset = 64;
  static constexpr std::size_t kSenseLength = 50;

  std::uint8_t bytes[kSize];
  void* data;  // the caller's data buffer (never owned)

  std::uint8_t request_code() const { return bytes[0]; }
  void set_request_code(std::uint8_t v) { bytes[0] = v; }
  std::uint8_t request_status() const { return bytes[1]; }
  void set_request_status(std::uint8_t v) { bytes[1] = v; }
  std::uint8_t adapter_number() const { return bytes[2]; }
  void set_adapter_number(std::uint8_t v) { bytes[2] = v; }
  std::uint8_t request_flags() const { return bytes[3]; }
  void set_request_flags(std::uint8_t v) { bytes[3] = v; }
  std::uint8_t target() const { return bytes[8]; }
  void set_target(std::uint8_t v) { bytes[8] = v; }
  std::uint8_t lun() const { return bytes[9]; }
  void set_lun(std::uint8_t v) { bytes[9] = v; }
  std::uint32_t data_length() const { return qv::get_le32(bytes + 10); }
  void set_data_length(std::uint32_t v) { qv::put_le32(bytes + 10, v); }
  std::uint8_t sense_allocation_length() const { return bytes[14]; }
  std::uint8_t cdb_length() const { return bytes[23]; }
  std::uint8_t host_adapter_status() const { return bytes[24]; }
  void set_host_adapter_status(std::uint8_t v) { bytes[24] = v; }
  std::uint8_t target_status() const { return bytes[25]; }
  void set_target_status(std::uint8_t v) { bytes[25] = v; }
  std::uint8_t* cdb() { return bytes + kCdbOffset; }
  const std::uint8_t* cdb() const { return bytes + kCdbOffset; }
  std::uint8_t opcode() const { return bytes[kCdbOffset]; }
  std::uint32_t execution_count() const { return qv::get_le32(bytes + 132); }
  void set_execution_count(std::uint32_t v) { qv::put_le32(bytes + 132, v); }
};

// Request codes.
inline constexpr std::uint8_t SCMD_RC_HA_INQUIRY = 0x00;
inline constexpr std::uint8_t SCMD_RC_EXEC = 0x02;
inline constexpr std::uint8_t SCMD_RC_ABORT = 0x03;
inline constexpr std::uint8_t SCMD_RC_RESET_DEVICE = 0x04;

// Request status.
inline constexpr std::uint8_t SCMD_SR_PENDING = 0x00;
inline constexpr std::uint8_t SCMD_SR_COMPLETE = 0x01;
inline constexpr std::uint8_t SCMD_SR_ABORTED = 0x02;
inline constexpr std::uint8_t SCMD_SR_ERROR = 0x04;
inline constexpr std::uint8_t SCMD_SR_INVALID_REQUEST = 0x80;
inline constexpr std::uint8_t SCMD_SR_INVALID_ADAPTER = 0x81;
inline constexpr std::uint8_t SCMD_SR_NO_DEVICE = 0x82;

// Request flags (data direction).
inline constexpr std::uint8_t SCMD_FLAG_ANY = 0x00;
inline constexpr std::uint8_t SCMD_FLAG_IN = 0x08;
inline constexpr std::uint8_t SCMD_FLAG_OUT = 0x10;
inline constexpr std::uint8_t SCMD_FLAG_NONE = 0x18;

// Host adapter status.
inline constexpr std::uint8_t SCMD_HA_OK = 0x00;
inline constexpr std::uint8_t SCMD_HA_SELECTION_TIMEOUT = 0x11;
inline constexpr std::uint8_t SCMD_HA_DATA_OVERRUN = 0x12;
inline constexpr std::uint8_t SCMD_HA_BUS_FREE = 0x13;
inline constexpr std::uint8_t SCMD_HA_PHASE_FAILURE = 0x14;

// Target status.
inline constexpr std::uint8_t SCMD_TS_GOOD = 0x00;
inline constexpr std::uint8_t SCMD_TS_CHECK_CONDITION = 0x02;
inline constexpr std::uint8_t SCMD_TS_CONDITION_MET = 0x04;
inline constexpr std::uint8_t SCMD_TS_BUSY = 0x08;
inline constexpr std::uint8_t SCMD_TS_INTERMEDIATE = 0x10;
inline constexpr std::uint8_t SCMD_TS_INTERMEDIATE_MET = 0x14;
inline constexpr std::uint8_t SCMD_TS_RESERVATION_CONFLICT = 0x18;

// One entry of an opcode-to-error list for SCMD_XlateToError; the list ends
// with the entry of opcode 255, whose code is the default.
struct QV_KESTRIN_API SCMD_ERROR_ENTRY {
  std::uint8_t opcode;
  std::int32_t code;
};
static_assert(sizeof(SCMD_ERROR_ENTRY) == 8);

QV_KESTRIN_API int SCMD_Init(SCMD* block, int opcode, void* data, std::uint32_t length);
QV_KESTRIN_API SCMD* SCMD_New(int opcode, void* data, std::uint32_t length);
QV_KESTRIN_API void SCMD_Delete(SCMD* block);
QV_KESTRIN_API SCMD* SCMD_ShallowCopy(const SCMD* block);
QV_KESTRIN_API int SCMD_CdbLength(const SCMD* block);
QV_KESTRIN_API void SCMD_LoadCdbWithValue(SCMD* block, std::uint32_t value, int offset, int n);
[[nodiscard]] QV_KESTRIN_API std::uint32_t SCMD_Execute(SCMD* block, int target, int lun,
                                                        SHA* adapter);
QV_KESTRIN_API std::uint8_t* SCMD_SenseData(SCMD* block);
QV_KESTRIN_API const std::uint8_t* SCMD_SenseData(const SCMD* block);
QV_KESTRIN_API std::uint32_t SCMD_SenseCodeQual(const SCMD* block);
QV_KESTRIN_API std::int32_t SCMD_ResidualLength(const SCMD* block);
QV_KESTRIN_API std::uint32_t SCMD_GetValueFromData(const SCMD* block, int offset, int n);
QV_KESTRIN_API std::int32_t SCMD_XlateToError(const SCMD* block, const SCMD_ERROR_ENTRY* list);
QV_KESTRIN_API std::uint32_t SCMD_c_ScsiNumToValue(const std::uint8_t* bytes, int n);
QV_KESTRIN_API void SCMD_c_ValueToScsiNum(std::int32_t value, std::uint8_t* bytes, int n);
QV_KESTRIN_API double SCMD_ScsiNumToDouble(const std::uint8_t* bytes, int n);
// Returns a text the caller frees with MEM_Free, or null when it cannot be
// allocated.
QV_KESTRIN_API char* SCMD_FormatAsText(const SCMD* block, int dumpData);

namespace qv::kestrin {
// CDB length of an opcode by its group (opcode >> 5).
QV_KESTRIN_API int cdb_length_of(std::uint8_t opcode);
}  // namespace qv::kestrin
