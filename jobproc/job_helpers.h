// Small helpers of the job programs: the operation-id argument, splitting a
// command text into words, the path specification matcher, and reading one
// text of a packed text triple.
//
// Threads: reentrant; each call works on the caller's own buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/error_record.h"
#include "foundation/job_id.h"

// ZOR-1: an operation-id text that is not 24 characters ("%s", the text).
inline constexpr std::uint32_t ZOR_ERR_OPID_LENGTH = EH_Code(ZOR_MODULE, 1);
inline constexpr std::size_t OPID_ARGUMENT_LENGTH = 24;
inline constexpr std::size_t PACKED_TEXT_FIELD = 151;

// Parses "nnnnnn:mmddyy:hhmmss:sss" into the id. After the length check a
// NUL is written at position 20 of the caller's text; the first 20
// characters are the job id (ZOR-2 to ZOR-5), the last three the step.
[[nodiscard]] ERRREC* OPID_Parse(OPID* id, char* text);

// Splits the text in place into words[1..]: words[0] is an empty text.
// Quoted parts keep their blanks; a quoted part that follows unquoted
// characters is joined to them. At most capacity words (words[0] included)
// are stored; *count is the number of words found plus one.
void ARG_Split(char* text, char** words, std::size_t capacity, int* count);

// Path specification match: "?" one character, "*" within one path
// component, a final "*" the rest of the path, "\*\" any number of
// directory levels, NAME.* also the bare NAME. case_flag 1: a-z compare as
// A-Z. 0 when the text matches, non-zero when not.
int STR_PathPatternMatch(const char* pattern, const char* text, int case_flag);

// The n-th (1 to 3) text of a 151-byte packed triple; null for any other n
// or when that text does not end within the field.
const char* PACKED_GetText(const std::uint8_t* record, unsigned n);

// Operation-table entries that do nothing.
[[nodiscard]] ERRREC* VQ_NoError(void* object);
int VQ_ReturnZero(void* object);
