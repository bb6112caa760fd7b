// kestrin: result codes.
//
// The device library answers plain 32-bit codes, not error records: 0 for
// success, else module << 16 | number, with the modules 15 SHA (host
// adapters), 16 SD (SCSI devices), 17 TD (tape drives) and 18 MC (media
// changers). Codes of a lower layer pass through where an upper one has
// nothing better to say; callers that need error records make them.
#pragma once

#include <cstdint>

namespace qv::kestrin {
inline constexpr std::uint32_t code(std::uint32_t module, std::uint32_t number) {
  return (module << 16) | number;
}
inline constexpr std::uint32_t kModuleSHA = 15;
inline constexpr std::uint32_t kModuleSD = 16;
inline constexpr std::uint32_t kModuleTD = 17;
inline constexpr std::uint32_t kModuleMC = 18;
}  // namespace qv::kestrin

// Host adapter (SHA-n).
inline constexpr std::uint32_t SHA_ERR_NO_DEVICE = qv::kestrin::code(15, 3);
inline constexpr std::uint32_t SHA_ERR_NO_MATCH = qv::kestrin::code(15, 4);
inline constexpr std::uint32_t SHA_ERR_BAD_ADAPTER = qv::kestrin::code(15, 5);
inline constexpr std::uint32_t SHA_ERR_INVALID_REQUEST = qv::kestrin::code(15, 6);
inline constexpr std::uint32_t SHA_ERR_SELECTION_TIMEOUT = qv::kestrin::code(15, 7);
inline constexpr std::uint32_t SHA_ERR_BUS_FAILURE = qv::kestrin::code(15, 8);
inline constexpr std::uint32_t SHA_ERR_DATA_OVERRUN = qv::kestrin::code(15, 10);
inline constexpr std::uint32_t SHA_ERR_COMMAND_FAILED = qv::kestrin::code(15, 11);
inline constexpr std::uint32_t SHA_ERR_ABORTED = qv::kestrin::code(15, 12);
inline constexpr std::uint32_t SHA_ERR_NOT_SENT = qv::kestrin::code(15, 13);
inline constexpr std::uint32_t SHA_ERR_ADAPTER = qv::kestrin::code(15, 14);

// SCSI device (SD-n).
inline constexpr std::uint32_t SD_ERR_CONDITION_MET = qv::kestrin::code(16, 1);
inline constexpr std::uint32_t SD_ERR_NOT_READY = qv::kestrin::code(16, 2);
inline constexpr std::uint32_t SD_ERR_BECOMING_READY = qv::kestrin::code(16, 3);
inline constexpr std::uint32_t SD_ERR_POWER_ON_RESET = qv::kestrin::code(16, 4);
inline constexpr std::uint32_t SD_ERR_UNIT_ATTENTION = qv::kestrin::code(16, 5);
inline constexpr std::uint32_t SD_ERR_BUSY = qv::kestrin::code(16, 6);
inline constexpr std::uint32_t SD_ERR_RESERVATION_CONFLICT = qv::kestrin::code(16, 7);
inline constexpr std::uint32_t SD_ERR_ILLEGAL_REQUEST = qv::kestrin::code(16, 8);
inline constexpr std::uint32_t SD_ERR_DATA_PROTECT = qv::kestrin::code(16, 9);
inline constexpr std::uint32_t SD_ERR_MEDIUM = qv::kestrin::code(16, 10);
inline constexpr std::uint32_t SD_ERR_HARDWARE = qv::kestrin::code(16, 11);
inline constexpr std::uint32_t SD_ERR_BLANK_CHECK = qv::kestrin::code(16, 12);
inline constexpr std::uint32_t SD_ERR_ABORTED_COMMAND = qv::kestrin::code(16, 13);
inline constexpr std::uint32_t SD_ERR_VOLUME_OVERFLOW = qv::kestrin::code(16, 14);
inline constexpr std::uint32_t SD_ERR_NO_SENSE = qv::kestrin::code(16, 15);
inline constexpr std::uint32_t SD_ERR_RECOVERED = qv::kestrin::code(16, 16);
inline constexpr std::uint32_t SD_ERR_MEDIUM_7020 = qv::kestrin::code(16, 17);

// Tape drive (TD-n).
inline constexpr std::uint32_t TD_ERR_NOT_SUPPORTED = qv::kestrin::code(17, 1);
inline constexpr std::uint32_t TD_ERR_EARLY_WARNING = qv::kestrin::code(17, 2);
inline constexpr std::uint32_t TD_ERR_HARDWARE = qv::kestrin::code(17, 3);
inline constexpr std::uint32_t TD_ERR_HARDWARE_POSITIONING = qv::kestrin::code(17, 4);
inline constexpr std::uint32_t TD_ERR_HARDWARE_WRITING = qv::kestrin::code(17, 5);
inline constexpr std::uint32_t TD_ERR_HARDWARE_READING = qv::kestrin::code(17, 6);
inline constexpr std::uint32_t TD_ERR_MEDIUM = qv::kestrin::code(17, 7);
inline constexpr std::uint32_t TD_ERR_MEDIUM_POSITIONING = qv::kestrin::code(17, 8);
inline constexpr std::uint32_t TD_ERR_MEDIUM_READING = qv::kestrin::code(17, 9);
inline constexpr std::uint32_t TD_ERR_MEDIUM_WRITING = qv::kestrin::code(17, 10);
inline constexpr std::uint32_t TD_ERR_FILEMARK = qv::kestrin::code(17, 11);
inline constexpr std::uint32_t TD_ERR_BLANK_CHECK = qv::kestrin::code(17, 12);
inline constexpr std::uint32_t TD_ERR_VOLUME_OVERFLOW = qv::kestrin::code(17, 13);
inline constexpr std::uint32_t TD_ERR_NO_RESIDUE = qv::kestrin::code(17, 15);
inline constexpr std::uint32_t TD_ERR_ILLEGAL_LENGTH = qv::kestrin::code(17, 16);
// READ POSITION answered "block position unknown" (BPU): the drive does not
// know where it is, and its block fields say nothing.
inline constexpr std::uint32_t TD_ERR_POSITION_UNKNOWN = qv::kestrin::code(17, 17);
