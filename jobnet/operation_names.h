// Operation codes and their names.
//
// A job names its operation by a 16-bit code: the /OP= option of its
// parameter set, the service operation of a queue entry, the operation of a
// job status message. People see the operation's name, a type-1 text of the
// message catalog under the code's text id; the parameter text names it by
// its letter code (RRA, BF, ...).
//
// Only the low 16 bits of a code argument are looked at. Codes that have no
// letter code (older operations the catalog still names) are written in a
// parameter file as "0x" and four hexadecimal digits, which the /OP= reader
// takes as well, so every code a set holds reads back.
//
// Threads: the tables are constant; the name lookup reads the current
// catalog (one thread at a time, as the catalog).
#pragma once

#include <cstddef>
#include <cstdint>

// Text id of an unknown operation's name.
inline constexpr std::uint32_t JOBOP_UNKNOWN_NAME_ID = 0x21001C;
// Size of the fallback name buffer.
inline constexpr std::size_t JOBOP_FALLBACK_NAME_SIZE = 60;

// The catalog text id of the code's name.
std::uint32_t JOBOP_GetNameId(std::uint32_t code);
// A new MEM_Alloc text that the caller frees: the catalog's name of the
// code, or "Unknown (Op Code = %d, Rsc Id = %d)" filled with the code and
// the id when the catalog has none.
char* JOBOP_GetName(std::uint32_t code);

namespace qv {

struct JobOpCode {
  const char* text;  // letter code as /OP= takes it
  std::uint16_t value;
};

// The letter codes of /OP= in table order (44 codes).
const JobOpCode* jobop_codes(std::size_t* count);
// The letter code of a value, or null when it has none.
const char* jobop_code_text(std::uint16_t value);
// The value of a whole letter code (compared without regard to case) or of
// a "0x" form with one to four hexadecimal digits (not 0); false for any
// other text.
bool jobop_find_code(const char* text, std::uint16_t* value);

}  // namespace qv
