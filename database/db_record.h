// Record objects and filters: a DBREC is a cursor over the records of one
// record type (DBMEDIA, DBPATH, ...). It owns the type's keys, two images of
// the current record, a chain of filters and a handler for repaired keys, and
// drives every search, scan, write and delete of that type.
//
// A record type is a class derived from DBREC that implements the operations
// (TypeName, Dump, ExtractKey, NewInstance; UpdateKeys and Check have
// defaults) and an initialiser that makes its keys and its buffer and calls
// DBREC_Init. Typical use: initialise the record type, set the search value
// in the current image, select a key, DBREC_Search with DBKEY_Find (or scan
// with DBREC_ForEach), edit the current image, then under the database lock
// DBREC_Write or DBREC_Delete.
//
// Images. `current` is the record being read or edited; `stored` is the
// record as last read from or written to the database. A write rewrites the
// record at its position when `stored` is loaded and allocates a new record
// otherwise.
//
// Key numbers. A key is selected by its key number, the relative file number
// of its index (a member: the host's number plus its member number).
//
// Stale keys. A search that meets an index entry whose record cannot be read
// because the position holds no valid record (DB_IsStaleKeyError: CT-29,
// CT-30, CT-123, CT-158, CT-199, or a fixed record on the deleted chain,
// DB-95) removes exactly that entry, when the index can be written, and
// tells the record-changed handler (DB-61). A read that fails for any other
// reason, an I/O error above all (CT-35, CT-36), never removes a key: the
// search ends with the error.
//
// Writes. DBREC_Write brings every key in line with the current image. When
// it fails after having changed something, it puts back what it changed: the
// keys it added are removed, the keys it removed are added again, a new record
// is freed and a rewritten record gets its old data back; the error chain of
// the failure is returned. When putting back fails too, DB-96 follows the
// failure in the chain, then the errors of the undo, so that the caller
// knows the record and its keys may not be as they were.
//
// Errors: every fallible operation returns an error chain (null = success);
// records of the engine, the keys and the buffers come first.
//
// Ownership: the record object owns its keys (a MEM_Alloc null-terminated
// array of keys from DBKEY_New), both images and the filter chain. One made
// with new is ended by DBREC_Free, one in place by DBREC_Destroy.
//
// Threads: one thread per process. Searches and scans take no lock; writes
// and deletes require the database lock (DB_Lock).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>

#include "database/db_buffer.h"
#include "database/db_key.h"

struct DBCHECK;
struct DBREC;
struct ERRREC;

// Codes of module DB raised by record objects.
constexpr std::uint32_t DB_ERR_NO_KEY = DB_MODULE << 16 | 4;         // "%hu" key number
constexpr std::uint32_t DB_ERR_KEY_REPAIRED = DB_MODULE << 16 | 61;  // no text
// A failed write whose changes could not all be put back.
constexpr std::uint32_t DB_ERR_NOT_RESTORED = DB_MODULE << 16 | 96;  // "%lu%hu%s%s"

// A filter: true when the record passes.
using DBFILTER_PREDICATE = bool (*)(DBREC* record, const void* criteria);

struct DBFILTER {
  DBFILTER_PREDICATE predicate;
  void* criteria;  // owned copy (MEM_Alloc), may be null
  std::uint16_t length;
  DBFILTER* next;
  std::uint8_t priority;
};

// The record-changed handler: called with (data, chain, record, key) when a
// key that referred to no valid record has been removed. It takes the chain
// over; it returns an error chain to stop the operation or null to go on.
using DBREC_CHANGE_HANDLER = ERRREC* (*)(void* data, ERRREC* chain, DBREC* record, DBKEY* key);

// A scan callback: args are the arguments given to DBREC_ForEach after its
// count, in order (in modes 1 and 3 the first is the caller's int* stop
// flag).
using DBREC_VISITOR = ERRREC* (*)(DBREC* record, void* const* args);

// Scan modes of DBREC_ForEach.
constexpr int DBREC_FROM_FIRST = 0;
constexpr int DBREC_FROM_FIRST_STOP = 1;
constexpr int DBREC_FROM_CURRENT = 2;
constexpr int DBREC_FROM_CURRENT_STOP = 3;
constexpr int DBREC_MAX_ARGUMENTS = 5;  // the stop flag and 4 more

struct DBREC {
  DBREC() = default;
  DBREC(const DBREC&) = delete;
  DBREC& operator=(const DBREC&) = delete;
  virtual ~DBREC();

  // Operations of the record type.
  // Writes the type name, for example "DBMEDIA".
  virtual void TypeName(std::FILE* out) = 0;
  // Writes the fields of the current image with their labels (passwords as
  // one "*" per character).
  virtual void Dump(std::FILE* out) = 0;
  // Brings the index entry of one key in line with the current image. The
  // default follows the pattern every type uses (DBREC_UpdateKeyPattern).
  virtual ERRREC* UpdateKeys(DBKEY* key);
  // Fills the key's value from an image; sets the key's position to the
  // image's position and its IsInDb flag to the image's loaded flag.
  virtual void ExtractKey(DBKEY* key, const DBBUF* image) = 0;
  // Verifies one record during a database check; the default is DBREC_Check.
  virtual ERRREC* Check(DBCHECK* report, int* removed);
  // A new, uninitialised object of the same record type (for DBREC_Clone).
  virtual DBREC* NewInstance() const = 0;

