// The session data-set index SI: every data-set header of an SIDF session,
// read once from the session's index part, kept per data set (position on
// the medium, flags, time, size and its packed name list), so that a
// restore can choose data sets and seek straight to them. The same header
// parser reads data-set headers one after another from the data part for
// the streaming restore (SI_ReadNextHeader).
//
// Storage. Entries live in a paged collection (500 per block, 3 blocks in
// memory, the rest in the swap store); name lists in a header store that
// keeps its first 0x8000 bytes in memory and the rest in a temporary file
// (created exclusively, mode 0600, removed at once: only its descriptor
// names it).
//
// Names. A name list of an entry is a packed SMNAMELIST
// (jobnet/sms_name_list.h), one entry per name space, with component and
// separator positions. Before a name is kept it is checked: positions
// inside the text and rising, no zero byte in the text, at most 255
// components, no component that is empty (but the place after a final
// separator), "." or "..". A name that fails is SI-3 naming the data set;
// names reach a target service only as these checked component lists.
//
// Sizes, blocks and offsets are 64-bit inside (fields of 1, 2, 4 or 8
// bytes are read); the entry's size keeps what the medium gives.
//
// Codes: SI-1 (0x490001) no further header / entry (the normal end of a
// walk), SI-2 (0x490002) an entry buffer the index does not own, SI-3
// (0x490003) "%lu" a name that is refused (the entry's index).
//
// DIRSTACK: the target service's handles of the directories that are open
// while their contents are restored.
//
// Threads: one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "jobnet/sms_interface.h"
#include "jobproc/media_buffer_pool.h"
#include "jobproc/media_data_stream.h"

struct CL;

inline constexpr std::uint16_t SI_MODULE = 73;
inline constexpr std::uint32_t SI_ERR_END = EH_Code(SI_MODULE, 1);
inline constexpr std::uint32_t SI_ERR_NOT_OWN = EH_Code(SI_MODULE, 2);
inline constexpr std::uint32_t SI_ERR_NAME = EH_Code(SI_MODULE, 3);

inline constexpr std::size_t SI_READ_BUFFER = 4096;
inline constexpr std::size_t SI_STORE_CACHE = 0x8000;
inline constexpr std::uint32_t SI_ENTRIES_PER_BLOCK = 500;
inline constexpr std::uint32_t SI_BLOCKS_IN_MEMORY = 3;

struct SI_ENTRY {
  std::uint32_t index = 0;
  std::uint64_t namePosition = 0;
  std::uint32_t nameLength = 0;  // bytes of the packed list
  std::uint64_t block = 0;
  std::uint64_t offset = 0;
  std::uint32_t time = 0;  // DOS date-time
  std::uint64_t size = 0;
  std::uint32_t nameCount = 0;  // components of the first name
  std::uint32_t flag70 = 0;
  std::uint32_t flag60 = 0;
  std::uint32_t directory = 0;
  std::uint32_t selected = 0;
  std::uint8_t* names = nullptr;  // the loaded packed list (SMNAMELIST bytes)
  std::uint8_t ownsNames = 0;     // 1: SI_GetEntryCopy allocated it
};

// The names builder of one header.
struct SI_NAMES {
  std::vector<std::uint8_t> list;  // packed SMNAMELIST, empty until a name came
  std::uint32_t nameSpace = 0;
  std::vector<std::uint16_t> positions;
  std::vector<std::uint16_t> separators;
  bool havePositions = false;
  bool haveSeparators = false;
  std::uint32_t firstCount = 0;
  bool directory = false;
  std::string text;  // the name being taken
  // Empties the builder for the next header; what it has allocated stays
  // for it.
  void Clear();
  bool HoldsName() const { return !list.empty(); }
};

namespace qv {
class HeaderStore;
}

