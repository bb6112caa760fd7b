// Channel messages: the 22-byte head of every message that the system's
// programs and the suite's servers exchange over the transport, the numbers
// of the message types, and the messages of the queue query and the close.
//
// JCM_HEADER, bytes 0 to 21 of every message (little-endian):
//
// | offset | size | field                                                   |
// |--------|------|---------------------------------------------------------|
// | 0      | 2    | marker, always 1                                        |
// | 2      | 12   | operation id (OPID stored form); zero when no job       |
// | 14     | 4    | message type                                            |
// | 18     | 4    | reserved, zero                                          |
//
// The payload of the type follows from byte 22. A frame carries one whole
// message, header included, at most 65535 bytes.
//
// JCM_QUERY_QUEUE (23): the header alone (22 bytes), operation id zero.
// JCM_QUEUE_PATH (24), at most 1047 bytes: header, then from byte 22 the
//   job queue directory as zero-terminated text of at most 1024 characters.
// JCM_CLOSE (999): the header alone, operation id zero.
//
// The job messages between the job server and a job program:
// JCM_REGISTER (1), 22 bytes: the header, with the job's operation id.
// JCM_RUN_JOB (11), 1230 bytes:
//   | 22   | 1024 | parameter file path, zero-terminated in its field        |
//   | 1046 | 4    | u32 queue job number                                     |
//   | 1060 | 151  | message recipient, message server and mail address, each |
//   |      |      | zero-terminated, packed one after the other             |
//   | 1211 | 1    | notification flags (1 mail, 2 network message)          |
//   | 1212 | 1    | report level                                             |
//   | 1213 | 1    | quiet (non-zero: nobody is asked)                        |
// JCM_JOB_RESULT (12), 1051 bytes: 22 u32 result code; 26 report path
//   (1024-byte field); 1050 u8 flags.
// JCM_PROCESS_STARTED (13), 72 bytes: 22 u16 length n of the address list,
//   24 the binary address list (n bytes, at most 48).
//
// JCM_ATTENTION (16), 23 bytes: 22 u8 1 when an operator prompt opens, 0
//   when it closes.
// JCM_NEXT_PASS (20), 22 bytes: the header alone, with the request's id.
//
// Readers here take the received length and never look past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/job_id.h"

inline constexpr std::size_t JCM_HEADER_SIZE = 22;
inline constexpr std::size_t JCM_MARKER_OFFSET = 0;
inline constexpr std::size_t JCM_OPID_OFFSET = 2;
inline constexpr std::size_t JCM_TYPE_OFFSET = 14;
inline constexpr std::size_t JCM_RESERVED_OFFSET = 18;
inline constexpr std::uint16_t JCM_MARKER = 1;
inline constexpr std::size_t JCM_MAX_MESSAGE = 65535;

inline constexpr std::size_t JCM_QUEUE_PATH_SIZE = 1047;
inline constexpr std::size_t JCM_QUEUE_PATH_OFFSET = 22;
inline constexpr std::size_t JCM_QUEUE_PATH_MAX_TEXT = 1024;

enum : std::uint32_t {
  JCM_REGISTER = 1,
  JCM_RUN_JOB = 11,
  JCM_JOB_RESULT = 12,
  JCM_PROCESS_STARTED = 13,
  JCM_FIND_JOB = 14,
  JCM_JOB_LOCATION = 15,
  JCM_ATTENTION = 16,
  JCM_ATTENTION_CHANGED = 18,
  JCM_SERVER_STATE = 19,
  JCM_NEXT_PASS = 20,
  JCM_QUEUE_DEBUG = 21,
  JCM_QUERY_QUEUE = 23,
  JCM_QUEUE_PATH = 24,
  JCM_TRANSLATE_PHASE = 60,
  JCM_TRANSLATE_COUNT = 61,
  JCM_MEDIA_LIST_REQUEST = 100,
  JCM_LIST_END = 104,
  JCM_DEVICE_STATE = 110,
  JCM_DEVICE_STATE_REQUEST = 121,
  JCM_PROMPT_ANSWER = 200,
  JCM_PROMPT_DONE = 201,
  JCM_MEDIA_REQUEST = 203,
  JCM_MEDIA_ITEM = 204,
  JCM_MEDIA_REQUEST_END = 205,
  JCM_JOB_STATUS = 206,
  JCM_CURRENT_FILE = 207,
  JCM_CURRENT_PATH = 208,
  JCM_SCHEDULED_TOTALS = 209,
  JCM_REMAINING_TOTALS = 210,
  JCM_CANCEL = 211,
  JCM_ELAPSED = 212,
  JCM_PROCESS_REMOVED = 213,
  JCM_PROCESS_STATUS = 214,
  JCM_ALERT = 215,
  JCM_ALERT_RECORD = 216,
  JCM_ALERT_END = 217,
  JCM_MEDIA_ITEM_FLAGGED = 218,
  JCM_SESSION_LIST_BEGIN = 300,
  JCM_NAME_SPACE = 311,
  JCM_MIGRATION_CHANGED = 400,
  JCM_MIGRATION_RETRY = 403,
  JCM_MIGRATION_SUBSCRIBE = 405,
  JCM_RESOURCE_STATE = 406,
  JCM_MIGRATION_FILE = 412,
  JCM_MIGRATION_RESOURCE = 413,
  JCM_MIGRATION_CAPACITY = 414,
  JCM_FIND_MIGRATION_MONITOR = 415,
  JCM_MIGRATION_MONITOR_ADDRESS = 416,
  JCM_CLOSE = 999,
};

