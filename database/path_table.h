// The path table and the backup rules of a file history database, and the
// name hashing they are found by.
//
// Both tables are open hash tables kept in the database: a record's number
// (the Path Index of a DBPATH, the Name Index of a DBBACKUP_RULE within its
// directory) is the hash slot of its name, found by a probe sequence.
// Deleted entries stay behind as Unused records, so that probe sequences that
// passed over them stay intact; a record that a probe passed over while
// another was added is marked Rehashed.
//
// The probe sequence. The first slot is the hash of the upper-cased name
// (h = h * 5 + byte over the name, mod 2^32, then mod 4294967291, 0 made 1).
// The first HASH_DOUBLING_PROBES probes double the slot (mod 2^32, minus the
// modulus once when above it), the sequence databases of this family were
// always written with. Doubling alone loses the carry out of bit 31, reaches
// slot 0 (within 32 probes) and stays there, and every name of one hash
// follows one sequence; so once doubling has given 0 (probed once) or after
// those probes, the sequence goes on by double hashing modulo the prime with
// a step taken from a second hash of the name: it never gives 0 again
// (residue 0 is slot <modulus>) and visits every slot. A locate gives up
// after the probe limit with DB-120 instead of probing for ever. The hashed
// keys are stored even when all zero, so that a record at slot 0 is found
// again and never added twice.
//
// DBPATH, data file 20, variable, at most 1036 bytes; key 27 = Path Index,
// key 28 = Parent Index then Path Index (u32 LE each, not swapped):
//
// | offset | width | field |
// |---|---|---|
// | 0 | u32 LE | Path Index (hash slot of the path) |
// | 4 | u32 LE | Parent Index (0 for the root) |
// | 8 | u8 | Unused |
// | 9 | u8 | Rehashed |
// | 10 | up to 1026 | encoded path: per component a u8 length and its bytes, then 0 |
//
// The record is written with length 13 + the encoded path's length without
// its final zero. The root is the empty encoded path (hash 0, so slot 1).
//
// DBBACKUP_RULE, data file 21, variable, at most 288 bytes; key 29 = Path
// Index then Name Index (u32 LE each):
//
// | offset | width | field |
// |---|---|---|
// | 0 | u8 | Unused |
// | 1 | u8 | Rehashed |
// | 2 | 2 | reserved |
// | 4 | u32 LE | Path Index of the rule's directory |
// | 8 | u32 LE | Name Index (hash slot of the name within the directory) |
// | 12 | u8 | Wildcard |
// | 13 | u8 | Inherited |
// | 14 | i16 LE | precedence (256 without Wildcard, else the pattern's score) |
// | 16 | i32 LE | Checkpoint age (seconds) |
// | 20 | i32 LE | Save age |
// | 24 | i32 LE | Migrate age |
// | 28 | u8 | Is deletable |
// | 29 | u8 | Is default rule |
// | 30 | 256 | Name: the file-name pattern |
//
// The record is written with length 31 + the length of the name.
//
// Concurrency: the locate-or-add operations read and write several records
// in sequence; writers hold the database lock (DB_Lock). One thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "database/db_record.h"

struct DBCHECK;
struct PATH;

// A locate that probed HASH_PROBE_LIMIT slots without finding the name or
// a place for it. "%s%lu" database name, probes.
constexpr std::uint32_t DB_ERR_PROBE_LIMIT = DB_MODULE << 16 | 120;
// A path that the encoded form cannot hold: a component of more than 255
// characters, or more than 1023 encoded bytes. "%s" path.
constexpr std::uint32_t DB_ERR_PATH_TOO_LONG = DB_MODULE << 16 | 121;

// File and key numbers of the file history database.
constexpr int HDB_PATH_FILE = 20;
constexpr int HDB_RULE_FILE = 21;
constexpr int HDB_KEY_PATH = 27;
constexpr int HDB_KEY_PARENT = 28;
constexpr int HDB_KEY_RULE = 29;

