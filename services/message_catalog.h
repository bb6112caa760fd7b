// The message catalog: every text of messages, error classes, module names,
// recommendations and prompts, addressed by a 16-bit type and a 32-bit id.
//
// A catalog (`RSC`) reads its entries from the "Resource File" database, the
// two ISAM files WELKNDX.RSF (index) and WELKDAT.RSF (variable records) of a
// directory, and falls back on a short built-in list when the database has
// no entry or cannot be read, so that a program without its catalog files can
// still say so.
//
// Entry record (what WELKDAT holds, little-endian):
//
// | offset | size | field |
// |---|---|---|
// | 0 | 2 | type |
// | 2 | 2 | zero |
// | 4 | 4 | id |
// | 8 | 2 | data length (texts count their terminating zero) |
// | 10 | 2 | zero |
// | 12 | n | data |
//
// The index key is the first 8 bytes of the record (type, zero, id), in the
// machine's little-endian order.
//
// Lookups are read-only and take no lock; only RSC_WriteEntry takes the
// database's write lock. A catalog belongs to one thread. One catalog is
// current per process (RSC_GetCurrent); everything that shows catalog texts
// uses the current one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "database/database.h"

struct ERRREC;
struct PATH;
struct RSC;

// Codes of module RSC (21).
constexpr std::uint32_t RSC_MODULE = 21;
constexpr std::uint32_t RSC_ERR_NOT_FOUND = RSC_MODULE << 16 | 1;  // "%lu%hu" id, type

// Entry types the foundation uses (f is the family, 0 to 4).
constexpr std::uint16_t RSC_TYPE_TEXT = 1;
constexpr std::uint16_t RSC_TYPE_PROMPT = 5;
constexpr std::uint16_t RSC_TYPE_CLASS = 8;
constexpr std::uint16_t RSC_TYPE_ERROR = 16;           // + f
constexpr std::uint16_t RSC_TYPE_NAME = 32;            // + f: class names and module names
constexpr std::uint16_t RSC_TYPE_MESSAGE = 48;         // + f
constexpr std::uint16_t RSC_TYPE_RECOMMENDATION = 64;  // + f
constexpr std::uint16_t RSC_TYPE_ALT_MESSAGE = 112;    // + f
constexpr std::uint16_t RSC_TYPE_VERSION = 0xFFFF;     // id 1: the catalog's version text

constexpr std::size_t RSC_ENTRY_HEADER = 12;
constexpr std::size_t RSC_KEY_LENGTH = 8;
constexpr std::uint16_t RSC_INDEX_FILE = 50;  // relative file numbers
constexpr std::uint16_t RSC_DATA_FILE = 49;

// One entry in a list: the owned record holds header and data.
struct RSC_NODE {
  RSC_NODE* prev;
  RSC_NODE* next;
  std::uint16_t type;
  std::uint32_t id;
  std::uint16_t length;  // data length
  std::uint8_t* record;  // RSC_ENTRY_HEADER + length bytes, MEM_Alloc; may be null
};

// The "Resource File" database class.
struct RFDB : DATABASE {
  RSC* catalog = nullptr;  // back pointer, not owned

  const DBFILEDEF* Layout() override;
  [[nodiscard]] ERRREC* ReadVersion() override;
  [[nodiscard]] ERRREC* WriteVersion() override;
};

struct RSC {
  RFDB* database;           // owned
  std::uint16_t indexFile;  // relative numbers, 50 and 49
  std::uint16_t dataFile;
  RSC_NODE* cache;     // no operation of this library fills it
  RSC_NODE* fallback;  // built-in entries, newest first
};

// Allocates and constructs the catalog database over a directory.
RFDB* RFDB_New(PATH* directory, const char* expected_version, int base_file_number,
               const char* extension, RSC* catalog);

// A new catalog over the directory (taken over), with the built-in entries.
// Does not touch the catalog files.
RSC* RSC_New(PATH* directory, const char* expected_version);
void RSC_Delete(RSC* catalog);

[[nodiscard]] ERRREC* RSC_Open(RSC* catalog);          // Verify
[[nodiscard]] ERRREC* RSC_OpenDatabase(RSC* catalog);  // OpenTables
[[nodiscard]] ERRREC* RSC_Close(RSC* catalog);
bool RSC_TablesOpen(RSC* catalog);

// A new MEM_Alloc copy of the entry's data in *text (caller frees).
[[nodiscard]] ERRREC* RSC_GetText(RSC* catalog, char** text, std::uint16_t type, std::uint32_t id);
// The entry's data into a caller buffer of capacity bytes. An entry longer
// than the buffer is refused with RSC-1 rather than written past its end.
[[nodiscard]] ERRREC* RSC_GetRecord(RSC* catalog, void* buffer, std::size_t capacity,
                                    std::uint16_t type, std::uint32_t id);
// The database lookup alone; on success *entry is a MEM_Alloc copy of the
// whole record (header and data) and *size its length.
[[nodiscard]] ERRREC* RSC_Find(RSC* catalog, std::uint8_t** entry, std::size_t* size,
                               std::uint16_t type, std::uint32_t id);
[[nodiscard]] ERRREC* RSC_WriteEntry(RSC* catalog, const RSC_NODE* node);

void RSC_AddFallback(RSC* catalog, std::uint16_t type, std::uint32_t id, const void* data,
                     std::uint16_t length);
void RSC_FlushCache(RSC* catalog, std::uint16_t type, std::uint32_t id);

RSC* RSC_GetCurrent();
void RSC_SetCurrent(RSC* catalog);

namespace qv {

// Builds an entry record (header and data) into a new MEM_Alloc block.
std::uint8_t* rsc_make_record(std::uint16_t type, std::uint32_t id, const void* data,
                              std::uint16_t length);

// The lookup of RSC_GetText that also gives the data length.
[[nodiscard]] ERRREC* rsc_get_data(RSC* catalog, char** data, std::size_t* length,
                                   std::uint16_t type, std::uint32_t id);

// Text of the current catalog, or null (the error dropped): a MEM_Alloc copy
// that the caller frees. A catalog text that lacks its terminating zero is
// given with one.
char* rsc_text(std::uint16_t type, std::uint32_t id);

}  // namespace qv
