// Job ids and operation ids: the job number with the job's creation time in
// FAT form, and the job id with a step number. Their fixed-length texts
// (NNNNNN:MMDDYY:HHMMSS and NNNNNN:MMDDYY:HHMMSS:SSS) name jobs in queues,
// messages, logs and reports.
//
// In memory and in records both are stored in the machine's order
// (little-endian); JOBID_Encode/OPID_Encode and the Decode functions give
// the stored bytes:
//
// | offset | size | field |
// |---|---|---|
// | 0 | 4 | job number |
// | 4 | 4 | creation date-time, FAT form |
// | 8 | 1 | step number (operation id only) |
// | 9 | 3 | zero (operation id only) |
//
// Threads: plain values, owned by one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/error_record.h"

struct PTM;

// Codes of module ZOR (106) for job id texts. ZOR-2 carries "%s" with the
// text and follows the cause; the others carry no arguments.
constexpr std::uint16_t ZOR_MODULE = 106;
constexpr std::uint32_t ZOR_ERR_JOB_ID = EH_Code(ZOR_MODULE, 2);
constexpr std::uint32_t ZOR_ERR_JOB_ID_LENGTH = EH_Code(ZOR_MODULE, 3);
constexpr std::uint32_t ZOR_ERR_JOB_ID_CHARACTERS = EH_Code(ZOR_MODULE, 4);
constexpr std::uint32_t ZOR_ERR_JOB_ID_SEPARATORS = EH_Code(ZOR_MODULE, 5);

struct JOBID {
  std::uint32_t number;
  std::uint32_t created;  // FAT date-time
};

struct OPID {
  JOBID job;
  std::uint8_t step;
  std::uint8_t reserved[3];
};

inline constexpr std::size_t JOBID_SIZE = 8;
inline constexpr std::size_t OPID_SIZE = 12;
// Text lengths for job numbers below 1,000,000 and steps 0 to 127, and the
// buffer sizes (with the NUL) that hold them.
inline constexpr std::size_t JOBID_TEXT_LENGTH = 20;
inline constexpr std::size_t OPID_TEXT_LENGTH = 24;
inline constexpr std::size_t JOBID_TEXT_SIZE = JOBID_TEXT_LENGTH + 1;
inline constexpr std::size_t OPID_TEXT_SIZE = OPID_TEXT_LENGTH + 1;
// The longest texts any id gives (a ten-digit job number, step 255) and the
// buffers that hold them: what reports use, so that nothing is cut.
inline constexpr std::size_t JOBID_TEXT_MAX_LENGTH = 24;
inline constexpr std::size_t OPID_TEXT_MAX_LENGTH = JOBID_TEXT_MAX_LENGTH + 4;
inline constexpr std::size_t JOBID_TEXT_MAX_SIZE = JOBID_TEXT_MAX_LENGTH + 1;
inline constexpr std::size_t OPID_TEXT_MAX_SIZE = OPID_TEXT_MAX_LENGTH + 1;

JOBID* JOBID_New();
void JOBID_Delete(JOBID* id);
void JOBID_Init(JOBID* id);
void JOBID_Clear(JOBID* id);
void JOBID_Set(JOBID* id, std::uint32_t number, const PTM* record);
// A new time record (PTM_Delete) set from the id's FAT date-time.
PTM* JOBID_GetTime(const JOBID* id);
// Writes the text into buffer (at most size - 1 characters and a NUL; a
// larger number than the text has room for is cut at the end) and returns it.
char* JOBID_Format(const JOBID* id, char* buffer, std::size_t size = JOBID_TEXT_SIZE);
// Parses the 20-character text NNNNNN:MMDDYY:HHMMSS; the id is changed only
// on success. The six characters of the number must be digits (ZOR-4), the
// date and time are checked by PTM_ParseCompact.
[[nodiscard]] ERRREC* JOBID_Parse(JOBID* id, const char* text);

OPID* OPID_New();
void OPID_Delete(OPID* id);
// The job id's text, a colon and the step as an unsigned number of at least
// three digits (0 to 255), cut to the buffer as JOBID_Format's.
char* OPID_Format(const OPID* id, char* buffer, std::size_t size = OPID_TEXT_SIZE);

namespace qv {
void JOBID_Encode(const JOBID& id, std::uint8_t* out);  // 8 bytes
JOBID JOBID_Decode(const std::uint8_t* in);
void OPID_Encode(const OPID& id, std::uint8_t* out);  // 12 bytes
OPID OPID_Decode(const std::uint8_t* in);
}  // namespace qv