inline constexpr std::size_t JCM_RUN_JOB_SIZE = 1230;
inline constexpr std::size_t JCM_JOB_RESULT_SIZE = 1051;
inline constexpr std::size_t JCM_PROCESS_STARTED_SIZE = 72;
inline constexpr std::size_t JCM_ATTENTION_SIZE = 23;
inline constexpr std::size_t JCM_PATH_FIELD = 1024;
inline constexpr std::size_t JCM_ADDRESS_LIST_MAX = 48;

// The decoded header.
struct JCM_HEADER {
  std::uint16_t marker = JCM_MARKER;
  OPID opid{};
  std::uint32_t type = 0;
  std::uint32_t reserved = 0;
};

namespace qv::jcm {

// Zero-fills message[0, length) and writes a header (marker 1, the operation
// id or zeros, the type, reserved zero). length must be at least 22.
void build_header(std::uint8_t* message, std::size_t length, const OPID* opid, std::uint32_t type);

void encode_header(const JCM_HEADER& header, std::uint8_t* out);
// False when fewer than 22 bytes were received.
bool decode_header(const std::uint8_t* message, std::size_t received, JCM_HEADER* out);

// The queue query (22 bytes) and the close message (22 bytes).
void build_query_queue(std::uint8_t out[JCM_HEADER_SIZE]);
void build_close(std::uint8_t out[JCM_HEADER_SIZE]);

// The queue-path answer; the path is cut at 1024 characters. Returns the
// message length (header, text and its zero).
std::size_t build_queue_path(std::uint8_t out[JCM_QUEUE_PATH_SIZE], const std::string& path);
// Reads the path of a received answer: false when the message is shorter
// than its header, is not type 24, or holds no terminated text within the
// bytes received.
bool read_queue_path(const std::uint8_t* message, std::size_t received, std::string* path);

struct RunJob {
  std::string parameterPath;
  std::uint32_t queueJobNumber = 0;
  std::string recipient, server, mail;
  std::uint8_t notifyFlags = 0;
  std::uint8_t reportLevel = 0;
  std::uint8_t quiet = 0;
};

struct JobResult {
  std::uint32_t code = 0;
  std::string reportPath;
  std::uint8_t flags = 0;
};

// Message 11. The path is cut to its field; the three texts share their 151
// bytes in order, and what does not fit is cut (the last texts first).
void build_run_job(std::uint8_t out[JCM_RUN_JOB_SIZE], const OPID& opid, const RunJob& job);
// False unless the message is a whole message 11 whose texts end within
// their fields.
bool read_run_job(const std::uint8_t* message, std::size_t received, RunJob* job);

// Message 12 (the path cut to its field) and its reader.
void build_job_result(std::uint8_t out[JCM_JOB_RESULT_SIZE], const OPID& opid,
                      const JobResult& result);
bool read_job_result(const std::uint8_t* message, std::size_t received, JobResult* result);

// Message 13; false when the list is longer than 48 bytes.
bool build_process_started(std::uint8_t out[JCM_PROCESS_STARTED_SIZE], const OPID& opid,
                           const std::uint8_t* list, std::size_t length);
bool read_process_started(const std::uint8_t* message, std::size_t received, std::string* list);

// Message 16 and its reader (false unless a whole message 16).
void build_attention(std::uint8_t out[JCM_ATTENTION_SIZE], const OPID& opid, bool open);
bool read_attention(const std::uint8_t* message, std::size_t received, bool* open);
// Message 20.
void build_next_pass(std::uint8_t out[JCM_HEADER_SIZE], const OPID& opid);

}  // namespace qv::jcm
