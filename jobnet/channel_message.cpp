/*
 * Turns the job channel's messages into bytes at fixed offsets and back. Each builder has
 * build_header clear the message and write the header, then fills in its own fields; the clearing
 * also supplies zero bytes that later steps count on. The readers check type and length before
 * they touch a field, and give false for a message that does not fit. Numbers go through the
 * little-endian helpers, so the layout does not depend on the machine.
 */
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

// The length is checked before any field is read, and out is left alone on failure.
bool decode_header(const std::uint8_t* message, std::size_t received, JCM_HEADER* out) {
  if (!message || received < JCM_HEADER_SIZE) return false;
  out->marker = get_le16(message + JCM_MARKER_OFFSET);
  out->opid = OPID_Decode(message + JCM_OPID_OFFSET);
  out->type = get_le32(message + JCM_TYPE_OFFSET);
  out->reserved = get_le32(message + JCM_RESERVED_OFFSET);
  return true;
}

// Clears all length bytes, so it must run before any other field is written; length must cover at
// least the header.
void build_header(std::uint8_t* message, std::size_t length, const OPID* opid, std::uint32_t type) {
  std::memset(message, 0, length);
  JCM_HEADER h;
  // Without an opid the header keeps the one it was constructed with, as it does its marker.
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
  // A longer path is cut without notice.
  std::size_t n = path.size() < JCM_QUEUE_PATH_MAX_TEXT ? path.size() : JCM_QUEUE_PATH_MAX_TEXT;
  std::memcpy(out + JCM_QUEUE_PATH_OFFSET, path.data(), n);
  // The length to send: offset, text and one zero. That zero is not written here but left by
  // build_header.
  return JCM_QUEUE_PATH_OFFSET + n + 1;
}

bool read_queue_path(const std::uint8_t* message, std::size_t received, std::string* path) {
  JCM_HEADER h;
  if (!decode_header(message, received, &h) || h.type != JCM_QUEUE_PATH) return false;
  const std::uint8_t* text = message + JCM_QUEUE_PATH_OFFSET;
  std::size_t room = received - JCM_QUEUE_PATH_OFFSET;
  // The search stops at the received length, so a path without its zero is refused and not read
  // beyond the message.
  const void* end = std::memchr(text, 0, room);
  if (!end) return false;
  path->assign(reinterpret_cast<const char*>(text), static_cast<const std::uint8_t*>(end) - text);
  return true;
}

namespace {

// The three texts share bytes 1060 to 1210, 151 in all, and the flag bytes follow directly. Bytes
// 1050 to 1059, after the four-byte number, are not set and stay zero.
constexpr std::size_t kRunPath = 22, kRunNumber = 1046, kRunTexts = 1060, kRunTextsEnd = 1211,
                      kRunFlags = 1211, kRunReport = 1212, kRunQuiet = 1213;
constexpr std::size_t kResultCode = 22, kResultPath = 26, kResultFlags = 1050;

// Cuts the text so that its zero fits: in a field of 5, "abcde" becomes "abcd" and a zero. size
// must be at least 1.
void put_text(std::uint8_t* field, std::size_t size, const std::string& text) {
  std::size_t n = text.size() < size ? text.size() : size - 1;
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}

// The zero-terminated text at *at, which must end before end.
bool take_text(const std::uint8_t* message, std::size_t* at, std::size_t end, std::string* text) {
  // The caller makes sure that *at is not beyond end and that end lies within the message.
  const void* zero = std::memchr(message + *at, 0, end - *at);
  if (!zero) return false;
  std::size_t n = static_cast<const std::uint8_t*>(zero) - (message + *at);
  text->assign(reinterpret_cast<const char*>(message + *at), n);
  *at += n + 1;
  return true;
}

bool is_type(const std::uint8_t* message, std::size_t received, std::size_t size,
             std::uint32_t type) {
  JCM_HEADER h;
  // The order matters: once the size is known to be enough, the readers can use their fixed
  // offsets without further checks.
  return received >= size && decode_header(message, received, &h) && h.type == type;
}

}  // namespace

void build_run_job(std::uint8_t out[JCM_RUN_JOB_SIZE], const OPID& opid, const RunJob& job) {
  build_header(out, JCM_RUN_JOB_SIZE, &opid, JCM_RUN_JOB);
  put_text(out + kRunPath, JCM_PATH_FIELD, job.parameterPath);
  put_le32(out + kRunNumber, job.queueJobNumber);
  std::size_t at = kRunTexts;
  for (const std::string* text : {&job.recipient, &job.server, &job.mail}) {
    // A first text of 150 or more characters fills the whole area with its zero and brings at to
    // 1211; the texts after it are then left out.
    if (at >= kRunTextsEnd) break;
    put_text(out + at, kRunTextsEnd - at, *text);
    // Measures what was stored, not the source, which may have been cut. With "ann", "srv" and
    // "m", at goes from 1060 to 1064, 1068 and 1070.
    at += std::strlen(reinterpret_cast<const char*>(out + at)) + 1;
  }
  out[kRunFlags] = job.notifyFlags;
  out[kRunReport] = job.reportLevel;
  out[kRunQuiet] = job.quiet;
}

