// Fixed-format sense data (response code 0x70) as the emulated devices
// return it, with the device-specific bytes the tape drives carry.
//
// | byte  | field                                                     |
// |-------|-----------------------------------------------------------|
// | 0     | 0x70, bit 7 Valid (the information field holds a value)   |
// | 2     | bit 7 FILEMARK, bit 6 EOM, bit 5 ILI, bits 0-3 sense key  |
// | 3-6   | information field, big-endian, signed                     |
// | 7     | additional sense length (total length - 8)                |
// | 12-13 | ASC, ASCQ                                                 |
// | 14-28 | device-specific bytes (tape drives: see tape_drive.h)     |
#pragma once

#include <cstdint>

namespace qv::emul {

namespace key {
inline constexpr std::uint8_t kNoSense = 0x0, kRecovered = 0x1, kNotReady = 0x2, kMediumError = 0x3,
                              kHardwareError = 0x4, kIllegalRequest = 0x5, kUnitAttention = 0x6,
                              kDataProtect = 0x7, kBlankCheck = 0x8, kAbortedCommand = 0xB,
                              kVolumeOverflow = 0xD;
}

// ASC/ASCQ pairs the emulator reports, as (ASC << 8) | ASCQ.
namespace asc {
inline constexpr std::uint16_t kNone = 0x0000, kFilemark = 0x0001, kEndOfMedium = 0x0002,
                               kBeginningOfMedium = 0x0004, kEndOfData = 0x0005,
                               kBecomingReady = 0x0401, kWriteError = 0x0C00,
                               kUnrecoveredRead = 0x1100, kPositioningError = 0x1501,
                               kRecoveredData = 0x1700, kInvalidOpcode = 0x2000,
                               kInvalidFieldInCdb = 0x2400, kLunNotSupported = 0x2500,
                               kInvalidFieldInParameters = 0x2600, kWriteProtected = 0x2700,
                               kMediumChanged = 0x2800, kPowerOnReset = 0x2900,
                               kParameterListLength = 0x1A00, kMediumNotPresent = 0x3A00,
                               kInternalFailure = 0x4400;
}

inline constexpr std::uint8_t kSenseLength = 29;  // 8 + additional length 21

struct Sense {
  std::uint8_t key = 0;
  std::uint16_t code = 0;  // ASC/ASCQ
  bool filemark = false;
  bool eom = false;
  bool ili = false;
  bool valid = false;
  std::int32_t info = 0;

  static Sense of(std::uint8_t k, std::uint16_t c) {
    Sense s;
    s.key = k;
    s.code = c;
    return s;
  }
  Sense& with_info(std::int32_t v) {
    valid = true;
    info = v;
    return *this;
  }
};

// Writes the standard part (bytes 0-13) into out[0..kSenseLength); the
// device-specific bytes 14-28 are left zero for the device to fill.
void encode_sense(const Sense& s, std::uint8_t* out);

}  // namespace qv::emul