  DBKEY* currentKey = nullptr;
  DBKEY** keys = nullptr;  // null-terminated, owned
  DBBUF* current = nullptr;
  DBBUF* stored = nullptr;
  DBFILTER* filters = nullptr;  // descending priority
  DBREC_CHANGE_HANDLER changeHandler = nullptr;
  void* changeData = nullptr;
  bool reverse = false;  // scans run from the last key to the first
};

// The record types of the file history database that are found by hashing
// add the operations of the hashed lookup (the first eight of DBREC's own).
struct DBREC_HASHED : DBREC {
  // Copies the record's name, upper-cased, up to 256 characters.
  virtual void UpperName(char* buffer) = 0;
  // The name inside the current image.
  virtual const char* NamePtr() = 0;
  virtual std::uint32_t GetIndex() = 0;
  virtual void SetIndex(std::uint32_t number) = 0;
  virtual bool GetUnused() = 0;
  virtual void SetUnused(bool flag) = 0;
  virtual bool GetRehashed() = 0;
  virtual void SetRehashed(bool flag) = 0;
};

// Sets up a record object: keys (taken over), the buffer as current image
// and a clone of it as stored image, the key selected, lock mode 0, the
// default change handler, forward scans.
void DBREC_Init(DBREC* record, DBKEY** keys, DBBUF* buffer, int key_number);
// A null-terminated MEM_Alloc array of the keys, for DBREC_Init.
[[nodiscard]] DBKEY** DBREC_NewKeys(std::initializer_list<DBKEY*> keys);
void DBREC_Destroy(DBREC* record);
void DBREC_Free(DBREC* record);
// Same type, clones of every key (the clone of the current key is current)
// and of both images, the same reverse flag, a copy of the filter chain; no
// record-changed handler.
[[nodiscard]] DBREC* DBREC_Clone(const DBREC* record);
// Makes the key current; returns the previous key number (0 when none). An
// unknown number is reported (DB-4) and changes nothing.
int DBREC_SelectKey(DBREC* record, int key_number);
// The key of that number, or null.
DBKEY* DBREC_Key(const DBREC* record, int key_number);
void DBREC_Release(DBREC* record);

// Reports the chain (through the installed report hook) and goes on.
ERRREC* DBREC_DefaultChangeHandler(void* data, ERRREC* chain, DBREC* record, DBKEY* key);

// Finds a record with the current key: the first step (DBKEY_Find,
// DBKEY_First, ...) from the key built from the current image, then the next
// step while the filters reject the record. DB-1 when no record passes.
[[nodiscard]] ERRREC* DBREC_Search(DBREC* record, DBKEY_STEP first, DBKEY_STEP next);
// DBREC_Search with DBKEY_Find for callers to whom a missing record is an
// expected answer: *found tells, and a miss makes no error record (a stale
// entry is repaired and counts as a miss, as in DBREC_Search).
[[nodiscard]] ERRREC* DBREC_Lookup(DBREC* record, bool* found);
// Calls the visitor for each record in key order (see the modes above);
// count is the number of void* arguments that follow (at most 5). The end of
// the records is no error.
[[nodiscard]] ERRREC* DBREC_ForEach(DBREC* record, int mode, DBREC_VISITOR visitor, int count, ...);
[[nodiscard]] ERRREC* DBREC_Write(DBREC* record);
[[nodiscard]] ERRREC* DBREC_Delete(DBREC* record);
[[nodiscard]] ERRREC* DBREC_UpdateKeys(DBREC* record);
// The UpdateKeys pattern for one key: a rewrite whose key value did not
// change leaves the key alone; otherwise the old value is deleted and the
// current value added with the current position.
[[nodiscard]] ERRREC* DBREC_UpdateKeyPattern(DBREC* record, DBKEY* key);

// Filters. The node takes a copy of the criteria.
[[nodiscard]] DBFILTER* DBFILTER_New(std::uint8_t priority, DBFILTER_PREDICATE predicate,
                                     const void* criteria, std::uint16_t length);
void DBREC_AddFilter(DBREC* record, DBFILTER* node);
void DBREC_ClearFilters(DBREC* record);
bool DBREC_PassesFilters(DBREC* record);

// True for the errors that mean a position holds no valid record.
bool DB_IsStaleKeyError(const ERRREC* chain);

namespace qv {

// Text fields of records: the text of a field of width bytes (up to its zero),
// and a field set to a text cut to width - 1 bytes and zero-padded.
std::string record_text(const std::uint8_t* record, std::size_t offset, std::size_t width);
void put_record_text(std::uint8_t* record, std::size_t offset, std::size_t width, const char* text);

// An owned record object (DBREC_Free).
struct RecordFree {
  void operator()(DBREC* record) const { DBREC_Free(record); }
};
template <typename T = DBREC>
using RecordPtr = std::unique_ptr<T, RecordFree>;

// The type name as a text.
std::string dbrec_type_name(DBREC* record);
// What an output function writes, as a text.
template <typename Write>
std::string dbrec_capture(Write write) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  if (!out) return {};
  write(out);
  std::fclose(out);
  std::string result(text ? text : "", size);
  std::free(text);
  return result;
}

// Where record-layer reports go (DB-4 of DBREC_SelectKey, the default change
// handler): the error manager installs its report function; without one the
// chain is dropped. The hook takes the chain over. Returns the previous hook.
using DbReport = void (*)(ERRREC* chain);
DbReport db_set_report_hook(DbReport report);
void db_report(ERRREC* chain);

}  // namespace qv