struct SI {
  std::unique_ptr<qv::HeaderStore> headerStore;
  CL* entries = nullptr;
  SI_ENTRY ownEntry;
  std::vector<std::uint8_t> ownNames;
  std::uint8_t readBuffer[SI_READ_BUFFER];
  std::uint32_t optionA = 0;
  std::uint32_t optionB = 0;
  std::uint64_t currentBlock = 0;
  std::uint64_t skip = 0;       // bytes of a long field not kept, still to pass
  std::uint32_t scanCount = 0;  // completed builds from the medium
  ~SI();
};

SI* SI_New(ERRREC** error);
void SI_Delete(SI* index);
std::uint32_t SI_Count(const SI* index);
// Reads the session's index part (part 1) and records every data set.
[[nodiscard]] ERRREC* SI_BuildFromMedia(SI* index, qv::MediaDataSource* data_set, MX* pool);
// The same over bytes already read (the index part), for tools and tests.
[[nodiscard]] ERRREC* SI_BuildFromBytes(SI* index, const std::uint8_t* bytes, std::size_t length);
// One data-set header from a stream positioned at it (the streaming
// restore): the entry gets its values and the builder its names;
// *directory_header is set by a non-zero field 80.
[[nodiscard]] ERRREC* SI_ReadNextHeader(SI* index, FDM* stream, SI_ENTRY* entry, SI_NAMES* names,
                                        int* directory_header);
// Entry n into the index's own entry (entry null or the own entry), with
// its name list loaded into the index's buffer. SI-1 past the end.
[[nodiscard]] ERRREC* SI_GetEntry(SI* index, SI_ENTRY** entry, std::uint32_t n);
// Entry n into *entry with a name list of its own (a previous one freed).
[[nodiscard]] ERRREC* SI_GetEntryCopy(SI* index, SI_ENTRY* entry, std::uint32_t n);
void SI_ReleaseEntry(SI_ENTRY* entry);
[[nodiscard]] ERRREC* SI_PutEntry(SI* index, const SI_ENTRY* entry);
[[nodiscard]] ERRREC* SI_MarkSelected(SI* index, std::uint32_t n);

// The directory stack.
inline constexpr std::uint32_t DIRSTACK_NO_PARENT_NAMES = 0x1;  // bit 0
inline constexpr std::uint32_t DIRSTACK_CLOSE_AT_ONCE = 0x8;    // bit 3
inline constexpr std::uint32_t DIRSTACK_LIMIT = 200;

struct DIRSTACK_ENTRY {
  std::uint32_t index;
  std::uint32_t handle;
  std::uint16_t depth;
  std::uint32_t selected;
};

struct DIRSTACK {
  std::uint32_t flags = 0;
  SMTSA* tsa = nullptr;
  std::vector<DIRSTACK_ENTRY> entries;
};

DIRSTACK* DIRSTACK_New();
// flags = the target's unsupported restore options (TSA call 35); a
// resource named "bindery" sets bits 0 and 3.
[[nodiscard]] ERRREC* DIRSTACK_Attach(DIRSTACK* stack, SMTSA* tsa, const char* resource);
// Closes the handles of every top entry at least as deep, then pushes (with
// bit 3 the handle is closed at once and nothing is stacked). More than
// DIRSTACK_LIMIT open directories: SI-4.
[[nodiscard]] ERRREC* DIRSTACK_Push(DIRSTACK* stack, std::uint32_t index, std::uint32_t handle,
                                    std::uint16_t depth, std::uint32_t selected);
std::uint32_t DIRSTACK_ParentHandle(const DIRSTACK* stack, std::uint16_t depth);
[[nodiscard]] ERRREC* DIRSTACK_MarkParents(DIRSTACK* stack, SI* index);
// Closes every handle left and frees the stack; the closes' errors.
[[nodiscard]] ERRREC* DIRSTACK_Delete(DIRSTACK* stack);

inline constexpr std::uint32_t SI_ERR_STACK_FULL = EH_Code(SI_MODULE, 4);