constexpr std::uint32_t HASH_MODULUS = 4294967291u;  // 2^32 - 5, the largest prime below 2^32
constexpr std::uint32_t HASH_DOUBLING_PROBES = 32;
constexpr std::uint32_t HASH_PROBE_LIMIT = 4096;

constexpr std::uint16_t DBPATH_SIZE = 1036;
constexpr std::uint16_t DBPATH_PATH_OFFSET = 10;
constexpr std::uint16_t DBPATH_ENCODED_SIZE = 1026;
constexpr std::uint16_t DBPATH_MAX_ENCODED = 1023;  // bytes before the final zero
constexpr std::uint16_t DBBACKUP_RULE_SIZE = 288;
constexpr std::uint16_t DBBACKUP_RULE_NAME_OFFSET = 30;
constexpr std::uint16_t DBBACKUP_RULE_NAME_SIZE = 256;
constexpr std::size_t HASH_NAME_SIZE = 1025;  // UpperName buffers (1024 and a zero)

// The probe state.
struct HASH {
  std::uint32_t slot;
  std::uint32_t first;
  std::uint32_t modulus;
  std::uint32_t count;   // probes made after the first slot
  std::uint32_t step;    // step of the double-hashing continuation, 1 to modulus - 1
  std::uint32_t offset;  // residue reached by the continuation
  bool doubling;         // still on the doubling probes
};

// The hash of a name (the first slot before the modulus is applied: raw).
std::uint32_t HASH_Raw(const char* upper_name);
std::uint32_t HASH_Start(HASH* state, const char* upper_name, const void* unused,
                         std::uint32_t seed, std::uint32_t modulus);
std::uint32_t HASH_Next(HASH* state);

// The hashed record types: DBREC_HASHED operations.
void DBREC_AddSkipUnusedFilter(DBREC* record);
std::uint16_t DBREC_NameOffset(DBREC_HASHED* record);
// Finds the stored record with the current record's name: success with the
// record loaded, or DB-1 with the record object set up so that DBREC_Write
// stores the caller's record in the slot to use (see the header comment).
[[nodiscard]] ERRREC* DBREC_HashLocate(DBREC_HASHED* record, bool mark_rehashed);
// The same for callers to whom an absent name is an expected answer: *found
// tells, and an absent name makes no error record (the record object is set
// up as DBREC_HashLocate leaves it then).
[[nodiscard]] ERRREC* DBREC_HashLookup(DBREC_HASHED* record, bool mark_rehashed, bool* found);
[[nodiscard]] ERRREC* DBREC_AddHashed(DBREC_HASHED* record);
[[nodiscard]] ERRREC* DBREC_HashedCheck(DBREC_HASHED* record, DBCHECK* report, int* removed);

struct DBPATH : DBREC_HASHED {
  void TypeName(std::FILE* out) override;
  void Dump(std::FILE* out) override;
  void ExtractKey(DBKEY* key, const DBBUF* image) override;
  ERRREC* Check(DBCHECK* report, int* removed) override;
  DBREC* NewInstance() const override { return new DBPATH; }
  void UpperName(char* buffer) override;
  const char* NamePtr() override;
  std::uint32_t GetIndex() override;
  void SetIndex(std::uint32_t number) override;
  bool GetUnused() override;
  void SetUnused(bool flag) override;
  bool GetRehashed() override;
  void SetRehashed(bool flag) override;

  std::uint32_t GetParent();
  void SetParent(std::uint32_t number);
  // Sets the encoded path (and the record length) from an encoded form.
  void SetEncoded(const std::uint8_t* encoded);
};

struct DBBACKUP_RULE : DBREC_HASHED {
  void TypeName(std::FILE* out) override;
  void Dump(std::FILE* out) override;
  void ExtractKey(DBKEY* key, const DBBUF* image) override;
  ERRREC* Check(DBCHECK* report, int* removed) override;
  DBREC* NewInstance() const override { return new DBBACKUP_RULE; }
  void UpperName(char* buffer) override;
  const char* NamePtr() override;
  std::uint32_t GetIndex() override;
  void SetIndex(std::uint32_t number) override;
  bool GetUnused() override;
  void SetUnused(bool flag) override;
  bool GetRehashed() override;
  void SetRehashed(bool flag) override;