bool read_run_job(const std::uint8_t* message, std::size_t received, RunJob* job) {
  if (!is_type(message, received, JCM_RUN_JOB_SIZE, JCM_RUN_JOB)) return false;
  // Filled on the side and handed over at the end, so a refused message leaves the caller's job
  // unchanged.
  RunJob out;
  std::size_t at = kRunPath;
  if (!take_text(message, &at, kRunPath + JCM_PATH_FIELD, &out.parameterPath)) return false;
  out.queueJobNumber = get_le32(message + kRunNumber);
  at = kRunTexts;
  for (std::string* text : {&out.recipient, &out.server, &out.mail}) {
    // The counterpart of the builder's stop: texts that found no room stay empty, and the message
    // is still accepted.
    if (at >= kRunTextsEnd) break;
    if (!take_text(message, &at, kRunTextsEnd, text)) return false;
  }
  out.notifyFlags = message[kRunFlags];
  out.reportLevel = message[kRunReport];
  out.quiet = message[kRunQuiet];
  *job = std::move(out);
  return true;
}

void build_job_result(std::uint8_t out[JCM_JOB_RESULT_SIZE], const OPID& opid,
                      const JobResult& result) {
  build_header(out, JCM_JOB_RESULT_SIZE, &opid, JCM_JOB_RESULT);
  put_le32(out + kResultCode, result.code);
  put_text(out + kResultPath, JCM_PATH_FIELD, result.reportPath);
  out[kResultFlags] = result.flags;
}

bool read_job_result(const std::uint8_t* message, std::size_t received, JobResult* result) {
  if (!is_type(message, received, JCM_JOB_RESULT_SIZE, JCM_JOB_RESULT)) return false;
  JobResult out;
  out.code = get_le32(message + kResultCode);
  std::size_t at = kResultPath;
  // The path must end inside its own field; a zero found later, in the flags, does not count.
  if (!take_text(message, &at, kResultPath + JCM_PATH_FIELD, &out.reportPath)) return false;
  out.flags = message[kResultFlags];
  *result = std::move(out);
  return true;
}

bool build_process_started(std::uint8_t out[JCM_PROCESS_STARTED_SIZE], const OPID& opid,
                           const std::uint8_t* list, std::size_t length) {
  // The list is refused when too long, not cut as texts are, and out is then untouched.
  if (length > JCM_ADDRESS_LIST_MAX) return false;
  build_header(out, JCM_PROCESS_STARTED_SIZE, &opid, JCM_PROCESS_STARTED);
  // The length takes two bytes at 22 and the list starts at 24. It is needed because the list is
  // raw bytes and may contain zeros.
  put_le16(out + 22, static_cast<std::uint16_t>(length));
  if (length) std::memcpy(out + 24, list, length);
  return true;
}

bool read_process_started(const std::uint8_t* message, std::size_t received, std::string* list) {
  if (!is_type(message, received, JCM_PROCESS_STARTED_SIZE, JCM_PROCESS_STARTED)) return false;
  std::size_t n = get_le16(message + 22);
  // The length comes from the message itself, so it is checked again before that many bytes are
  // copied.
  if (n > JCM_ADDRESS_LIST_MAX) return false;
  list->assign(reinterpret_cast<const char*>(message + 24), n);
  return true;
}

void build_attention(std::uint8_t out[JCM_ATTENTION_SIZE], const OPID& opid, bool open) {
  build_header(out, JCM_ATTENTION_SIZE, &opid, JCM_ATTENTION);
  // Written as 1 or 0, while the reader takes every value but 0 as open.
  out[22] = open ? 1 : 0;
}

bool read_attention(const std::uint8_t* message, std::size_t received, bool* open) {
  if (!is_type(message, received, JCM_ATTENTION_SIZE, JCM_ATTENTION)) return false;
  *open = message[22] != 0;
  return true;
}

void build_next_pass(std::uint8_t out[JCM_HEADER_SIZE], const OPID& opid) {
  build_header(out, JCM_HEADER_SIZE, &opid, JCM_NEXT_PASS);
}

}  // namespace qv::jcm
