// Keys: a DBKEY is a cursor on one index of a database. It holds a key value
// and the record position the key refers to; it finds, steps, adds and
// removes that key through the ISAM engine and passes over the keys its
// accept predicate rejects.
//
// Key layout
// - K key bytes, followed by a 4-byte position suffix when the index allows
//   duplicates (the ISAM key length of such an index is K + 4). The suffix is
//   the record position, big-endian, and is part of the key's order.
// - Numbers in keys are big-endian so that keys sort by value: a record type
//   fills its numeric key fields in the machine's order and reverses the
//   whole key with DBKEY_Swap (a key of one number), or writes them with the
//   big-endian codec (qv::put_be16 ...). The hashed file-history types and
//   the header key 33 keep their own order.
// - Typed keys: an index shared by several record types begins every key
//   with the type number as a big-endian u16 (bytes 0-1); the type's own key
//   bytes follow. DBKEY_SetTypePrefix and DBKEY_SetTypeRange keep a cursor
//   inside one type or a range of types.
//
//   | offset | width | field |
//   |---|---|---|
//   | 0 | K | key bytes (typed keys: u16 BE type, then the type's bytes) |
//   | K | 4 | position suffix, u32 BE (indexes with duplicates only) |
//
// Errors: every operation returns an error chain (null = success). The
// engine's record (CT-n) comes first, then DB-1, DB-9, DB-10 or DB-11 with
// (ISAM file number, database name, directory) and the key bytes as extra
// data; a rejected key gives DB-29 first. A failed step leaves the key as it
// was.
//
// Ownership: the key owns its data and criteria blocks (MEM_Alloc). A key
// made by DBKEY_New is ended by DBKEY_Free; one set up in place by
// DBKEY_Init by DBKEY_Destroy.
//
// Threads: one thread per process, as the database layer.
#pragma once

#include <cstdint>
#include <cstdio>

#include "database/database.h"
#include "database/db_engine.h"

struct DBKEY;
struct ERRREC;

// Codes of module DB raised by keys.
constexpr std::uint32_t DB_ERR_NOT_FOUND = DB_MODULE << 16 | 1;   // "%hu%s%s" file, name, dir
constexpr std::uint32_t DB_ERR_KEY_REMOVE = DB_MODULE << 16 | 9;  // "%hu%s%s"
constexpr std::uint32_t DB_ERR_KEY_FIND = DB_MODULE << 16 | 10;   // "%hu%s%s"
constexpr std::uint32_t DB_ERR_KEY_ADD = DB_MODULE << 16 | 11;    // "%hu%s%s"
constexpr std::uint32_t DB_ERR_REJECTED = DB_MODULE << 16 | 29;   // no text

constexpr std::uint16_t DBKEY_SUFFIX_SIZE = 4;

// The accept predicate: true when the key belongs to the cursor.
using DBKEY_PREDICATE = bool (*)(const DBKEY* key);
// A key operation used as a step of a record search: DBKEY_Find,
// DBKEY_First, DBKEY_Next, DBKEY_Last, DBKEY_Prev.
using DBKEY_STEP = ERRREC* (*)(DBKEY* key);

struct DBKEY {
  DBKEY_PREDICATE accept;
  void* criteria;  // owned, handed to the predicate through the key
  std::uint16_t criteriaLength;
  std::int16_t keyNumber;   // relative file number of the index
  std::uint8_t* data;       // keyLength bytes (+ the suffix with duplicates)
  std::uint32_t position;   // record the key refers to (0 = none)
  std::uint16_t keyLength;  // K, without the suffix
  bool isInDb;              // the key with its current value is in the index
  bool writeZeros;          // a key of K zero bytes is stored like any other
  bool allowsDups;          // the index allows duplicates (ISAM key length K + 4)
  DATABASE* database;
};

[[nodiscard]] DBKEY* DBKEY_New(DATABASE* database, int key_number, int key_length, bool write_zeros,
                               bool allows_dups);
void DBKEY_Init(DBKEY* key, DATABASE* database, int key_number, int key_length, bool write_zeros,
                bool allows_dups);
void DBKEY_Destroy(DBKEY* key);
void DBKEY_Free(DBKEY* key);
// A copy: database, number, length, flags, key bytes, position, IsInDb,
// predicate and a copy of the criteria.
[[nodiscard]] DBKEY* DBKEY_Clone(const DBKEY* key);

