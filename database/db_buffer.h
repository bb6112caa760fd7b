// Record buffers: a DBBUF holds one record of one data file of a database in
// memory. It reads the record from a position, writes it back (allocating a
// position for a new record), deletes it, and copies or compares record
// images. Record objects keep two of them: the image being edited and the
// image as last read.
//
// Records are byte arrays: the record types read and write their fields with
// the codecs of platform/byte_codec.h at the offsets of their layouts, never
// by casting the data to a struct.
//
// Deleted fixed records. A freed record of a fixed data file carries the
// deleted mark in its first byte and the link of the deleted chain after it:
//
//   | offset | width | field |
//   |---|---|---|
//   | 0 | u8 | 0xFF: deleted mark |
//   | 1 | u32 LE | position of the next deleted record (0 ends the chain) |
//   | 5 | R - 5 | the old content |
//
// A live record may begin with 0xFF too (the engine does not mark live
// records), so a record counts as deleted only when it has the mark and lies
// on its file's deleted chain. DBBUF_Read refuses such a record (DB-95, then
// DB-13) and DBBUF_Delete does not free it again.
//
// Errors: every operation returns an error chain (null = success); the
// engine's record (CT-n) comes first, then the DB record with (position, ISAM
// file number, database name, directory). A failed allocation leaves the
// buffer not loaded; a write that allocated but then failed keeps the new
// position and stays not loaded.
//
// Ownership: the buffer owns its data (MEM_Alloc). DBBUF_New/DBBUF_Free, or
// DBBUF_Init/DBBUF_Destroy in place.
//
// Threads: one thread per process, as the database layer.
#pragma once

#include <cstdint>

#include "database/database.h"

struct ERRREC;

// Codes of module DB raised by record buffers.
constexpr std::uint32_t DB_ERR_TOO_LONG = DB_MODULE << 16 | 2;        // "%hu%s%hu%hu"
constexpr std::uint32_t DB_ERR_DELETE = DB_MODULE << 16 | 12;         // "%lu%hu%s%s"
constexpr std::uint32_t DB_ERR_READ = DB_MODULE << 16 | 13;           // "%lu%hu%s%s"
constexpr std::uint32_t DB_ERR_WRITE = DB_MODULE << 16 | 14;          // "%lu%hu%s%s"
constexpr std::uint32_t DB_ERR_ALLOCATE = DB_MODULE << 16 | 15;       // "%hu%hu%s%s" length, ...
constexpr std::uint32_t DB_ERR_LOCK_RECORD = DB_MODULE << 16 | 44;    // "%hu%s%s"
constexpr std::uint32_t DB_ERR_UNLOCK_RECORD = DB_MODULE << 16 | 45;  // "%hu%s%s"
// The fixed record at a position is on its file's deleted chain.
constexpr std::uint32_t DB_ERR_DELETED_RECORD = DB_MODULE << 16 | 95;  // "%lu%hu%s%s"

constexpr std::uint32_t DBBUF_LOCK_WHILE_LOADED = 1;
constexpr std::uint8_t DBBUF_DELETED_MARK = 0xFF;

struct DBBUF {
  std::uint32_t variable;   // 1: variable data file, 0: fixed
  std::int16_t fileNumber;  // relative file number of the data file
  std::uint32_t position;   // 0 = none
  std::uint8_t* data;       // capacity bytes, owned
  std::uint16_t length;     // bytes held (fixed: always the capacity)
  std::uint16_t capacity;
  bool loaded;  // data holds the record at position as last read or written
  DATABASE* database;
  bool locked;
  std::uint32_t lockMode;  // 1: lock the record while it is loaded
};

[[nodiscard]] DBBUF* DBBUF_New(DATABASE* database, std::uint32_t variable, int file_number,
                               int capacity);
void DBBUF_Init(DBBUF* buffer, DATABASE* database, std::uint32_t variable, int file_number,
                int capacity);
void DBBUF_Destroy(DBBUF* buffer);
void DBBUF_Free(DBBUF* buffer);
[[nodiscard]] DBBUF* DBBUF_Clone(const DBBUF* buffer);
// The target is released, then takes the source's position, length, data,
// loaded and locked flags. Buffers of different capacities copy at most the
// target's capacity.
void DBBUF_Copy(const DBBUF* source, DBBUF* target);
void DBBUF_Release(DBBUF* buffer);
void DBBUF_Fill(DBBUF* buffer, std::uint8_t byte);
// The first b->length bytes of the two data blocks differ.
bool DBBUF_Differs(const DBBUF* a, const DBBUF* b);

[[nodiscard]] ERRREC* DBBUF_Read(DBBUF* buffer, std::uint32_t position);
[[nodiscard]] ERRREC* DBBUF_Write(DBBUF* buffer);
[[nodiscard]] ERRREC* DBBUF_Delete(DBBUF* buffer);
[[nodiscard]] ERRREC* DBBUF_LockRecord(DBBUF* buffer);
[[nodiscard]] ERRREC* DBBUF_UnlockRecord(DBBUF* buffer);

// The ISAM file number of the buffer's data file.
int DBBUF_FileNumber(const DBBUF* buffer);

namespace qv {

// The deleted-record layout of a fixed data file (table above).
constexpr std::size_t kDeletedMarkOffset = 0;
constexpr std::size_t kDeletedNextOffset = 1;
constexpr std::size_t kDeletedHeaderSize = 5;

bool dbbuf_has_deleted_mark(const std::uint8_t* record);
std::uint32_t dbbuf_deleted_next(const std::uint8_t* record);

// Whether the fixed record at a position lies on its file's deleted chain.
// Sets *deleted; returns an engine failure (CT-n) when the chain cannot be
// read.
[[nodiscard]] ERRREC* dbbuf_on_deleted_chain(const DBBUF* buffer, std::uint32_t position,
                                             bool* deleted);

}  // namespace qv
