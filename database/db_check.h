// The database check report: a DBCHECK collects the problems a check of a
// database meets, with their counters and the kinds met, and writes the
// report; DBREC_Check is the default Check operation of a record type, which
// repairs the index entries of one record.
//
// The walk itself (which databases and record types, in which order, and the
// checks that involve several records) belongs to the console's database
// verifier; this layer gives what every record type shares.
//
// Report texts are message-catalog texts of type 1, looked up through the
// hook below (the message catalog installs its lookup when it becomes
// current). A text that cannot be looked up is left out of the report. A
// catalog text is used as a printf format only through the checking
// formatter (foundation/format.h): a text whose conversions do not fit the
// arguments is written bare, never handed to the C library.
//
// Every problem writer does, in order: DBCHECK_BeginProblem, its texts and
// dumps (each part ends with "\n"), DBCHECK_CountCorrected or
// DBCHECK_Uncorrectable, DBCHECK_EndProblem. An uncorrectable problem adds
// DB-56 "%s" (the name of the database the report is about) to the caller's
// chain.
//
// Ownership: DBCHECK_New/DBCHECK_Free. The report refers to its databases
// and its output stream; it does not own them.
//
// Threads: one thread, as the database layer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "database/database.h"
#include "foundation/format.h"

struct CL;
struct DBKEY;
struct DBREC;
struct ERRREC;

constexpr std::uint32_t DB_ERR_UNCORRECTABLE = DB_MODULE << 16 | 56;  // "%s" database name

// Which database the report is about.
constexpr int DBCHECK_ABOUT_DATABASE = 0;
constexpr int DBCHECK_ABOUT_HISTORY = 1;

// Catalog texts (type 1) of the report.
enum : std::uint32_t {
  DBCHECK_TEXT_TITLE = 0x80060,
  DBCHECK_TEXT_DATABASE = 0x80061,  // "%s" directory
  DBCHECK_TEXT_HISTORY = 0x80062,   // "%s%s" directory, resource name
  DBCHECK_TEXT_HEADER_END = 0x80063,
  DBCHECK_TEXT_FOOTER = 0x80064,
  DBCHECK_TEXT_BEGIN = 0x80065,  // kind
  DBCHECK_TEXT_END = 0x80066,
  DBCHECK_TEXT_RECORD_TYPE = 0x80067,
  DBCHECK_TEXT_RENUMBERED = 0x80068,    // s16 number
  DBCHECK_TEXT_KEY_MISMATCH = 0x80069,  // type name
  DBCHECK_TEXT_MISMATCH_KEY = 0x8006A,
  DBCHECK_TEXT_MISMATCH_RECORD = 0x8006B,
  DBCHECK_TEXT_PROBLEM_6 = 0x8006C,
  DBCHECK_TEXT_VERSION = 0x8006D,
  DBCHECK_TEXT_KEY_ADDED = 0x80070,  // type name
  DBCHECK_TEXT_ADDED_KEY = 0x80071,
  DBCHECK_TEXT_CONFLICT_FIRST = 0x80072,
  DBCHECK_TEXT_CONFLICT_SECOND = 0x80073,
  DBCHECK_TEXT_MISSING_PARENT = 0x80074,     // "%s" parent directory's path
  DBCHECK_TEXT_WRONG_PARENT = 0x80075,       // then the parent's dump
  DBCHECK_TEXT_SESSION_REMOVED = 0x80077,    // "%s%d" label, media id
  DBCHECK_TEXT_DELETED_DATA_SET = 0x80094,   // "%s" path, then the record's dump
  DBCHECK_TEXT_MISSING_REFERENCE = 0x80078,  // text, number
  DBCHECK_TEXT_COUNTS = 0x8007B,             // problems, corrected
  DBCHECK_TEXT_NOT_ALL_CORRECTED = 0x8007C,
  DBCHECK_TEXT_KINDS = 0x8007D,
  DBCHECK_TEXT_KIND = 0x8007E,  // kind
  DBCHECK_TEXT_SOME_LEFT = 0x8007F,
  DBCHECK_TEXT_ALL_CORRECTED = 0x80080,
  DBCHECK_TEXT_LAST = 0x80081,
  DBCHECK_TEXT_PROBLEM_16 = 0x80090,  // int
  DBCHECK_TEXT_PROBLEM_17 = 0x80092,
  DBCHECK_TEXT_RESTRICT_CONCURRENCY = 0x80096,  // TS name, TSA name
};
constexpr std::uint16_t DBCHECK_CATALOG_TYPE = 1;

struct DBCHECK {
  DATABASE* database = nullptr;  // under check
  DATABASE* history = nullptr;   // a resource's file history database, when that is checked
  std::string resourceName;      // the resource of the file history database
  int about = DBCHECK_ABOUT_DATABASE;
  std::FILE* output = nullptr;
  std::int32_t corrected = 0;
  std::int32_t problems = 0;
  CL* kinds = nullptr;  // sorted u16 kind numbers, each once; owned
};

