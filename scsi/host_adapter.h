// kestrin: host adapters.
//
// SHA is the host adapter object: one per SCSI adapter of the machine,
// reached through the platform's SCSI port layer (platform/scsiport). It
// carries out request blocks (scsi/scsi_command.h), maps their outcome to
// SHA codes, and finds devices by scanning targets and LUNs and matching
// their INQUIRY data against a device table.
//
// Device tables are arrays of SUPPORTED_DEVICE rows ending with the row whose
// vendor is "**END**". A row is the 36-byte layout
//
//   byte  width  field
//   0     9      vendor prefix, NUL-terminated ("" matches every vendor)
//   9     17     product prefix, NUL-terminated ("" matches every product)
//   26    2      padding
//   28    4      revision test slot
//   32    4      constructor slot
//
// The two function slots cannot hold this machine's pointers: they stay zero
// in `bytes` and the functions are held in the members beside them.
//
// Outcome of a pass-through in the request block (SHA_DoRequest):
//   target answered Good                 request status 0x01
//   target answered another status       0x04, target status and 50 sense bytes
//   nothing answered (selection)         0x04, host adapter status 0x11
//   bus or device reset during the call  0x04, host adapter status 0x13
//   time-out, transport failure          0x04, host adapter status 0x00
//   request refused by the port layer    0x80
//   adapter that could not be opened     0x00 (the block was not sent)
// Abort and reset-device requests have no counterpart in the port layer and
// end with 0x80. A data-in transfer shorter than the data length leaves
// zeros, never old bytes, behind the bytes that arrived.
//
// Threads: an adapter object has no lock; its lazy open and its retry
// switch are not guarded. Devices share the adapter and never free it.
#pragma once

#include "scsi/kestrin_export.h"

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/scsiport/scsi_port.h"
#include "scsi/kestrin_errors.h"
#include "scsi/scsi_command.h"

struct SDEV;
struct SHA;

// Revision test: gets the 4 revision bytes of the INQUIRY data.
using SHA_REVISION_TEST = int (*)(const std::uint8_t* revision);
using SHA_DEVICE_CONSTRUCTOR = SDEV* (*)(int target, int lun, SHA* adapter);

struct QV_KESTRIN_API SUPPORTED_DEVICE {
  static constexpr std::size_t kSize = 36;
  static constexpr std::size_t kVendorOffset = 0;
  static constexpr std::size_t kVendorField = 9;
  static constexpr std::size_t kProductOffset = 9;
  static constexpr std::size_t kProductField = 17;

  std::uint8_t bytes[kSize];
  SHA_REVISION_TEST revision_test;
  SHA_DEVICE_CONSTRUCTOR constructor;

  const char* vendor() const { return reinterpret_cast<const char*>(bytes + kVendorOffset); }
  const char* product() const { return reinterpret_cast<const char*>(bytes + kProductOffset); }
  bool is_end() const;
};

namespace qv::kestrin {

// Builds a row at compile time; prefixes longer than their field are cut.
constexpr SUPPORTED_DEVICE device_row(const char* vendor, const char* product,
                                      SHA_REVISION_TEST test, SHA_DEVICE_CONSTRUCTOR ctor) {
  SUPPORTED_DEVICE row{};
  for (std::size_t i = 0; vendor[i] && i < SUPPORTED_DEVICE::kVendorField - 1; ++i)
    row.bytes[SUPPORTED_DEVICE::kVendorOffset + i] = static_cast<std::uint8_t>(vendor[i]);
  for (std::size_t i = 0; product[i] && i < SUPPORTED_DEVICE::kProductField - 1; ++i)
    row.bytes[SUPPORTED_DEVICE::kProductOffset + i] = static_cast<std::uint8_t>(product[i]);
  row.revision_test = test;
  row.constructor = ctor;
  return row;
}
constexpr SUPPORTED_DEVICE end_row() { return device_row("**END**", "", nullptr, nullptr); }

}  // namespace qv::kestrin

// Pass-through data direction of opcodes 0x00-0xBF: 0 data out, 1 data in.
extern QV_KESTRIN_API const std::uint8_t SHA_OpcodeDirection[192];

// Direction used for any opcode: the table for 0x00-0xBF; vendor opcodes
// 0xC0-0xFF are data out only when the block says so (request flags 0x10),
// data in otherwise. Never reads outside the table.
QV_KESTRIN_API int SHA_DirectionOf(const SCMD* block);

struct QV_KESTRIN_API SHA {
  static constexpr int kActiveSlots = 16;

  std::uint32_t retry = 0;  // retry switch: selection time-outs are retried while set
  // The device handle: the port adapter, opened at the first execute request.
  // `open_failed` keeps a failed open, which is not retried.
  std::unique_ptr<qv::scsiport::ScsiAdapter> port;
  bool open_failed = false;
  SCMD* active[kActiveSlots] = {};
  char name[32] = {};
  char manager_name[32] = {};
  std::uint8_t own_id = 0;
  std::uint8_t number = 0;
  std::uint32_t reserved = 0;

  SHA() = default;
  SHA(const SHA&) = delete;
  SHA& operator=(const SHA&) = delete;
};

using SHA_FOUND_FN = void (*)(void* user, const SUPPORTED_DEVICE* row, SHA* adapter, int target,
                              int lun, const std::uint8_t* inquiry);

QV_KESTRIN_API SHA* SHA_New(std::uint32_t* error, int adapter_number);
QV_KESTRIN_API void SHA_Delete(SHA* adapter);
QV_KESTRIN_API void SHA_DoRequest(SHA* adapter, SCMD* block);
[[nodiscard]] QV_KESTRIN_API std::uint32_t SHA_SendCommand(SHA* adapter, SCMD* block);
QV_KESTRIN_API int SHA_Count(SHA* adapter);
QV_KESTRIN_API int SHA_TargetId(const SHA* adapter);
QV_KESTRIN_API char* SHA_Name(const SHA* adapter, char* buffer);
QV_KESTRIN_API char* SHA_ManagerName(const SHA* adapter, char* buffer);
[[nodiscard]] QV_KESTRIN_API std::uint32_t SHA_LookForDevice(SHA* adapter,
                                                             const SUPPORTED_DEVICE* table,
                                                             SHA_FOUND_FN found, void* user,
                                                             int target, int lun,
                                                             std::uint8_t* inquiry);
[[nodiscard]] QV_KESTRIN_API std::uint32_t SHA_ScanForDevices(SHA* adapter,
                                                              const SUPPORTED_DEVICE* table,
                                                              SHA_FOUND_FN found, void* user,
                                                              int highest_lun);
QV_KESTRIN_API const SUPPORTED_DEVICE* SHA_c_MatchDevice(const SUPPORTED_DEVICE* table,
                                                         const std::uint8_t* inquiry);
QV_KESTRIN_API void SHA_ResetTarget(SHA* adapter, int target);
QV_KESTRIN_API void SHA_AbortActiveRequests(SHA* adapter);

// Internal steps, visible for the library's own layers and tests.
QV_KESTRIN_API void SHA_Init(SHA* adapter, std::uint32_t* error, int adapter_number);
QV_KESTRIN_API void SHA_ReadAdapterInfo(SHA* adapter);
QV_KESTRIN_API int SHA_CountAdapters();
QV_KESTRIN_API void SHA_Cleanup(SHA* adapter);
// The SHA code of a request block's outcome (request, host adapter and
// target status), before any selection retry.
[[nodiscard]] QV_KESTRIN_API std::uint32_t SHA_MapStatus(const SCMD* block);
