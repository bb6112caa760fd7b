// kestrin: direct-access devices.
//
// DAD is the object for disks and rewritable optical drives: an SDEV with
// the plain device command path (SDEV_ExecuteCommand unchanged), the
// four-entry operation table below (virtual members, in table order) and
// exports for capacity, erase, write protection, start, stop and eject. Its
// device table DAD_c_SupportedDrives has one row with empty prefixes, so it
// drives any direct-access device a scan finds.
//
// Every operation answers the code of its command (SD or SHA codes); nothing
// is retried here beyond what the device path does. The six-byte READ and
// WRITE carry 21-bit block addresses and 8-bit counts: larger values are the
// caller's to avoid (the command goes out with the low bits).
//
// Threads: a device object has no lock; its user sends one command at a
// time.
#pragma once

#include <cstdint>

#include "scsi/kestrin_export.h"
#include "scsi/scsi_device.h"

struct QV_KESTRIN_API DAD : SDEV {
  // FORMAT UNIT without data.
  [[nodiscard]] virtual std::uint32_t Format();
  // TEST UNIT READY (its failure answers, type 0), then the medium type of
  // the mode parameter header.
  [[nodiscard]] virtual std::uint32_t GetMediumType(std::uint32_t* type);
  // READ(6) of count blocks at block into buffer (length bytes).
  [[nodiscard]] virtual std::uint32_t Read(void* buffer, std::uint32_t length, std::uint32_t block,
                                           std::uint32_t count);
  // WRITE(10) when ten_byte is set, else WRITE(6).
  [[nodiscard]] virtual std::uint32_t Write(const void* buffer, std::uint32_t length,
                                            std::uint32_t block, std::uint32_t count, int ten_byte);
};

QV_KESTRIN_API DAD* DAD_New(int target, int lun, SHA* adapter);
QV_KESTRIN_API DAD* DAD_Init(DAD* dad, int target, int lun, SHA* adapter);
QV_KESTRIN_API DAD* DAD_Cleanup(DAD* dad);
QV_KESTRIN_API void DAD_Delete(DAD* dad);
// READ CAPACITY: the last block address and the block length; both outputs
// are written whatever the answer (0 when the command failed).
[[nodiscard]] QV_KESTRIN_API std::uint32_t DAD_Capacity(DAD* dad, std::uint32_t* last_block,
                                                        std::uint32_t* block_length);
[[nodiscard]] QV_KESTRIN_API std::uint32_t DAD_Erase(DAD* dad, std::uint32_t start,
                                                     std::uint32_t count);
[[nodiscard]] QV_KESTRIN_API std::uint32_t DAD_IsWriteProtected(DAD* dad, std::uint32_t* flag);
[[nodiscard]] QV_KESTRIN_API std::uint32_t DAD_Start(DAD* dad);
[[nodiscard]] QV_KESTRIN_API std::uint32_t DAD_Stop(DAD* dad, int eject);
[[nodiscard]] QV_KESTRIN_API std::uint32_t DAD_EjectMedia(DAD* dad, int wait);
QV_KESTRIN_API const SUPPORTED_DEVICE* DAD_c_SupportedDrives();
