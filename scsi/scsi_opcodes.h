// kestrin: the SCSI operation codes the library sends, named once for all
// its layers (adapter, device, tape drive, media changer, direct-access device). Internal to the
// library.
#pragma once

#include <cstdint>

namespace qv::kestrin::scsi_op {

inline constexpr std::uint8_t kTestUnitReady = 0x00;
inline constexpr std::uint8_t kRewind = 0x01;
inline constexpr std::uint8_t kRequestSense = 0x03;
inline constexpr std::uint8_t kReadBlockLimits = 0x05;
inline constexpr std::uint8_t kReassignBlocks = 0x07;
inline constexpr std::uint8_t kRead6 = 0x08;
inline constexpr std::uint8_t kWrite6 = 0x0A;
inline constexpr std::uint8_t kSeekBlock = 0x0C;
inline constexpr std::uint8_t kWriteFilemarks = 0x10;
inline constexpr std::uint8_t kSpace = 0x11;
inline constexpr std::uint8_t kInquiry = 0x12;
inline constexpr std::uint8_t kModeSelect6 = 0x15;
inline constexpr std::uint8_t kReserve = 0x16;
inline constexpr std::uint8_t kRelease = 0x17;
inline constexpr std::uint8_t kErase = 0x19;
inline constexpr std::uint8_t kModeSense6 = 0x1A;
inline constexpr std::uint8_t kLoadUnload = 0x1B;  // START STOP UNIT on other devices
inline constexpr std::uint8_t kStartStopUnit = 0x1B;
inline constexpr std::uint8_t kPreventAllow = 0x1E;
inline constexpr std::uint8_t kRead10 = 0x28;
inline constexpr std::uint8_t kWrite10 = 0x2A;
inline constexpr std::uint8_t kLocate = 0x2B;
inline constexpr std::uint8_t kLogSelect = 0x4C;
inline constexpr std::uint8_t kLogSense = 0x4D;
inline constexpr std::uint8_t kPartitionUsage = 0xC8;  // vendor-specific
inline constexpr std::uint8_t kReadPosition = 0x34;
// Vendor positioning of some tape models: the quarter-inch drives' 3-byte
// position request (the seek is kSeekBlock), the 8200SX's 10-byte position
// and its locate to one.
inline constexpr std::uint8_t kRequestBlockAddress = 0x02;
inline constexpr std::uint8_t kReadPosition8200sx = 0x06;
inline constexpr std::uint8_t kLocate8200sx = 0x07;

// Media changers and direct-access devices.
inline constexpr std::uint8_t kRezeroUnit = 0x01;
inline constexpr std::uint8_t kFormatUnit = 0x04;
inline constexpr std::uint8_t kInitElementStatus = 0x07;
inline constexpr std::uint8_t kReadCapacity = 0x25;
inline constexpr std::uint8_t kErase10 = 0x2C;
inline constexpr std::uint8_t kMoveMedium = 0xA5;
inline constexpr std::uint8_t kSendVolumeTag = 0xB6;
inline constexpr std::uint8_t kReadElementStatus = 0xB8;
inline constexpr std::uint8_t kVendorPrepareUnload = 0xE5;  // ADIC VLS, 12-byte CDB
inline constexpr std::uint8_t kVendorInitElement = 0xE7;    // EXB-120 and others, 10-byte CDB

}  // namespace qv::kestrin::scsi_op