// Every byte of the data (suffix included) set to the byte; IsInDb cleared.
void DBKEY_Fill(DBKEY* key, std::uint8_t byte);
// The K key bytes are all zero.
bool DBKEY_IsZero(const DBKEY* key);
// The position, big-endian, into the 4 bytes after the key bytes (keys with
// duplicates only; others have no room for it and are left alone).
void DBKEY_AppendPosition(DBKEY* key);
void DB_SwapBytes(void* buffer, int n);
void DBKEY_Swap(DBKEY* key);
// The ISAM file number of the key's index (database base + key number).
int DBKEY_FileNumber(const DBKEY* key);

// Criteria and predicates. The key takes the block (MEM_Alloc; may be null).
void DBKEY_SetCriteria(DBKEY* key, void* block, std::uint16_t length);
void DBKEY_ClearPredicate(DBKEY* key);
// Keys whose type (bytes 0-1, big-endian) equals the type.
void DBKEY_SetTypePrefix(DBKEY* key, std::int16_t type);
// Keys whose type v has low <= v <= high.
void DBKEY_SetTypeRange(DBKEY* key, std::int16_t low, std::int16_t high);
bool DBKEY_AcceptAll(const DBKEY* key);
bool DBKEY_AcceptTypePrefix(const DBKEY* key);
bool DBKEY_AcceptTypeRange(const DBKEY* key);
bool DBKEY_Accepts(const DBKEY* key);

// Exact lookup of the key value; with duplicates the first entry with the
// value, whose position becomes the key's. DB-1 when absent.
[[nodiscard]] ERRREC* DBKEY_Find(DBKEY* key);
// The same for callers to whom an absent value is an expected answer: *found
// tells, and an absent value makes no error record.
[[nodiscard]] ERRREC* DBKEY_Lookup(DBKEY* key, bool* found);
// Moves with the first engine step, then keeps stepping with the next while
// the predicate rejects. DB-1 at the end of the index.
[[nodiscard]] ERRREC* DBKEY_Step(DBKEY* key, qv::CtStep first, qv::CtStep next);
[[nodiscard]] ERRREC* DBKEY_First(DBKEY* key);
[[nodiscard]] ERRREC* DBKEY_Next(DBKEY* key);
[[nodiscard]] ERRREC* DBKEY_Last(DBKEY* key);
[[nodiscard]] ERRREC* DBKEY_Prev(DBKEY* key);
// Stores the key with its position. Nothing is done when IsInDb is set, or
// for an all-zero key without Write Zeros.
[[nodiscard]] ERRREC* DBKEY_Add(DBKEY* key);
// Deletes the key (with duplicates: the entry of its position).
[[nodiscard]] ERRREC* DBKEY_Remove(DBKEY* key);
// As Remove; a key that is not in the index is no error.
[[nodiscard]] ERRREC* DBKEY_Delete(DBKEY* key);

// Debug dump of the key's fields and bytes; the type name "DBKEY".
void DBKEY_Dump(const DBKEY* key, std::FILE* out);
void DBKEY_TypeName(const DBKEY* key, std::FILE* out);

namespace qv {

// The type of a typed key: bytes 0-1, big-endian.
std::uint16_t dbkey_type(const std::uint8_t* key_bytes);
void dbkey_set_type(std::uint8_t* key_bytes, std::uint16_t type);
// The position suffix of a key with duplicates (bytes K to K + 3).
std::uint32_t dbkey_suffix(const DBKEY* key);

// Deletes exactly the entry of the key's value that refers to its position
// (unique and duplicate indexes alike). A key that is not there, or that
// refers to another record now, is left alone: CT-4 or CT-3 is returned
// first in the chain (with DB-9), and nothing is deleted.
[[nodiscard]] ERRREC* dbkey_remove_at(DBKEY* key);

// Whether an index entry with the key's value refers to the key's position
// (the exact entry, suffix included, with duplicates). Sets *found; returns
// an engine failure.
[[nodiscard]] ERRREC* dbkey_has_entry(const DBKEY* key, bool* found);

// A DB record of a key operation, "%hu%s%s" (ISAM file number, database
// name, directory) with the key bytes as extra data.
[[nodiscard]] ERRREC* dbkey_record(const DBKEY* key, std::uint32_t code);

}  // namespace qv
