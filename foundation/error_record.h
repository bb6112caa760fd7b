// Error codes and error records.
//
// Every operation that can fail returns an ERRREC*; null means success. The
// caller owns what it receives: it appends it to its own chain (EH_Append)
// and hands the chain upward, reports it through the error manager, or frees
// it (EH_Delete, EH_Consume). A chain is a doubly linked list through
// prev/next, named by its first record; the first record's code is the
// chain's code.
//
// An error code is 32 bits: module number << 16 | number within the module.
// Module numbers index a fixed table of 137 tags (EH_ModuleTag). Records of a
// foreign family (SMS, NWCL, DOSX, NDS) carry the foreign number whole.
//
// EH_New keeps a copy of its printf-style format and a packed copy of the
// arguments the format consumes: one typed slot per conversion (c, d, h, l:
// 32-bit integer; g: double; s: a text copy owned by the record). Only the
// character right after each "%" is looked at; anything else (flags,
// widths, %x, %u, %%) leaves the record "not packed", and reports then print
// the format without arguments. At most 10 texts are copied.
//
// Ownership: every owned pointer of a record (application name, format,
// packed block and its texts, extra data, catalog entries) is memory of
// MEM_Alloc/MEM_TryAlloc and freed with MEM_Free by EH_Destroy; the operation
// id comes from OPID_New and goes with OPID_Delete. Code that stamps a record
// (the error manager) allocates the same way.
//
// Threads: records and chains are plain data owned by one thread at a time;
// nothing is locked. The file-release hook is set once at start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "foundation/format.h"

struct OPID;  // operation id (foundation/job_id.h)
struct PATH;  // path object (foundation/path.h)

// Families of foreign error numbers.
constexpr std::uint32_t EH_FAMILY_OWN = 0;
constexpr std::uint32_t EH_FAMILY_SMS = 1;
constexpr std::uint32_t EH_FAMILY_NWCL = 2;
constexpr std::uint32_t EH_FAMILY_DOSX = 3;
constexpr std::uint32_t EH_FAMILY_NDS = 4;

// Module numbers that the foundation itself raises or maps.
constexpr std::uint16_t EH_MODULE_EH = 13;
constexpr std::uint16_t EH_MODULE_SEMA = 117;
constexpr std::uint16_t EH_MODULE_NT = 124;     // run-time errno values
constexpr std::uint16_t EH_MODULE_WIN32 = 136;  // system error values
constexpr std::uint16_t EH_MODULE_COUNT = 137;  // tags 0 (empty) to 136

constexpr std::uint32_t EH_Code(std::uint32_t module, std::uint32_t number) {
  return module << 16 | (number & 0xFFFF);
}
constexpr std::uint32_t EH_ErrnoCode(int err) {
  return EH_Code(EH_MODULE_NT, static_cast<std::uint32_t>(err));
}

// Codes of module EH. EH-1 names the built-in default catalog entry and
// EH-256 the catalog's notice text for a message that does not match its
// record; EH-2 is a byte stream that does not hold a whole record.
constexpr std::uint32_t EH_ERR_DEFAULT = EH_Code(EH_MODULE_EH, 1);
constexpr std::uint32_t EH_ERR_BAD_STREAM = EH_Code(EH_MODULE_EH, 2);  // "%lu%lu" offset, size
constexpr std::uint32_t EH_TEXT_MISMATCH_NOTICE = EH_Code(EH_MODULE_EH, 256);

// Dump kinds of an extra-data block.
constexpr std::uint32_t EH_DUMP_CHARS = 0;
constexpr std::uint32_t EH_DUMP_HEX = 1;
constexpr std::uint32_t EH_DUMP_TEXT = 2;

// A block of raw data attached to a record and dumped in reports.
struct EH_EXTRA_DATA {
  void* data = nullptr;
  std::uint16_t length = 0;
  std::uint32_t owned = 0;  // 1: the block owns a MEM_Alloc copy of the data
  std::uint32_t dumpKind = EH_DUMP_HEX;
};

struct ERRREC {
  char* appName;  // owned; null until the error manager stamps it
  OPID* opId;     // owned (12 bytes, MEM_Alloc); null when none
  std::uint32_t code;
  std::uint32_t family;        // EH_FAMILY_*
  std::int32_t sysError;       // errno at creation
  std::uint32_t time;          // seconds since 1970, never below the time floor
  std::uint32_t address;       // code address where the record was raised
  char* format;                // owned copy of the format; null when none
  qv::FormatArg* packedArgs;   // owned block of packedCount slots; null when none
  std::uint16_t packedCount;   // slots in packedArgs
  std::int32_t notPacked;      // 1: reports print the format without arguments
  EH_EXTRA_DATA* extraData;    // owned
  PATH* debugFile;             // owned; released through the file hook
  std::int32_t keepDebugFile;  // 0: the debug file is removed with the record
  // The open read-write descriptor of the debug file (-1: none), closed with
  // the record. Writers and reports use it; the file is never reopened by
  // name, so a file put in its place later is never read.
  std::int32_t debugFd = -1;
  PATH* attachment;               // owned; released through the file hook
  std::uint8_t deleteAttachment;  // 1: the attached file is removed with the record
  // 1: the record stands for a sharing violation (see
  // qv::eh_new_sharing_violation); never set by the code or errno alone.
  std::uint8_t sharingViolation = 0;
  ERRREC* prev;
  ERRREC* next;
  const std::uint8_t* catErrorEntry;  // 16-byte catalog error entry; owned unless built-in
  const std::uint8_t* catClassEntry;  // 20-byte catalog class entry; owned unless built-in
};

