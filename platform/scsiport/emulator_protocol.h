// The byte protocol between the SCSI port layer's "emulator" back end and the
// device emulator daemon (emulators/scsi), over a Unix stream socket.
//
// Every message is a frame: a 4-byte little-endian payload length (at most
// kMaxFrame), then the payload, whose first byte is the message type. A reply
// has the request's type | 0x80. Numbers are little-endian; a string is a
// 2-byte length and that many bytes. One request is answered before the next
// is read; a connection serves any number of requests.
//
// | type | request                                   | reply after type byte                      |
// |------|-------------------------------------------|--------------------------------------------|
// | 0x01 | count                                     | u16 adapter count                          |
// | 0x02 | describe: u8 adapter                      | u8 outcome, str detail, u8 n,              |
// |      |                                           | n x (u8 path, u8 initiator id), str driver |
// | 0x03 | inquiry data: u8 adapter                  | u8 outcome, str detail, u16 n, n x (u8
// path,| |      |                                           | u8 target, u8 lun, u8 claimed, u16
// len,    | |      |                                           | len bytes) | | 0x04 |
// pass-through: u8 adapter, u8 path,        | u8 outcome, u8 status, u8 sense length s,  | |      |
// u8 target, u8 lun, u8 direction (0 none,  | s bytes, u8 flags (bit 0 transfer known,   | |      |
// 1 in, 2 out), u8 CDB length, 16 CDB bytes,| bit 1 overrun), u32 transferred,           | |      |
// u32 timeout seconds, u32 data length,     | str detail, then for direction in the      | |      |
// then for direction out the data bytes     | transferred data bytes                     | | 0x05 |
// add fault: str fault line                 | u8 outcome, str detail                     | | 0x06 |
// recorded commands                         | u32 n, n x (u8 adapter, u8 path, u8 target,| |      |
// | u8 lun, u8 direction, u8 CDB length, CDB,  | |      | | u32 data length, u32 timeout, u16
// data-out | |      |                                           | length, those bytes) | | 0x07 |
// clear recorded commands                   | u8 outcome                                 | | 0x08 |
// insert tape: u8 adapter, u8 target,       | u8 outcome, str detail                     | |      |
// u8 lun, str file name under media/        |                                            | The
// outcome byte is the value of qv::scsiport::Outcome.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/byte_codec.h"
#include "platform/scsiport/scsi_port.h"

namespace qv::scsiport::proto {

inline constexpr std::uint32_t kMaxData = 16u << 20;
inline constexpr std::uint32_t kMaxFrame = kMaxData + 4096;

enum Type : std::uint8_t {
  kCount = 0x01,
  kDescribe = 0x02,
  kInquiryData = 0x03,
  kPassThrough = 0x04,
  kAddFault = 0x05,
  kRecorded = 0x06,
  kClearRecorded = 0x07,
  kInsertTape = 0x08,
  kReply = 0x80,
};

// A growing payload.
class Builder {
 public:
  explicit Builder(std::uint8_t type) { bytes_.push_back(type); }
  Builder& u8(std::uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  Builder& u16(std::uint16_t v);
  Builder& u32(std::uint32_t v);
  Builder& str(const std::string& s);  // cut to 65535 bytes
  Builder& raw(const std::uint8_t* p, std::size_t n);
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Reads a string (2-byte length, bytes); false when it is not all there.
bool read_str(qv::ByteReader& r, std::string& out);

// Sends one frame; false when the peer went away.
bool send_frame(int fd, const std::vector<std::uint8_t>& payload);
// Receives one frame within timeout_ms (-1: no limit). Returns 1 for a frame,
// 0 for a clean end of the stream before a frame, -1 for an error or a bad
// length, -2 for the time running out.
int recv_frame(int fd, std::vector<std::uint8_t>& payload, int timeout_ms);

// Connects to a Unix socket; -1 with *error when it cannot.
int connect_unix(const std::string& path, std::string* error);

}  // namespace qv::scsiport::proto
