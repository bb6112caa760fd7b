// Include and exclude file specs of job parameter sets, with their date
// ranges.
//
// A spec is a path inside the job's resource, read in the set's name space,
// optionally a wildcard pattern and, for include specs of kinds that allow
// dates (the restore kind), a date range. Options:
//
// | option | form | spec text starts at | wildcard |
// |---|---|---|---|
// | /FW | wildcard | the fourth character | 1 |
// | /FS | marked: a marker after the sign, "Y" announcing a date range | the fourth character | 0 |
// | /F | plain (any other third character) | the third character | 0 |
//
// The spec text begins with its sign: "+" include, "-" exclude. A date
// range is "{from,to}" or a single point "{date@time}"; an empty from is
// 01-01-80, an empty to the end of today, a single point lasts 60 seconds.
// Dates are month-day-year with "-", "/" or ".", two-digit years 1980-2079.
//
// The writers give one line a spec, in the form its reader takes back to
// the same spec: a dated include spec as "/FS+Y" or "/FW+" with
// "{%m-%d-%y@%H:%M:%S,...}"; one of a single instant as that instant twice;
// a path of one character in the plain form (the marked form needs three
// characters). A spec that no form reads back (a wildcard path whose tail
// looks like a date range, a range that ends before it begins, a time the
// two-digit year cannot hold) is refused with CMD_ERR_UNWRITABLE or
// CMD_ERR_TO_BEFORE_FROM.
//
// Threads: as the set.
#pragma once

#include <cstdint>
#include <cstdio>

#include "foundation/time_record.h"

struct ERRREC;
struct JOBPARM;
struct JOBPARM_BASE;

inline constexpr std::size_t JOBPARM_SPEC_PATH_SIZE = 1024;
// Longest date range text that is parsed.
inline constexpr std::size_t CMD_DATE_RANGE_MAX = 39;

struct JOBPARM_FILESPEC {
  PTM from;
  PTM to;
  char path[JOBPARM_SPEC_PATH_SIZE];
  std::uint32_t wildcard;
};

// The /F option handler of the base table.
int CMD_ParseFileSpecOption(JOBPARM* set, const char* text);
// Adds a spec (text from its sign): 1, or 0 with the error in the set.
int CMD_AddFileSpec(JOBPARM_BASE* set, const char* spec, std::uint32_t wildcard, int marked);
// Where the date range of a spec (text from its sign) starts, or null.
const char* CMD_FindDateRange(const char* spec, int marked);
// Parses a range into the spec's from time and *to.
[[nodiscard]] ERRREC* CMD_ParseDateRange(JOBPARM_BASE* set, JOBPARM_FILESPEC* spec, PTM* to,
                                         const char* range);
[[nodiscard]] ERRREC* CMD_WriteIncludeSpec(const JOBPARM_FILESPEC* spec, std::FILE* file,
                                           const JOBPARM_BASE* set);
[[nodiscard]] ERRREC* CMD_WriteExcludeSpec(const JOBPARM_FILESPEC* spec, std::FILE* file);

// A new spec: both times at the floor, no path.
void JOBPARM_InitFileSpec(JOBPARM_FILESPEC* spec, std::uint32_t wildcard);