[[nodiscard]] DBCHECK* DBCHECK_New(DATABASE* database, std::FILE* output);
void DBCHECK_Free(DBCHECK* report);

void DBCHECK_WriteHeader(DBCHECK* report);
void DBCHECK_WriteFooter(DBCHECK* report);
void DBCHECK_BeginProblem(DBCHECK* report, std::uint16_t kind);
void DBCHECK_EndProblem(DBCHECK* report);
// Problems + 1, corrected + 1, the kind noted (a failure to note it is
// returned; the report goes on).
[[nodiscard]] ERRREC* DBCHECK_CountCorrected(DBCHECK* report, std::uint16_t kind);
// Problems + 1, the kind noted, the fatal line written, DB-56 appended.
void DBCHECK_Uncorrectable(DBCHECK* report, std::uint16_t kind, ERRREC** chain);
[[nodiscard]] ERRREC* DBCHECK_NoteKind(DBCHECK* report, std::uint16_t kind);
// The name of the database the report is about (null for none).
const char* DBCHECK_DatabaseName(const DBCHECK* report);
// The kinds noted, in ascending order, and how many there are.
std::uint32_t DBCHECK_KindCount(const DBCHECK* report);
std::uint16_t DBCHECK_KindAt(const DBCHECK* report, std::uint32_t index);

// The problem writers.
void DBCHECK_RecordTypeProblem(DBCHECK* report, DBREC* record, ERRREC** chain);  // kind 1
void DBCHECK_VersionUnreadable(DBCHECK* report, ERRREC** chain);                 // kind 1
[[nodiscard]] ERRREC* DBCHECK_Renumbered(DBCHECK* report, std::int16_t number);  // kind 3
[[nodiscard]] ERRREC* DBCHECK_KeyMismatch(DBCHECK* report, DBREC* record, const DBKEY* key);
[[nodiscard]] ERRREC* DBCHECK_KeyAdded(DBCHECK* report, DBREC* record, const DBKEY* key);
void DBCHECK_Problem6(DBCHECK* report, ERRREC** chain);
void DBCHECK_KeyConflict(DBCHECK* report, const DBKEY* first, const DBKEY* second,
                         ERRREC** chain);  // kind 7
void DBCHECK_MissingReference(DBCHECK* report, const char* text, std::int32_t number,
                              ERRREC** chain);  // kind 12
// A path table's directory whose parent was missing and has been added
// (kind 8), and one that named another parent than its own (kind 9, the
// parent record's dump follows the text). Both count as corrected.
// A corrected problem of one catalog text line, for the record types that
// the layers above define.
[[nodiscard]] ERRREC* DBCHECK_ReportCorrected(DBCHECK* report, std::uint16_t kind,
                                              std::uint32_t text, qv::FormatArgs args = {});
// One catalog text of a problem the layers above write in several parts
// (between DBCHECK_BeginProblem and DBCHECK_EndProblem).
void DBCHECK_WriteText(DBCHECK* report, std::uint32_t text, qv::FormatArgs args = {});
// The same with the record's dump and a line end after the text.
[[nodiscard]] ERRREC* DBCHECK_ReportCorrectedRecord(DBCHECK* report, std::uint16_t kind,
                                                    std::uint32_t text, qv::FormatArgs args,
                                                    DBREC* record);
[[nodiscard]] ERRREC* DBCHECK_ReportMissingParent(DBCHECK* report, const char* parent_path);
[[nodiscard]] ERRREC* DBCHECK_ReportWrongParent(DBCHECK* report, DBREC* parent);
[[nodiscard]] ERRREC* DBCHECK_Problem16(DBCHECK* report, int number);  // kind 16
void DBCHECK_Problem17(DBCHECK* report, ERRREC** chain);               // kind 17
[[nodiscard]] ERRREC* DBCHECK_RestrictConcurrency(DBCHECK* report, const char* ts_name,
                                                  const char* tsa_name);  // kind 19
// The console's name of the kind-6 writer.
inline void DBCHECK_WriteSummary(DBCHECK* report, ERRREC** chain) {
  DBCHECK_Problem6(report, chain);
}

// The default Check operation: finds the record again unless both images
// agree, replaces an index entry of the current key that does not match the
// record (kind 4), and adds the entries of the other keys that are missing
// or refer to another record (kind 5). The out flag says whether the check
// removed the record; the default leaves it 0.
[[nodiscard]] ERRREC* DBREC_Check(DBREC* record, DBCHECK* report, int* removed);
[[nodiscard]] ERRREC* DBREC_CheckCurrentKey(DBREC* record, DBCHECK* report);
[[nodiscard]] ERRREC* DBREC_CheckOtherKeys(DBREC* record, DBCHECK* report);

namespace qv {

// The lookup of report texts: a MEM_Alloc text (the caller frees it) or
// null when there is none. Returns the previous one.
using DbTextLookup = char* (*)(std::uint16_t type, std::uint32_t id);
DbTextLookup dbcheck_set_text_lookup(DbTextLookup lookup);

}  // namespace qv
