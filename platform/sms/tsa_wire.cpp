/*
 * Builds and parses the agent link's messages. WireWriter appends integers, texts and blocks to
 * one buffer; WireReader takes them back in the same order from bytes it does not own. The frame
 * functions put a length before a finished body and pass both to a TsaLink. Malformed input turns
 * the reader's ok_ false for good, so a caller can read a whole message and check ok() or done()
 * once at its end.
 */
#include "platform/sms/tsa_wire.h"

#include <cerrno>

#include "platform/byte_codec.h"
#include "platform/sms/tsa_errors.h"
#include "platform/sms/tsa_link.h"

namespace qv::sms {

WireWriter& WireWriter::u16(std::uint16_t v) {
  std::uint8_t b[2];
  qv::put_le16(b, v);
  b_.insert(b_.end(), b, b + 2);
  return *this;
}

WireWriter& WireWriter::u32(std::uint32_t v) {
  std::uint8_t b[4];
  qv::put_le32(b, v);
  b_.insert(b_.end(), b, b + 4);
  return *this;
}

WireWriter& WireWriter::text(std::string_view s) {
  // The length travels as a u16, so a longer text is cut to 65535 bytes; uncut, a text of 65537
  // would announce a length of 1.
  if (s.size() > 0xFFFF) s = s.substr(0, 0xFFFF);
  u16(static_cast<std::uint16_t>(s.size()));
  b_.insert(b_.end(), s.begin(), s.end());
  return *this;
}

WireWriter& WireWriter::block(const std::uint8_t* data, std::size_t n) {
  u32(static_cast<std::uint32_t>(n));
  if (n) b_.insert(b_.end(), data, data + n);
  return *this;
}

WireWriter& WireWriter::names(const std::uint8_t* list) {
  if (!list) return block(nullptr, 0);
  std::size_t size = qv::get_le16(list);
  // WireReader::names refuses a nonempty list under 6 bytes, so one goes out as an empty block.
  if (size < 6) return block(nullptr, 0);
  return block(list, size);
}

const std::uint8_t* WireReader::take(std::size_t n) {
  // pos_ never passes n_, so the subtraction cannot wrap, as pos_ + n could. After one failure
  // even a take of 0 bytes returns null.
  if (!ok_ || n > n_ - pos_) {
    ok_ = false;
    return nullptr;
  }
  const std::uint8_t* p = p_ + pos_;
  pos_ += n;
  return p;
}

std::uint16_t WireReader::u16() {
  const std::uint8_t* p = take(2);
  return p ? qv::get_le16(p) : 0;
}

std::uint32_t WireReader::u32() {
  const std::uint8_t* p = take(4);
  return p ? qv::get_le32(p) : 0;
}

std::string WireReader::text() {
  std::uint16_t n = u16();
  const std::uint8_t* p = take(n);
  return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

std::vector<std::uint8_t> WireReader::block() {
  std::uint32_t n = 0;
  const std::uint8_t* p = block_in_place(&n);
  return p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>();
}

const std::uint8_t* WireReader::block_in_place(std::uint32_t* n) {
  *n = u32();
  const std::uint8_t* p = take(*n);
  if (!p) *n = 0;
  return p;
}

bool WireReader::names(std::vector<std::uint8_t>* out) {
  *out = block();
  if (!ok_) return false;
  if (out->empty()) return true;
  // The list's first two bytes repeat its size; code that later walks the list by that field then
  // stays inside the block received.
  if (out->size() < 6 || out->size() > 0xFFFF || qv::get_le16(out->data()) != out->size()) {
    ok_ = false;
    return false;
  }
  return true;
}

std::int32_t send_frame(TsaLink& link, const std::vector<std::uint8_t>& body) {
  if (body.size() > kMaxFrame) return kTsaErrProtocol;
  std::vector<std::uint8_t> frame(4 + body.size());
  qv::put_le32(frame.data(), static_cast<std::uint32_t>(body.size()));
  std::copy(body.begin(), body.end(), frame.begin() + 4);
  return link.write_all(frame.data(), frame.size()) ? 0 : kTsaErrUnreachable;
}

std::int32_t send_frame_later(TsaLink& link, const std::vector<std::uint8_t>& body) {
  if (body.size() > kMaxFrame) return kTsaErrProtocol;
  std::uint8_t head[4];
  qv::put_le32(head, static_cast<std::uint32_t>(body.size()));
  return link.write_later(head, 4) && link.write_later(body.data(), body.size())
             ? 0
             : kTsaErrUnreachable;
}

std::int32_t send_block_frame_later(TsaLink& link, const std::vector<std::uint8_t>& head,
                                    const std::uint8_t* data, std::size_t n) {
  if (head.size() + 4 + n > kMaxFrame) return kTsaErrProtocol;
  std::uint8_t length[4], block[4];
  // With a head of 10 bytes and 100 of data the frame length is 114 and the block length 100, the
  // layout WireWriter::block would have given.
  qv::put_le32(length, static_cast<std::uint32_t>(head.size() + 4 + n));
  qv::put_le32(block, static_cast<std::uint32_t>(n));
  return link.write_later(length, 4) && link.write_later(head.data(), head.size()) &&
                 link.write_later(block, 4) && link.write_later(data, n)
             ? 0
             : kTsaErrUnreachable;
}

std::int32_t recv_frame(TsaLink& link, std::vector<std::uint8_t>* body, std::uint32_t limit) {
  std::uint8_t head[4];
  if (!link.read_all(head, 4)) return kTsaErrUnreachable;
  std::uint32_t n = qv::get_le32(head);
  // Judged before the resize, so a peer's length cannot force a larger allocation. A refused body
  // stays unread in the link, so the next read would not start at a frame.
  if (n > limit || n > kMaxFrame) return kTsaErrProtocol;
  body->resize(n);
  if (!link.read_all(body->data(), n)) return kTsaErrUnreachable;
  return 0;
}

std::string tsa_channel(const std::string& tsa_name) { return "QVTSA-" + tsa_name; }

}  // namespace qv::sms