  std::uint32_t GetPathIndex();
  void SetPathIndex(std::uint32_t number);
  // Sets the name (at most 255 characters) and the record length.
  void SetName(const char* name);
  void SetWildcard(bool flag);
  void SetInherited(bool flag);
  void SetAges(std::int32_t checkpoint, std::int32_t save, std::int32_t migrate);
  void SetDeletable(bool flag);
  void SetDefaultRule(bool flag);
  bool GetWildcard();
  bool GetInherited();
  std::int16_t GetPrecedence();
  std::int32_t GetCheckpointAge();
  std::int32_t GetSaveAge();
  std::int32_t GetMigrateAge();
  bool GetDeletable();
  bool GetDefaultRule();
};

void DBPATH_Init(DBPATH* record, DATABASE* database, int key_number);
void DBBACKUP_RULE_Init(DBBACKUP_RULE* record, DATABASE* database, int key_number);
[[nodiscard]] DBPATH* DBPATH_New(DATABASE* database, int key_number);
[[nodiscard]] DBBACKUP_RULE* DBBACKUP_RULE_New(DATABASE* database, int key_number);

// Encodes the path's components into buffer (DBPATH_ENCODED_SIZE bytes);
// DB-121 for a path the form cannot hold (buffer then holds the root). The
// path is whole again afterwards.
[[nodiscard]] ERRREC* DBPATH_EncodePath(PATH* path, std::uint8_t* buffer);
// The path from its encoded form: 0, or -1 when a component holds the path's
// separator (or does not fit).
int DBPATH_DecodePath(PATH* path, const std::uint8_t* encoded);
// Finds or adds the directory and all its ancestors; the record object then
// holds the directory's record. The path is whole on every outcome.
[[nodiscard]] ERRREC* DBPATH_FindOrAdd(DBPATH* record, PATH* path);
// The Check of DBPATH: the hashed check, then (for a used record) the
// parent check, which adds a missing parent directory and mends a wrong
// Parent Index, reporting each as corrected.
[[nodiscard]] ERRREC* DBPATH_Check(DBPATH* record, DBCHECK* report, int* removed);
[[nodiscard]] ERRREC* DBPATH_CheckParent(DBPATH* record, DBCHECK* report);

[[nodiscard]] ERRREC* DBBACKUP_RULE_AddForPath(DBBACKUP_RULE* record, PATH* path);
void DBBACKUP_RULE_SetPrecedence(DBBACKUP_RULE* record);

namespace qv {

// The probe limit of locates (tests lower it); returns the previous one.
std::uint32_t hash_set_probe_limit(std::uint32_t limit);

// Owning pointer to a record object (DBREC_Free).
struct DbRecDeleter {
  void operator()(DBREC* record) const { DBREC_Free(record); }
};

// Appends the components of an encoded path to a path: 0, or -1 when a
// component holds the path's separator (or does not fit).
int dbpath_append_encoded(PATH* path, const std::uint8_t* encoded);
// Sets up a record object of a hashed type: its keys, a cleared buffer of
// its data file with the given length, the key selected, the skip-unused
// filter.
void hashed_record_init(DBREC_HASHED* record, std::initializer_list<DBKEY*> keys, int data_file,
                        std::uint16_t capacity, std::uint16_t length, int key_number);
// The UpperName rule of the hashed types: at most limit characters, a to z
// upper-cased, then a zero.
void hash_upper_copy(const char* name, std::size_t limit, char* buffer);

// The encoded path as a printable text (length bytes shown as "\").
std::string dbpath_encoded_text(const std::uint8_t* encoded);

}  // namespace qv
