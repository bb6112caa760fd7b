/*
 * Turns a Sense into the fixed-format bytes a device returns, zeroing all kSenseLength bytes first
 * so that reserved and device-specific fields read as zero until a device fills them.
 */
#include "emulators/scsi/sense.h"

#include <cstring>

#include "platform/byte_codec.h"

namespace qv::emul {

void encode_sense(const Sense& s, std::uint8_t* out) {
  std::memset(out, 0, kSenseLength);
  out[0] = static_cast<std::uint8_t>(0x70 | (s.valid ? 0x80 : 0));
  out[2] = static_cast<std::uint8_t>((s.key & 0x0F) | (s.filemark ? 0x80 : 0) | (s.eom ? 0x40 : 0) |
                                     (s.ili ? 0x20 : 0));
  qv::put_be32(out + 3, static_cast<std::uint32_t>(s.info));
  out[7] = kSenseLength - 8;
  qv::put_be16(out + 12, s.code);
}

}  // namespace qv::emul
