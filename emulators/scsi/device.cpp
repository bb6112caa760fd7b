/*
 * Holds the answers that the emulated devices share: each respond function fills in the sense
 * length and then completes the request, and build_inquiry makes the fixed identification block.
 */
#include "emulators/scsi/device.h"

#include <algorithm>
#include <cstring>

namespace qv::emul {

using qv::scsiport::PassThrough;

void respond_check(PassThrough& r, const Sense& s, std::uint32_t moved,
                   const std::uint8_t* device_bytes) {
  encode_sense(s, r.sense);
  // Overlaid after encoding, which would otherwise overwrite it; the caller must supply all
  // kSenseLength - 14 bytes.
  if (device_bytes) std::memcpy(r.sense + 14, device_bytes, kSenseLength - 14);
  r.sense_length = kSenseLength;
  qv::scsiport::finish_completed(r, 0x02, moved);
}

void respond_data(PassThrough& r, const std::vector<std::uint8_t>& answer) {
  // A request that does not read gets no bytes, however long the answer is; a short buffer gets
  // only the front of it.
  std::uint32_t n =
      std::min<std::uint32_t>(static_cast<std::uint32_t>(answer.size()),
                              r.direction == qv::scsiport::Direction::kIn ? r.data_length : 0);
  if (n) std::memcpy(r.data, answer.data(), n);
  respond_good(r, n);
}

void respond_good(PassThrough& r, std::uint32_t moved) {
  r.sense_length = 0;
  qv::scsiport::finish_completed(r, 0x00, moved);
}

std::vector<std::uint8_t> build_inquiry(std::uint8_t type, bool removable,
                                        const std::string& vendor, const std::string& product,
                                        const std::string& revision) {
  std::vector<std::uint8_t> d(36, 0);
  d[0] = type & 0x1F;
  d[1] = removable ? 0x80 : 0x00;
  d[2] = 0x02;  // SCSI-2
  d[3] = 0x02;  // response data format
  // Counts the bytes that follow this one: 36 - 5 = 31.
  d[4] = static_cast<std::uint8_t>(d.size() - 5);
  // Names longer than their field are cut, shorter ones filled with blanks.
  auto put = [&](std::size_t at, std::size_t width, const std::string& s) {
    for (std::size_t i = 0; i < width; ++i)
      d[at + i] = i < s.size() ? static_cast<std::uint8_t>(s[i]) : ' ';
  };
  put(8, 8, vendor);
  put(16, 16, product);
  put(32, 4, revision);
  return d;
}

}  // namespace qv::emul
