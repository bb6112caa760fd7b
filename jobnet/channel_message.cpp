#include "jobnet/channel_message.h"

#include <cstring>

#include "platform/byte_codec.h"

namespace qv::jcm {

void encode_header(const JCM_HEADER& header, std::uint8_t* out) {
  put_le16(out + JCM_MARKER_OFFSET, header.marker);
  OPID_Encode(header.opid, out + JCM_OPID_OFFSET);
  put_le32(out + JCM_TYPE_OFFSET, header.type);
  put_le32(out + JCM_RESERVED_OFFSET, header.reserved);
}

bool decode_header(const std::uint8_t* message, std::size_t received, JCM_HEADER* out) {
  if (!message || received < JCM_HEADER_SIZE) return false;
  out->marker = get_le16(message + JCM_MARKER_OFFSET);
  out->opid = OPID_Decode(message + JCM_OPID_OFFSET);
  out->type = get_le32(message + JCM_TYPE_OFFSET);
  out->reserved = get_le32(message + JCM_RESERVED_OFFSET);
  return true;
}

void build_header(std::uint8_t* message, std::size_t length, const OPID* opid, std::uint32_t type) {
  std::memset(message, 0, length);
  JCM_HEADER h;
  if (opid) h.opid = *opid;
  h.type = type;
  encode_header(h, message);
}

void build_query_queue(std::uint8_t out[JCM_HEADER_SIZE]) {
  build_header(out, JCM_HEADER_SIZE, nullptr, JCM_QUERY_QUEUE);
}

void build_close(std::uint8_t out[JCM_HEADER_SIZE]) {
  build_header(out, JCM_HEADER_SIZE, nullptr, JCM_CLOSE);
}

std::size_t build_queue_path(std::uint8_t out[JCM_QUEUE_PATH_SIZE], const std::string& path) {
  build_header(out, JCM_QUEUE_PATH_SIZE, nullptr, JCM_QUEUE_PATH);
  std::size_t n = path.size() < JCM_QUEUE_PATH_MAX_TEXT ? path.size() : JCM_QUEUE_PATH_MAX_TEXT;
  std::memcpy(out + JCM_QUEUE_PATH_OFFSET, path.data(), n);
  return JCM_QUEUE_PATH_OFFSET + n + 1;
}

bool read_queue_path(const std::uint8_t* message, std::size_t received, std::string* path) {
  JCM_HEADER h;
  if (!decode_header(message, received, &h) || h.type != JCM_QUEUE_PATH) return false;
  const std::uint8_t* text = message + JCM_QUEUE_PATH_OFFSET;
  std::size_t room = received - JCM_QUEUE_PATH_OFFSET;
  const void* end = std::memchr(text, 0, room);
  if (!end) return false;
  path->assign(reinterpret_cast<const char*>(text), static_cast<const std::uint8_t*>(end) - text);
  return true;
}

}  // namespace qv::jcm
