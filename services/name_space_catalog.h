// The name spaces the message catalog describes, and the catalog lookups of
// the job parameter code that go with them.
//
// Name spaces are catalog entries of type 11 numbered from 82 upward without
// gaps. Each entry's data is one 12-byte record (little-endian):
//
// | offset | size | field |
// |---|---|---|
// | 0 | 4 | name-space id (signed) |
// | 4 | 4 | selection flag: 1 when names in this name space compare by case |
// | 8 | 4 | id of the name text (a type-1 text; its first word is the name) |
//
// A walk stops at the first missing entry and returns that lookup's error
// (RSC-1); an entry whose data is not 12 bytes long is taken as missing, so
// a damaged catalog never yields a half-read record.
//
// These functions sit with the catalog rather than with the job parameter
// sets so that every layer above the catalog can reach them: the job
// parameter sets (jobnet/job_parm.h) read /SN and /RN names with them, and
// the file history code gets CMD_FindNameSpaceEntry to learn a resource's
// case rule. Code below the catalog (the database layer) takes
// CMD_FindNameSpaceEntry through a hook that the program installs.
//
// Threads: as the catalog; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct ERRREC;
struct RSC;

inline constexpr std::uint16_t RSC_TYPE_NAME_SPACE = 11;
inline constexpr std::uint32_t CMD_NAME_SPACE_FIRST_ENTRY = 82;
// No catalog describes more name spaces than this; a walk ends here.
inline constexpr std::uint32_t CMD_NAME_SPACE_MAX_ENTRIES = 1024;
inline constexpr std::size_t CMD_NAME_SPACE_RECORD_SIZE = 12;
// Size of a name buffer (a name of at most 99 characters and its zero).
inline constexpr std::size_t CMD_NAME_SPACE_NAME_SIZE = 100;

struct CMD_NAME_SPACE_ENTRY {
  std::int32_t nameSpaceId;
  std::int32_t selectionFlag;
  std::int32_t textId;
};

// Entry `entry` of the current catalog: its name (the first word of its
// text, cut to name_size - 1 characters) and its name-space id.
[[nodiscard]] ERRREC* CMD_GetNameSpaceEntry(std::uint32_t entry, char* name, std::int32_t* id,
                                            std::size_t name_size = CMD_NAME_SPACE_NAME_SIZE);
// The id of the name space whose name equals the text without regard to
// case; failing that, of the first one whose name begins with it (so an
// abbreviation matches the first entry it starts).
[[nodiscard]] ERRREC* CMD_FindNameSpaceId(const char* name, std::int32_t* id);
// The name of the name space with that id.
[[nodiscard]] ERRREC* CMD_GetNameSpaceName(std::int32_t id, char* name,
                                           std::size_t name_size = CMD_NAME_SPACE_NAME_SIZE);
// The whole record of the name space with that id, from the given catalog.
[[nodiscard]] ERRREC* CMD_FindNameSpaceEntry(RSC* catalog, std::int32_t id,
                                             CMD_NAME_SPACE_ENTRY* entry);

namespace qv {

// A MEM_Alloc copy of a text of the current catalog in *text; RSC-1 when
// there is no current catalog or no such entry.
[[nodiscard]] ERRREC* rsc_current_text(std::uint16_t type, std::uint32_t id, char** text);

// One name-space record of a catalog by entry number.
[[nodiscard]] ERRREC* rsc_name_space_record(RSC* catalog, std::uint32_t entry,
                                            CMD_NAME_SPACE_ENTRY* record);

}  // namespace qv