namespace qv {

// The system's number of a sharing violation, kept as the record's system
// error so that reports show it.
inline constexpr std::int32_t kEhSharingViolationSystemError = 32;

// The record of a sharing violation: the run time's code for it (NT with
// EACCES), the system's number as its system error, and its own mark, so
// that a permission error (EACCES, whatever errno came with it) is never
// read as a file that another holds.
[[nodiscard]] ERRREC* eh_new_sharing_violation();
// Some record of the chain is a sharing violation.
[[nodiscard]] bool eh_has_sharing_violation(const ERRREC* chain);

// Core of EH_New over an explicit argument list (see EH_New).
[[nodiscard]] ERRREC* eh_new_record(std::uint32_t code, EH_EXTRA_DATA* extra, const char* format,
                                    FormatArgs args);

}  // namespace qv

// A new record (never null) with the code, family 0, the current errno and
// time, and the extra-data block (may be null; the record takes it over).
// The arguments are those the format consumes: integers for c, d, h and l
// (kept as 32 bits), a floating-point value for g, a text for s. An argument
// of the wrong kind, or too few arguments, leaves the record not packed, as
// an unknown conversion does.
template <typename... Args>
[[nodiscard]] ERRREC* EH_New(std::uint32_t code, EH_EXTRA_DATA* extra, const char* format,
                             const Args&... args) {
  const std::array<qv::FormatArg, sizeof...(Args)> list{qv::FormatArg(args)...};
  return qv::eh_new_record(code, extra, format, list);
}

// Links the record (and any records after it) after the last record of
// *chain; an empty chain becomes the record; a null record is ignored.
void EH_Append(ERRREC** chain, ERRREC* record);
// The same with the chain by value: with a null chain nothing is linked and
// the caller keeps the record.
void EH_AppendPair(ERRREC* chain, ERRREC* record);
// The last record of a chain (null for a null chain).
[[nodiscard]] ERRREC* EH_Last(ERRREC* chain);
// Some record has this code and family 0.
[[nodiscard]] bool EH_Contains(const ERRREC* chain, std::uint32_t code);
// Some record has this code and this family.
[[nodiscard]] bool EH_HasFamilyCode(const ERRREC* chain, std::uint32_t code, std::uint32_t family);
// The code of the first record (0 for a null chain); deletes the chain.
std::uint32_t EH_Consume(ERRREC* chain);
// Destroys and frees the record and every record after it. When the record
// has a previous record (a tail being dropped), that record's next link is
// cleared, so the rest of its chain stays sound.
void EH_Delete(ERRREC* record);
// Releases everything the record owns, the records after it included,
// without freeing the record itself; the record is left cleared.
void EH_Destroy(ERRREC* record);

// Extra-data blocks.
[[nodiscard]] EH_EXTRA_DATA* EH_NewExtraData(const void* data, std::size_t length);
void EH_InitExtraData(EH_EXTRA_DATA* block, void* data, std::size_t length);
void EH_DestroyExtraData(EH_EXTRA_DATA* block);
void EH_DeleteExtraData(EH_EXTRA_DATA* block);
// Prints the block into an open stream: kind 2 as "\n    %s" with the data
// as a text (never read past its length); kinds 0 and 1 as a header line
// "\n    Starting Address = %lp     Length = %#x" and lines of 16 items from
// the data address rounded down to 16, "%c  " or "%2.2X " per byte; positions
// of the first and last line outside the block are printed as three blanks
// and never read.
void EH_DumpExtraData(const EH_EXTRA_DATA* block, std::FILE* stream);

// Builds a new record from the error-record byte stream of a peer (see
// foundation/error_stream.cpp for the layout). size is the number of bytes
// that arrived; nothing past it is read. A stream that ends before its
// fields do, or whose lengths run past size, gives instead a record
// EH_ERR_BAD_STREAM ("%lu%lu": the offset where it broke, size). consumed,
// when given, receives the length of the record's stream.
[[nodiscard]] ERRREC* EH_Deserialize(const std::uint8_t* bytes, std::size_t size,
                                     std::size_t* consumed = nullptr);

// Display text of the record's code into buffer (at least 24 bytes); returns
// buffer. "%d" for module 0, "%s-%d" for modules 1 to 136, "%#x-%d" beyond;
// "%s-%lx" for families 1 to 4, "%x$%lx" for other families.
char* EH_FormatCode(const ERRREC* record, char* buffer);
// Copies the tag of module 0 to 136 into buffer (at least 10 bytes) and
// returns true; false for larger numbers.
bool EH_ModuleTag(std::uint32_t module, char* buffer);

namespace qv {

constexpr std::size_t kEhCodeTextSize = 24;
constexpr std::size_t kEhModuleTagSize = 10;

// The tag of a module, or null beyond the table.
const char* eh_module_tag(std::uint32_t module);

// The built-in default catalog entries (not owned by any record): the error
// entry {class 3, EH-1, EH-1, EH-1} and its class {name 3, severity 2,
// 0x106, 0x1B47, 0xC4F}, as stored (little-endian).
const std::uint8_t* eh_builtin_error_entry();
const std::uint8_t* eh_builtin_class_entry();

// Releases one file reference of a record being destroyed: removes the file
// when remove is true (a file that is already gone is no failure), then
// deletes the path object. The debug-file module installs it; returns the
// previous hook.
using EhFileReleaser = void (*)(PATH* file, bool remove);
EhFileReleaser eh_set_file_releaser(EhFileReleaser releaser);

// Owning pointer to a chain.
struct EhDeleter {
  void operator()(ERRREC* chain) const { EH_Delete(chain); }
};
using ErrPtr = std::unique_ptr<ERRREC, EhDeleter>;

}  // namespace qv
